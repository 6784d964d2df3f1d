// The datatype record. Every datatype, predefined or derived, is one `type_rec` row of the datatype
// table: where the bytes of one item lie relative to the buffer address, what basic values they
// hold, and, once committed, the layout program that the transport runs to move them. A derived
// type names its components through a block list and holds one internal reference on each.
// Guarded by the global lock; the compile fields are scratch of the one compile running under it.
#pragma once

#include <cstdint>

#include "mpi/core/handle_table.h"
#include "platform/vorn/vorn.h"

namespace mpi {

struct attr_slot_t;

// The transport's handle of a registered layout program: its own copy of the description.
using tavo_type_t = vorn::vorn_layout_t;

// The predefined datatypes, by handle. The order is fixed: start-up creates them in it.
namespace dt {
inline constexpr int lb = 0, ub = 1, byte = 2, packed = 3, char_ = 4, unsigned_char = 5,
                     signed_char = 6, short_ = 7, int_ = 8, long_ = 9, unsigned_short = 10,
                     unsigned_ = 11, unsigned_long = 12, float_ = 13, double_ = 14,
                     long_double = 15, integer1 = 16, integer2 = 17, integer4 = 18, real4 = 19,
                     real8 = 20, real16 = 21, complex8 = 22, complex16 = 23, complex32 = 24,
                     logical1 = 25, logical2 = 26, logical4 = 27, character = 28, float_int = 29,
                     double_int = 30, long_int = 31, two_int = 32, short_int = 33,
                     long_double_int = 34, two_real = 35, two_double_precision = 36,
                     two_integer = 37, two_complex = 38, long_long_int = 39,
                     unsigned_long_long = 40, wchar = 41, integer8 = 42, logical8 = 43,
                     long_long = 44, integer = 45, real = 46, double_precision = 47, complex = 48,
                     double_complex = 49, logical = 50;
inline constexpr int count = 51;
inline constexpr int null = -1;
}  // namespace dt

// The `flags` byte.
namespace type_flag {
inline constexpr std::uint8_t basic = 1;         // an elementary predefined type (or a copy of one)
inline constexpr std::uint8_t contiguous = 2;    // the data of one item: [true_lb, true_lb + size)
inline constexpr std::uint8_t dense = 4;         // contiguous, starting at lb, and size == extent
inline constexpr std::uint8_t committed = 8;     // tavo_type holds a program
inline constexpr std::uint8_t block_list = 16;   // blocks holds nblocks entries
inline constexpr std::uint8_t explicit_lb = 32;  // an MPI_LB marker, possibly inside a component
inline constexpr std::uint8_t explicit_ub = 64;  // an MPI_UB marker, possibly inside a component
}  // namespace type_flag

// `f90_flag`: a parameterized Fortran 90 type, which the application cannot free.
inline constexpr std::uint8_t f90_parameterized = 1;

// How the representation of the data differs between machines; the file data representations
// read it. A derived type adds each differing nonzero class of its components, up to `wide_char`.
enum type_class : std::int32_t {
  class_none = 0,
  class_machine_sized = 2,  // C long and the 16- and 32-byte Fortran reals and complexes
  class_wide_char = 3,
};

struct type_block_t {
  std::int64_t blocklen;  // items of the component
  std::int64_t disp;      // bytes from the item's base
  std::int32_t type;      // the component's handle; one internal reference held
};

// The constructor that made a derived type, numbered as the MPI-2 combiner constants.
enum class Combiner : std::int32_t {
  named = 0,  // predefined types report it; never stored
  dup,
  contiguous,
  vector,
  hvector_integer,  // the Fortran MPI-1 hvector; reported as hvector
  hvector,
  indexed,
  hindexed_integer,  // the Fortran MPI-1 hindexed; reported as hindexed
  hindexed,
  indexed_block,
  struct_integer,  // the Fortran MPI-1 struct; reported as struct_
  struct_,
  subarray,
  darray,
  f90_real,
  f90_complex,
  f90_integer,
  resized,
};
inline constexpr int combiner_last = static_cast<int>(Combiner::resized);

// The constructor record: the combiner and its arguments as MPI_Type_get_contents hands them back,
// in one allocation with the three arrays behind the record. It holds one internal reference on
// each derived type it names, so that the arguments stay readable after the application frees them.
struct combiner_t {
  Combiner code;
  std::int32_t count;  // blocks, or dimensions; 0 where the constructor has none
  std::int32_t n_integers, n_addresses, n_datatypes;
  std::int32_t* integers;
  std::int64_t* addresses;
  std::int32_t* datatypes;
};

struct type_rec {
  rec_header_t header;
  std::int64_t extent;            // ub - lb
  std::int64_t size;              // data bytes of one item
  std::int64_t stride;            // regular types: bytes between repetitions; 0 otherwise
  std::int64_t lb, ub;            // bounds of one item
  std::int64_t true_lb, true_ub;  // first data byte and one past the last
  std::int64_t elements;          // basic elements in one item
  std::int32_t alignment;         // largest alignment of the components
  std::int32_t nblocks;   // regular: repetitions; block list: entries; 0 when elementary or empty
  type_block_t* blocks;   // owned: one entry (regular) or nblocks (block list); null otherwise
  tavo_type_t tavo_type;  // the registered program; null until committed
  combiner_t* contents;   // owned: the constructor and its arguments; null for the library's own
  void* io_list;          // owned: the file I/O's cached piece list, built on first use
  attr_slot_t* slots;     // owned: attributes by keyval
  char* name;             // owned: null until named (predefined types carry their own)
  std::int64_t pieces;    // contiguous pieces that the compiled program moves per item
  type_class klass;
  std::int32_t nslots;
  std::int32_t dgsp_start;   // word where this type's program starts in the program being built
  std::int32_t dgsp_stamp;   // the compile that placed it
  std::int32_t dgsp_height;  // program levels that a call into this type adds; 0 until known
  std::int32_t basic_type;   // the basic type that every element is, or -1
  std::uint8_t flags;        // type_flag
  std::uint8_t f90_flag;

  static constexpr auto table_kind = handle_kind_t::datatype;
};

inline type_rec& type_of(int type) { return row<type_rec>(type); }

inline bool is_marker(int type) { return type == dt::lb || type == dt::ub; }

// Record templates, copied whole into new rows.
inline constexpr type_rec elementary_template = {
    .header = {.internal = 1, .user = 1},
    .elements = 1,
    .pieces = 1,
    .basic_type = -1,
    .flags = type_flag::basic | type_flag::contiguous | type_flag::dense | type_flag::committed,
};
inline constexpr type_rec derived_template = {
    .header = {.internal = 1, .user = 0},
    .pieces = 1,
    .basic_type = -1,
};

}  // namespace mpi
