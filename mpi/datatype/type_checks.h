// The argument checks of the datatype calls, in the order the calls make them. Each gives the
// first failing check's code and value, or success. They read records only: a failed check
// changes nothing. Under the global lock.
#pragma once

#include <cstdint>

#include "mpi/core/argument_names.h"
#include "mpi/core/error_table.h"

namespace mpi {

struct Fault {
  Err code = Err::success;
  std::int64_t value = ERR_NO_VALUE;
  explicit operator bool() const { return code != Err::success; }
};

// Reports a failed check through the error handler of `comm` and gives its code.
int report(const Fault& fault, int comm = 0);

// A null address where the call needs an object, refused from the normal develop level up; an
// array is needed only when it has entries.
Fault null_fault(Arg argument);
inline Fault needed(const void* address, Arg argument) {
  return address != nullptr ? Fault{} : null_fault(argument);
}
inline Fault needed(const void* array, int entries, Arg argument) {
  return entries > 0 ? needed(array, argument) : Fault{};
}

// A handle the application holds: MPI_DATATYPE_NULL is 123, anything else not held 138.
Fault type_check(int type);
// A type that data may be moved by: the predefined types other than the markers pass at once;
// any other must be held, no marker, and committed.
Fault usable_type(int type);
// The old type of a constructor: held, and none of MPI_LB, MPI_UB, MPI_PACKED.
Fault constructor_oldtype(int type);
// The first negative blocklength.
Fault blocklengths_check(int count, const int* blocklengths);
// Each block of a struct in turn: its type held and not MPI_PACKED, its blocklength not negative.
Fault struct_blocks_check(int count, const int* blocklengths, const int* types);

Fault subarray_check(int ndims, const int* sizes, const int* subsizes, const int* starts, int order,
                     int oldtype);
// `tasks`: the number of tasks in MPI_COMM_WORLD.
Fault darray_check(int size, int rank, int ndims, const int* gsizes, const int* distribs,
                   const int* dargs, const int* psizes, int order, int oldtype, int tasks);

// The portable pack calls: datatype, count, then (pack and unpack) the buffer size and position,
// then the representation, which no call accepts. `size` and `position` are null for the size
// query.
Fault external_pack_check(const char* datarep, int type, int count, const std::int64_t* size,
                          const std::int64_t* position);

// The smallest predefined Fortran type of at least the decimal precision p and exponent range r,
// in *base.
Fault f90_real_base(int p, int r, bool complex, int* base);
Fault f90_integer_base(int r, int* base);

inline constexpr int typeclass_real = 1, typeclass_integer = 2, typeclass_complex = 3;
Fault match_size(int typeclass, int size, int* type);

}  // namespace mpi
