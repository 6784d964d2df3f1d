#include <initializer_list>

#include "mpi/core/comm_record.h"
#include "mpi/core/type_record.h"
#include "mpi/datatype/array_types.h"
#include "mpi/datatype/constructors.h"
#include "mpi/datatype/type_calls.h"
#include "mpi/datatype/type_checks.h"
#include "mpi/datatype/type_copy.h"
#include "mpi/datatype/type_queries.h"

namespace mpi {

namespace {

Fault count_check(int count) {
  if (count < 0) return {Err::negative_count, count};
  return {};
}
Fault blocklength_check(int blocklength) {
  if (blocklength < 0) return {Err::negative_blocklength, blocklength};
  return {};
}

// A built type whose lower bound lies above its upper bound is refused: nobody gets its handle,
// so it goes again.
int hand_out(int type, int* newtype) {
  if (type_of(type).lb <= type_of(type).ub) {
    *newtype = type;
    return 0;
  }
  *newtype = dt::null;
  const int code = report({Err::lb_above_ub, type});
  free_type(type);
  return code;
}

}  // namespace

int type_contiguous(int count, int oldtype, int* newtype) {
  if (Fault f = constructor_oldtype(oldtype)) return report(f);
  if (Fault f = count_check(count)) return report(f);
  if (Fault f = needed(newtype, Arg::newtype)) return report(f);
  *newtype = build_contiguous(count, oldtype);
  return 0;
}

int type_vector(int count, int blocklength, int stride, int oldtype, int* newtype) {
  if (Fault f = constructor_oldtype(oldtype)) return report(f);
  if (Fault f = count_check(count)) return report(f);
  if (Fault f = blocklength_check(blocklength)) return report(f);
  if (Fault f = needed(newtype, Arg::newtype)) return report(f);
  *newtype = build_vector(count, blocklength, stride, oldtype);
  return 0;
}

int type_hvector(int count, int blocklength, std::int64_t stride, int oldtype, int* newtype) {
  if (Fault f = constructor_oldtype(oldtype)) return report(f);
  if (Fault f = count_check(count)) return report(f);
  if (Fault f = blocklength_check(blocklength)) return report(f);
  if (Fault f = needed(newtype, Arg::newtype)) return report(f);
  *newtype = build_hvector(count, blocklength, stride, oldtype);
  return 0;
}

int type_create_hvector(int count, int blocklength, std::int64_t stride, int oldtype,
                        int* newtype) {
  return type_hvector(count, blocklength, stride, oldtype, newtype);
}

int type_indexed(int count, const int* blocklengths, const int* displacements, int oldtype,
                 int* newtype) {
  if (Fault f = constructor_oldtype(oldtype)) return report(f);
  if (Fault f = count_check(count)) return report(f);
  if (Fault f = needed(blocklengths, count, Arg::array_of_blocklengths)) return report(f);
  if (Fault f = needed(displacements, count, Arg::array_of_displacements)) return report(f);
  if (Fault f = blocklengths_check(count, blocklengths)) return report(f);
  if (Fault f = needed(newtype, Arg::newtype)) return report(f);
  *newtype = build_indexed(count, blocklengths, displacements, oldtype);
  return 0;
}

int type_hindexed(int count, const int* blocklengths, const std::int64_t* displacements,
                  int oldtype, int* newtype) {
  if (Fault f = count_check(count)) return report(f);
  if (Fault f = constructor_oldtype(oldtype)) return report(f);
  if (Fault f = needed(blocklengths, count, Arg::array_of_blocklengths)) return report(f);
  if (Fault f = needed(displacements, count, Arg::array_of_displacements)) return report(f);
  if (Fault f = blocklengths_check(count, blocklengths)) return report(f);
  if (Fault f = needed(newtype, Arg::newtype)) return report(f);
  *newtype = build_hindexed(count, blocklengths, displacements, oldtype);
  return 0;
}

int type_create_hindexed(int count, const int* blocklengths, const std::int64_t* displacements,
                         int oldtype, int* newtype) {
  return type_hindexed(count, blocklengths, displacements, oldtype, newtype);
}

int type_create_indexed_block(int count, int blocklength, const int* displacements, int oldtype,
                              int* newtype) {
  if (Fault f = constructor_oldtype(oldtype)) return report(f);
  if (Fault f = count_check(count)) return report(f);
  if (Fault f = blocklength_check(blocklength)) return report(f);
  if (Fault f = needed(displacements, count, Arg::array_of_displacements)) return report(f);
  if (Fault f = needed(newtype, Arg::newtype)) return report(f);
  *newtype = build_indexed_block(count, blocklength, displacements, oldtype);
  return 0;
}

int type_struct(int count, const int* blocklengths, const std::int64_t* displacements,
                const int* types, int* newtype) {
  if (Fault f = count_check(count)) return report(f);
  if (Fault f = struct_blocks_check(count, blocklengths, types)) return report(f);
  if (Fault f = needed(displacements, count, Arg::array_of_displacements)) return report(f);
  if (Fault f = needed(newtype, Arg::newtype)) return report(f);
  return hand_out(build_struct(count, blocklengths, displacements, types), newtype);
}

int type_create_struct(int count, const int* blocklengths, const std::int64_t* displacements,
                       const int* types, int* newtype) {
  return type_struct(count, blocklengths, displacements, types, newtype);
}

int type_create_subarray(int ndims, const int* sizes, const int* subsizes, const int* starts,
                         int order, int oldtype, int* newtype) {
  if (Fault f = subarray_check(ndims, sizes, subsizes, starts, order, oldtype)) return report(f);
  if (Fault f = needed(newtype, Arg::newtype)) return report(f);
  return hand_out(build_subarray(ndims, sizes, subsizes, starts, order, oldtype), newtype);
}

int type_create_darray(int size, int rank, int ndims, const int* gsizes, const int* distribs,
                       const int* dargs, const int* psizes, int order, int oldtype, int* newtype) {
  const int tasks = group_of(MPI_COMM_WORLD_HANDLE).size;
  if (Fault f =
          darray_check(size, rank, ndims, gsizes, distribs, dargs, psizes, order, oldtype, tasks))
    return report(f);
  if (Fault f = needed(newtype, Arg::newtype)) return report(f);
  return hand_out(build_darray(size, rank, ndims, gsizes, distribs, dargs, psizes, order, oldtype),
                  newtype);
}

int type_create_resized(int oldtype, std::int64_t lb, std::int64_t extent, int* newtype) {
  if (Fault f = type_check(oldtype)) return report(f);
  if (Fault f = needed(newtype, Arg::newtype)) return report(f);
  const TypeHold hold(oldtype);
  return _mpi_type_create_resized(oldtype, newtype, lb, extent, 1);
}

int type_dup(int type, int* newtype) {
  if (Fault f = type_check(type)) return report(f);
  if (Fault f = needed(newtype, Arg::newtype)) return report(f);
  const TypeHold hold(type);
  return _mpi_type_dup(type, newtype, 1, 0);
}

namespace {

int f90_type(Fault checked, int base, Combiner code, std::initializer_list<int> request,
             int* newtype) {
  if (checked) return report(checked);
  if (Fault f = needed(newtype, Arg::newtype)) return report(f);
  return make_f90_type(base, code, request, newtype);
}

}  // namespace

int type_create_f90_real(int p, int r, int* newtype) {
  int base = dt::null;
  const Fault f = f90_real_base(p, r, false, &base);
  return f90_type(f, base, Combiner::f90_real, {p, r}, newtype);
}

int type_create_f90_complex(int p, int r, int* newtype) {
  int base = dt::null;
  const Fault f = f90_real_base(p, r, true, &base);
  return f90_type(f, base, Combiner::f90_complex, {p, r}, newtype);
}

int type_create_f90_integer(int r, int* newtype) {
  int base = dt::null;
  const Fault f = f90_integer_base(r, &base);
  return f90_type(f, base, Combiner::f90_integer, {r}, newtype);
}

int type_match_size(int typeclass, int size, int* type) {
  if (Fault f = match_size(typeclass, size, type)) return report(f);
  return 0;
}

}  // namespace mpi
