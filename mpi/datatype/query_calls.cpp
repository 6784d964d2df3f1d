#include <algorithm>
#include <vector>

#include "mpi/comm/attributes.h"
#include "mpi/core/type_record.h"
#include "mpi/datatype/layout_programs.h"
#include "mpi/datatype/type_calls.h"
#include "mpi/datatype/type_checks.h"
#include "mpi/datatype/type_contents.h"
#include "mpi/datatype/type_copy.h"
#include "mpi/datatype/type_queries.h"

namespace mpi {

namespace {

constexpr auto datatype = handle_kind_t::datatype;

// The codes that only Fortran 90 parameterized types carry.
bool f90_combiner(const combiner_t* c) {
  return c != nullptr && (c->code == Combiner::f90_real || c->code == Combiner::f90_complex ||
                          c->code == Combiner::f90_integer);
}

const combiner_t& contents_of(int type) {
  const combiner_t* c = type_of(type).contents;
  const int code = c == nullptr ? 0 : int(c->code);
  if (code < 1 || code > combiner_last)
    _exit_error(int(Err::internal_failure), __LINE__, __FILE__, code);
  return *c;
}

}  // namespace

int type_extent(int type, std::int64_t* extent) {
  if (Fault f = type_check(type)) return report(f);
  if (Fault f = needed(extent, Arg::extent)) return report(f);
  *extent = type_of(type).extent;
  return 0;
}

int type_size(int type, int* size) {
  if (Fault f = type_check(type)) return report(f);
  if (Fault f = needed(size, Arg::size)) return report(f);
  *size = int_or_undefined(type_of(type).size);
  return 0;
}

int type_lb(int type, std::int64_t* lb) {
  if (Fault f = type_check(type)) return report(f);
  if (Fault f = needed(lb, Arg::displacement)) return report(f);
  *lb = type_of(type).lb;
  return 0;
}

int type_ub(int type, std::int64_t* ub) {
  if (Fault f = type_check(type)) return report(f);
  if (Fault f = needed(ub, Arg::displacement)) return report(f);
  *ub = type_of(type).ub;
  return 0;
}

int type_get_extent(int type, std::int64_t* lb, std::int64_t* extent) {
  if (Fault f = type_check(type)) return report(f);
  if (Fault f = needed(lb, Arg::lb)) return report(f);
  if (Fault f = needed(extent, Arg::extent)) return report(f);
  *lb = type_of(type).lb;
  *extent = type_of(type).extent;
  return 0;
}

int type_get_true_extent(int type, std::int64_t* true_lb, std::int64_t* true_extent) {
  if (Fault f = type_check(type)) return report(f);
  if (Fault f = needed(true_lb, Arg::true_lb)) return report(f);
  if (Fault f = needed(true_extent, Arg::true_extent)) return report(f);
  *true_lb = type_of(type).true_lb;
  *true_extent = type_of(type).true_ub - type_of(type).true_lb;
  return 0;
}

int type_commit(int* type) {
  if (Fault f = needed(type, Arg::datatype)) return report(f);
  if (Fault f = type_check(*type)) return report(f);
  type_rec& t = type_of(*type);
  if (!(t.flags & type_flag::committed)) {
    _mpi_make_tavo_type(*type);
    t.flags |= type_flag::committed;
  }
  return 0;
}

int type_free(int* type) {
  if (Fault f = needed(type, Arg::datatype)) return report(f);
  const int t = *type;
  if (Fault f = type_check(t)) return report(f);
  if (predefined(datatype, t)) return report({Err::predefined_type_free, t});
  if (f90_combiner(type_of(t).contents)) return report({Err::f90_type_free});
  if (int e = delete_attributes(t, AttrKind::datatype)) return e;
  free_type(t);
  *type = dt::null;
  return 0;
}

int get_elements(const MPI_Status* status, int type, int* count) {
  if (Fault f = usable_type(type)) return report(f);
  if (status == MPI_STATUS_IGNORE || status == MPI_STATUSES_IGNORE)
    return report({Err::status_ignore_not_allowed});
  if (Fault f = needed(status, Arg::status)) return report(f);
  if (Fault f = needed(count, Arg::count)) return report(f);
  *count = int_or_undefined(elements_in_bytes(type, status->count));
  return 0;
}

int type_get_envelope(int type, int* num_integers, int* num_addresses, int* num_datatypes,
                      int* combiner) {
  if (Fault f = type_check(type)) return report(f);
  if (Fault f = needed(num_integers, Arg::num_integers)) return report(f);
  if (Fault f = needed(num_addresses, Arg::num_addresses)) return report(f);
  if (Fault f = needed(num_datatypes, Arg::num_datatypes)) return report(f);
  if (Fault f = needed(combiner, Arg::combiner)) return report(f);
  const Envelope e =
      predefined(datatype, type) ? envelope_of(nullptr) : envelope_of(&contents_of(type));
  *num_integers = e.num_integers;
  *num_addresses = e.num_addresses;
  *num_datatypes = e.num_datatypes;
  *combiner = int(e.combiner);
  return 0;
}

int type_get_contents(int type, int max_integers, int max_addresses, int max_datatypes,
                      int* integers, std::int64_t* addresses, int* datatypes) {
  if (Fault f = type_check(type)) return report(f);
  if (predefined(datatype, type)) return report({Err::contents_of_predefined});
  const combiner_t& c = contents_of(type);
  if (max_integers < c.n_integers || max_addresses < c.n_addresses || max_datatypes < c.n_datatypes)
    return report({Err::contents_arrays_short});
  if (Fault f = needed(integers, c.n_integers, Arg::array_of_integers)) return report(f);
  if (Fault f = needed(addresses, c.n_addresses, Arg::array_of_addresses)) return report(f);
  if (Fault f = needed(datatypes, c.n_datatypes, Arg::array_of_datatypes)) return report(f);
  // The copies' callbacks may free the queried type: it and the types its record names stay
  // until the last copy is made.
  const TypeHold hold(type);
  const std::vector<int> named(c.datatypes, c.datatypes + c.n_datatypes);
  std::copy_n(c.integers, c.n_integers, integers);
  std::copy_n(c.addresses, c.n_addresses, addresses);
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (const int e = _mpi_type_dup(named[i], &datatypes[i], 1, 1)) {
      // A failed copy hands out none of them.
      for (std::size_t j = 0; j < i; ++j)
        if (!predefined(datatype, datatypes[j])) free_type(datatypes[j]);
      return e;
    }
  }
  return 0;
}

int type_set_name(int type, const char* name) {
  if (Fault f = type_check(type)) return report(f);
  if (Fault f = needed(name, Arg::type_name)) return report(f);
  set_type_name(type, name);
  return 0;
}

int type_get_name(int type, char* name, int* length) {
  if (Fault f = type_check(type)) return report(f);
  if (Fault f = needed(name, Arg::type_name)) return report(f);
  if (Fault f = needed(length, Arg::resultlen)) return report(f);
  get_type_name(type, name, length);
  return 0;
}

}  // namespace mpi
