// Data representations: how the elements of a file are laid out compared with memory. Three are
// made at start-up ("native", "internal", "external32"), the application may register more; rows
// are never released. A converting view needs converted clones of its datatypes: the same
// structure with each element at its size in the file. Global lock held throughout; the
// application's extent function is called with it released.
#pragma once

#include <cstdint>

#include "mpi/core/handle_table.h"

namespace mpi {

using datarep_conversion_fn = int (*)(void* userbuf, int datatype, int count, void* filebuf,
                                      std::int64_t position, void* extra_state);
using datarep_extent_fn = int (*)(int datatype, std::int64_t* extent, void* extra_state);

struct datarep_rec {
  rec_header_t header;
  char* name;  // owned
  datarep_conversion_fn read_fn;
  datarep_conversion_fn write_fn;
  datarep_extent_fn extent_fn;  // null for the predefined three
  void* extra_state;
  std::uint32_t language;  // 1 C, 0 C++ (called through the bindings' trampolines)

  static constexpr auto table_kind = handle_kind_t::datarep;
};

inline datarep_rec& datarep_of(int handle) { return row<datarep_rec>(handle); }

// How the functions of a representation registered from C++ are called: with a Datatype object
// for the handle. The C++ bindings fill these when they are loaded.
struct datarep_cxx_calls {
  int (*extent)(void (*function)(), int datatype, std::int64_t* extent, void* extra_state);
  int (*conversion)(void (*function)(), void* userbuf, int datatype, int count, void* filebuf,
                    std::int64_t position, void* extra_state);
};
extern datarep_cxx_calls datarep_cxx_hooks;

// Calls the representation's conversion function `fn` (its read or its write one) in the
// language it was registered from. The caller decides about the global lock.
int call_conversion(const datarep_rec& d, datarep_conversion_fn fn, void* userbuf, int datatype,
                    int count, void* filebuf, std::int64_t position);

extern int _mpi_drep_native, _mpi_drep_internal, _mpi_drep_external32;

inline constexpr std::size_t max_datarep_name = 255;

int _make_drep(const char* name, int user);

// Makes the three predefined representations, first rows of their table.
void make_predefined_datareps();

// The representation of that exact name, or -1.
int find_datarep(const char* name);

// Whether data of the datatype must pass through the representation's conversion functions.
bool _is_conversion_required(int datatype, int datarep);

// Whether the representation has a conversion function for the direction (0 read, 1 write).
bool has_conversion(int datarep, int direction);

// Makes the converted clone of `datatype`. Returns 1 with *clone set (a fresh internal type the
// caller owns one reference of, or `datatype` itself when no component changes), or 0 with
// *clone -1 when the datatype needs none. *etype, when the walk meets it, becomes its clone;
// *contains tells whether it met it (always, for -1).
int _mpi_type_clone(int datatype, int datarep, int* etype, int* clone, int* contains);

// Counts the etypes of the filetype's type map that fit into *bytes, in order, lowering *bytes.
void _get_etypes(int filetype, int etype, std::int64_t* bytes, std::int64_t* count);

// The file extent of a datatype under the representation (MPI_File_get_type_extent).
std::int64_t file_type_extent(int datatype, int datarep);

}  // namespace mpi
