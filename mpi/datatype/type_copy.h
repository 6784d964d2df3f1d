// Copies of datatype records: the user's duplicate, the replica that stands for a type itself
// (contents, file views, Fortran 90 types) and the resized copy. All copy the layout, take the
// references the copy needs, copy the attributes through their keyvals' copy callbacks and give a
// committed copy a program of its own. Under the global lock, which the attribute copy callbacks
// release.
#pragma once

#include <cstdint>
#include <span>

#include "mpi/core/type_record.h"

namespace mpi {

// Holds an internal reference on a type for the length of a call whose attribute copy callbacks
// run without the lock: a callback that frees the type leaves its record readable until the end.
class TypeHold {
 public:
  explicit TypeHold(int type) : type_(type) { take_ref(handle_kind_t::datatype, type); }
  ~TypeHold() { drop_ref(handle_kind_t::datatype, type_); }
  TypeHold(const TypeHold&) = delete;
  TypeHold& operator=(const TypeHold&) = delete;

 private:
  int type_;
};

// User duplicate (`replica` 0: constructor record DUP) or replica (a deep copy of the record; a
// predefined type is its own replica). Returns 0, or the error of an attribute copy, with
// *newtype unwritten and nothing left allocated.
int _mpi_type_dup(int old, int* newtype, int user, int replica);

// A copy with bounds lb and lb + extent; constructor record RESIZED.
int _mpi_type_create_resized(int old, int* newtype, std::int64_t lb, std::int64_t extent, int user);

// A Fortran 90 parameterized type: a user duplicate of `base` that remembers the request (p and
// r, or r) under `code` and that the application cannot free.
int make_f90_type(int base, Combiner code, std::span<const int> request, int* newtype);

}  // namespace mpi
