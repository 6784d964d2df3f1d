#include "mpi/datatype/constructors.h"

#include <vector>

#include "mpi/core/type_record.h"
#include "mpi/datatype/type_build.h"
#include "mpi/datatype/type_contents.h"

namespace mpi {

namespace {

int regular(int count, int blocklength, std::int64_t stride, int oldtype) {
  const int t = _make_unitype(count, blocklength, stride, oldtype, 1);
  mark_dense_if_gapless(t);
  return t;
}

void attach(int type, combiner_t* contents) { type_of(type).contents = contents; }

}  // namespace

int build_contiguous(int count, int oldtype) {
  const int t = regular(1, count, 0, oldtype);
  const int integers[] = {count};
  attach(t, contents_of_one(Combiner::contiguous, count, integers, oldtype));
  return t;
}

int build_vector(int count, int blocklength, int stride, int oldtype) {
  const int t = regular(count, blocklength, stride * type_of(oldtype).extent, oldtype);
  const int integers[] = {count, blocklength, stride};
  attach(t, contents_of_one(Combiner::vector, count, integers, oldtype));
  return t;
}

int build_hvector(int count, int blocklength, std::int64_t stride, int oldtype) {
  const int t = regular(count, blocklength, stride, oldtype);
  attach(t, contents_of_hvector(count, blocklength, stride, oldtype));
  return t;
}

int build_indexed(int count, const int* blocklengths, const int* displacements, int oldtype) {
  const int t = _make_compound_type(count, blocklengths, displacements, &oldtype,
                                    DensityHint::check_both, BlockForm::indexed, 1);
  std::vector<int> integers{count};
  integers.insert(integers.end(), blocklengths, blocklengths + count);
  integers.insert(integers.end(), displacements, displacements + count);
  attach(t, contents_of_one(Combiner::indexed, count, integers, oldtype));
  return t;
}

int build_hindexed(int count, const int* blocklengths, const std::int64_t* displacements,
                   int oldtype) {
  const int t = _make_compound_type(count, blocklengths, displacements, &oldtype,
                                    DensityHint::check_both, BlockForm::hindexed, 1);
  attach(t, contents_of_hindexed(count, blocklengths, displacements, oldtype));
  return t;
}

int build_indexed_block(int count, int blocklength, const int* displacements, int oldtype) {
  const int t = _make_compound_type(count, &blocklength, displacements, &oldtype,
                                    DensityHint::check_both, BlockForm::indexed_block, 1);
  std::vector<int> integers{count, blocklength};
  integers.insert(integers.end(), displacements, displacements + count);
  attach(t, contents_of_one(Combiner::indexed_block, count, integers, oldtype));
  return t;
}

int build_struct(int count, const int* blocklengths, const std::int64_t* displacements,
                 const int* types) {
  const int t = _make_compound_type(count, blocklengths, displacements, types,
                                    DensityHint::check_both, BlockForm::struct_, 1);
  attach(t, contents_of_struct(count, blocklengths, displacements, types));
  return t;
}

}  // namespace mpi
