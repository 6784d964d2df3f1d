/*
 * Tests arguments one condition at a time and returns at the first that fails, so with several bad
 * arguments the order of the lines decides which error the application sees. Small tests on one
 * handle or one array are chained into the larger checks with `if (Fault f = ...)`, whose branch
 * is taken on failure. `report` hands the outcome to the error handler. The lookups of Fortran
 * types and of types by size also write a result, on success only.
 */
#include "mpi/datatype/type_checks.h"

#include <cstring>

#include "mpi/core/entry.h"
#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"
#include "mpi/core/type_record.h"
#include "mpi/datatype/array_types.h"

namespace mpi {

namespace {

constexpr auto datatype = handle_kind_t::datatype;

// The predefined types that data may be moved by without a look at the record.
bool movable_predefined(int type) { return type >= dt::byte && type < dt::count; }

// The floor itself passes: floor 1 refuses 0, floor 0 accepts it. With `n` 0 the array is not
// touched, so it may then be null.
Fault each_below(int n, const int* values, int floor, Err code) {
  for (int i = 0; i < n; ++i)
    if (values[i] < floor) return {code, values[i]};
  return {};
}

}  // namespace

int report(const Fault& fault, int comm) {
  return _do_error(comm, int(fault.code), fault.value, 1);
}

// At the minimum develop level a null address counts as success, so code after `needed` relies on
// the application's pointer there.
Fault null_fault(Arg argument) {
  if (develop_level() == develop_level_minimum) return {};
  return {Err::null_address, int(argument)};
}

Fault type_check(int type) {
  if (type == dt::null) return {Err::null_datatype};
  if (!valid_handle(datatype, type)) return {Err::bad_datatype, type};
  return {};
}

Fault usable_type(int type) {
  if (movable_predefined(type)) return {};
  if (Fault f = type_check(type)) return f;
  // Tested before the commit flag, so a marker is reported as a marker whether or not it is
  // committed.
  if (is_marker(type)) return {Err::marker_type, type};
  if (!(type_of(type).flags & type_flag::committed)) return {Err::uncommitted_type, type};
  return {};
}

Fault constructor_oldtype(int type) {
  if (Fault f = type_check(type)) return f;
  if (is_marker(type) || type == dt::packed) return {Err::marker_type, type};
  return {};
}

Fault blocklengths_check(int count, const int* blocklengths) {
  return each_below(count, blocklengths, 0, Err::negative_blocklength);
}

// Type and length are tested block by block: with lengths {-1, 2} and a null second type, the
// negative length is reported. There is no marker test, so MPI_LB and MPI_UB pass.
Fault struct_blocks_check(int count, const int* blocklengths, const int* types) {
  if (Fault f = needed(blocklengths, count, Arg::array_of_blocklengths)) return f;
  if (Fault f = needed(types, count, Arg::array_of_types)) return f;
  for (int i = 0; i < count; ++i) {
    if (Fault f = type_check(types[i])) return f;
    if (types[i] == dt::packed) return {Err::marker_type, dt::packed};
    if (blocklengths[i] < 0) return {Err::negative_blocklength, blocklengths[i]};
  }
  return {};
}

Fault subarray_check(int ndims, const int* sizes, const int* subsizes, const int* starts, int order,
                     int oldtype) {
  if (ndims < 1) return {Err::bad_ndims, ndims};
  if (Fault f = needed(sizes, Arg::array_of_sizes)) return f;
  if (Fault f = needed(subsizes, Arg::array_of_subsizes)) return f;
  if (Fault f = needed(starts, Arg::array_of_starts)) return f;
  if (Fault f = each_below(ndims, sizes, 1, Err::bad_array_size)) return f;
  if (Fault f = each_below(ndims, subsizes, 1, Err::bad_array_size)) return f;
  if (Fault f = each_below(ndims, starts, 0, Err::bad_array_size)) return f;
  if (order != order_c && order != order_fortran) return {Err::bad_order, order};
  if (Fault f = constructor_oldtype(oldtype)) return f;
  for (int i = 0; i < ndims; ++i) {
    if (subsizes[i] > sizes[i]) return {Err::subsize_too_large, subsizes[i]};
    // Subtracting avoids the overflow that `starts + subsizes` could have; the line above ensures
    // the difference is not negative. Size 10 and subsize 4 allow start 6 and refuse 7.
    if (starts[i] > sizes[i] - subsizes[i]) return {Err::start_out_of_range, starts[i]};
  }
  return {};
}

Fault darray_check(int size, int rank, int ndims, const int* gsizes, const int* distribs,
                   const int* dargs, const int* psizes, int order, int oldtype, int tasks) {
  if (size < 1 || size > tasks) return {Err::bad_process_count, size};
  if (rank < 0 || rank >= size) return {Err::rank_out_of_range, rank};
  if (ndims < 1) return {Err::bad_ndims, ndims};
  if (Fault f = needed(gsizes, Arg::array_of_gsizes)) return f;
  if (Fault f = needed(distribs, Arg::array_of_distribs)) return f;
  if (Fault f = needed(dargs, Arg::array_of_dargs)) return f;
  if (Fault f = needed(psizes, Arg::array_of_psizes)) return f;
  if (Fault f = each_below(ndims, gsizes, 1, Err::bad_array_size)) return f;
  for (int i = 0; i < ndims; ++i)
    if (distribs[i] < int(Distribution::none) || distribs[i] > int(Distribution::cyclic))
      return {Err::bad_distribution, distribs[i]};
  if (Fault f = each_below(ndims, dargs, 0, Err::negative_darg)) return f;
  if (Fault f = each_below(ndims, psizes, 1, Err::bad_array_size)) return f;
  if (order != order_c && order != order_fortran) return {Err::bad_order, order};
  if (Fault f = constructor_oldtype(oldtype)) return f;
  // Multiplied in 64 bits, so that two large int factors are not cut off before the comparison
  // with `size`.
  std::int64_t grid = 1;
  for (int i = 0; i < ndims; ++i) grid *= psizes[i];
  if (grid != size) return {Err::grid_size_mismatch, grid};
  for (int i = 0; i < ndims; ++i) {
    const Distribution d = Distribution(distribs[i]);
    if (d == Distribution::none && psizes[i] != 1) return {Err::undistributed_psize, psizes[i]};
    // The blocks of all processes must cover the dimension: for 10 items on 3 processes a block of
    // 4 passes (12) and 3 fails (9). Cyclic blocks wrap around and need no such test. The fault's
    // value is the dimension, not the block size.
    if (d == Distribution::block && dargs[i] != default_darg &&
        std::int64_t(dargs[i]) * psizes[i] < gsizes[i])
      return {Err::blocks_too_small, i};
  }
  return {};
}

Fault external_pack_check(const char* datarep, int type, int count, const std::int64_t* size,
                          const std::int64_t* position) {
  if (Fault f = usable_type(type)) return f;
  if (count < 0) return {Err::negative_count, count};
  if (size != nullptr) {
    if (Fault f = needed(position, Arg::position)) return f;
    if (*size < 0) return {Err::bad_pack_position, *size};
    if (*position < 0) return {Err::bad_pack_position, *position};
  }
  if (Fault f = needed(datarep, Arg::datarep)) return f;
  // The check has no successful end: external32 only gets a code of its own, apart from unknown
  // names.
  if (std::strcmp(datarep, "external32") == 0) return {Err::external32_unsupported};
  return {Err::datarep_unknown};
}

namespace {

// Decimal precision and exponent range that the Fortran reals hold.
constexpr int max_precision = 31;
constexpr int max_range_double = 307, max_range_quad = 291;
constexpr int precision_single = 6, range_single = 37, precision_double = 15;
constexpr int undefined = -1;

}  // namespace

Fault f90_real_base(int p, int r, bool complex, int* base) {
  if (p > max_precision) return {Err::precision_too_large, p};
  // The range limit depends on the precision and is lower for quad: p 15 with r 300 gives the
  // 8-byte real, while p 16 with r 300 is refused.
  if (r > (p <= precision_double ? max_range_double : max_range_quad))
    return {Err::range_too_large, r};
  if (p == undefined && r == undefined) return {Err::f90_all_undefined};
  // An undefined value asks for nothing and counts as 0: p -1 with r 100 exceeds the single range
  // and gives the 8-byte real.
  const int pp = p < 0 ? 0 : p, rr = r < 0 ? 0 : r;
  if (pp <= precision_single && rr <= range_single) {
    *base = complex ? dt::complex : dt::real;
  } else if (pp <= precision_double) {
    *base = complex ? dt::complex16 : dt::real8;
  } else {
    *base = complex ? dt::complex32 : dt::real16;
  }
  return {};
}

Fault f90_integer_base(int r, int* base) {
  // Each integer must hold every number of `r` digits: 99 fits 1 byte, 9999 fits 2, nine digits
  // fit 4 and eighteen fit 8.
  constexpr int max_range = 18;
  if (r > max_range) return {Err::precision_too_large, r};
  if (r == undefined) return {Err::f90_all_undefined};
  *base = r <= 2 ? dt::integer1 : r <= 4 ? dt::integer2 : r <= 9 ? dt::integer : dt::integer8;
  return {};
}

Fault match_size(int typeclass, int size, int* type) {
  struct Row {
    int typeclass, size, type;
  };
  // Sizes are in bytes of the whole item, so an 8-byte complex is a pair of 4-byte reals.
  constexpr Row rows[] = {
      {typeclass_real, 4, dt::real},          {typeclass_real, 8, dt::real8},
      {typeclass_real, 16, dt::real16},       {typeclass_integer, 1, dt::integer1},
      {typeclass_integer, 2, dt::integer2},   {typeclass_integer, 4, dt::integer4},
      {typeclass_integer, 8, dt::integer8},   {typeclass_complex, 8, dt::complex},
      {typeclass_complex, 16, dt::complex16}, {typeclass_complex, 32, dt::complex32},
  };
  // The range test relies on the type classes being consecutive numbers.
  if (typeclass < typeclass_real || typeclass > typeclass_complex) return {Err::bad_typeclass};
  if (Fault f = needed(type, Arg::type)) return f;
  for (const Row& row : rows) {
    if (row.typeclass == typeclass && row.size == size) {
      *type = row.type;
      return {};
    }
  }
  return {Err::no_type_of_size, size};
}

}  // namespace mpi
