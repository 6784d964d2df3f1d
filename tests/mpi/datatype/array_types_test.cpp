/*
 * Checks which bytes subarray and distributed-array datatypes move, what bounds they report, and
 * which fault their argument checks return first. A test builds a type, has its layout compiled,
 * and walks the result from a null base, so that the addresses are plain offsets. The first two
 * tests compare those offsets with layouts worked out by hand. The tiling test instead builds the
 * share of every rank in a grid and records an owner for each byte, which exposes overlaps and
 * gaps without listing the layouts.
 */
#include "mpi/datatype/array_types.h"

#include <gmock/gmock.h>

#include <map>
#include <vector>

#include "mpi/datatype/constructors.h"
#include "mpi/datatype/layout_programs.h"
#include "mpi/datatype/type_checks.h"
#include "tests/mpi/datatype/layout_service.h"
#include "tests/mpi/datatype/type_fixture.h"

namespace mpi {
namespace {

using testing_support::TypeTables;
using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (offset, length), merged

// The byte runs that the type's compiled program moves for one item.
Runs runs_of(int type) {
  // The walk below dereferences tavo_type, so the program has to be made first.
  _mpi_make_tavo_type(type);
  Runs runs;
  testing_support::walk_layout(*type_of(type).tavo_type, nullptr, 1,
                               [&](const std::byte* p, std::int64_t n) {
                                 const auto at = reinterpret_cast<std::intptr_t>(p);
                                 // Empty pieces are dropped, so a type that moves nothing gives an
                                 // empty list, as a coordinate without a share must.
                                 if (n == 0) return;
                                 // A piece is joined only when it starts where the last one ended:
                                 // (12, 4) then (16, 4) becomes (12, 8). Runs stay in the order
                                 // they are moved and are not sorted.
                                 if (!runs.empty() && runs.back().first + runs.back().second == at)
                                   runs.back().second += n;
                                 else
                                   runs.emplace_back(at, n);
                               });
  return runs;
}

// The elements (in units of `unit` bytes) that a type moves.
std::vector<std::int64_t> elements_of(int type, std::int64_t unit) {
  // With a unit of 4, the run (12, 16) gives elements 3, 4, 5 and 6.
  std::vector<std::int64_t> out;
  for (auto [offset, length] : runs_of(type))
    for (std::int64_t b = 0; b < length; b += unit) out.push_back((offset + b) / unit);
  return out;
}

class ArrayTypes : public TypeTables {};

TEST_F(ArrayTypes, SubarraysCoverTheirBlockInsideTheWholeArray) {
  {
    // Four ints from index 3 start at byte 3 * 4 = 12 and take 16 bytes. The bounds still span all
    // ten ints, 0 to 40, so consecutive items step by whole arrays.
    const int sizes[] = {10}, subsizes[] = {4}, starts[] = {3};
    const int t = build_subarray(1, sizes, subsizes, starts, order_c, dt::int_);
    EXPECT_EQ(runs_of(t), (Runs{{12, 16}}));
    EXPECT_EQ(type_of(t).lb, 0);
    EXPECT_EQ(type_of(t).extent, 40);
  }
  const int sizes[] = {4, 6}, subsizes[] = {2, 3}, starts[] = {1, 2};
  // In C order the last dimension varies fastest. The block starts at (1 * 6 + 2) * 8 = 64, each
  // row holds 3 doubles, and the next row is 6 * 8 = 48 bytes on, at 112.
  const int c = build_subarray(2, sizes, subsizes, starts, order_c, dt::double_);
  EXPECT_EQ(runs_of(c), (Runs{{64, 24}, {112, 24}}));
  EXPECT_EQ(type_of(c).extent, 192);
  // In Fortran order the first dimension varies fastest. The start is (2 * 4 + 1) * 8 = 72, each
  // column holds 2 doubles, and columns are 32 bytes apart.
  const int f = build_subarray(2, sizes, subsizes, starts, order_fortran, dt::double_);
  EXPECT_EQ(runs_of(f), (Runs{{72, 16}, {104, 16}, {136, 16}}));
  EXPECT_EQ(type_of(f).extent, 192);
}

TEST_F(ArrayTypes, DarrayDimensionsGiveEachCoordinateItsShare) {
  // A darg of 0 selects the default. For block that is the size rounded up, so 10 over 4 gives
  // blocks of 3 and leaves 1 for the last coordinate; for cyclic it deals out single elements.
  // Coordinates past the end of the data get an empty share.
  const struct {
    Distribution distribution;
    int gsize, nprocs, darg;
    std::vector<std::vector<std::int64_t>> shares;  // elements of each coordinate
  } cases[] = {
      {Distribution::block, 10, 4, 0, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9}}},
      {Distribution::block, 10, 4, 5, {{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}, {}, {}}},
      {Distribution::cyclic, 10, 3, 0, {{0, 3, 6, 9}, {1, 4, 7}, {2, 5, 8}}},
      {Distribution::cyclic, 10, 2, 3, {{0, 1, 2, 6, 7, 8}, {3, 4, 5, 9}}},
      {Distribution::cyclic, 5, 8, 1, {{0}, {1}, {2}, {3}, {4}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    for (int coord = 0; coord < c.nprocs; ++coord) {
      SCOPED_TRACE(::testing::Message() << "distribution " << int(c.distribution) << " gsize "
                                        << c.gsize << " darg " << c.darg << " coord " << coord);
      const int t = c.distribution == Distribution::block
                        ? _mpi_type_darray_block(c.nprocs, coord, c.gsize, c.darg, dt::int_)
                        : _mpi_type_darray_cyclic(c.nprocs, coord, c.gsize, c.darg, dt::int_);
      EXPECT_EQ(elements_of(t, 4), c.shares[coord]);
      EXPECT_EQ(type_of(t).lb, 0);
      // The extent covers the whole dimension however small the share is, even when it is empty.
      EXPECT_EQ(type_of(t).extent, 4 * c.gsize);
    }
  }
}

// Every byte of the global array belongs to exactly one task's share.
TEST_F(ArrayTypes, DarraySharesTileTheGlobalArray) {
  // struct {MPI_DOUBLE at 8}: an old type whose lower bound is not 0.
  const int blocklength = 1;
  const std::int64_t disp = 8;
  const int doubles[] = {dt::double_};
  // Its data lies at bytes 8 to 16 with an extent of 8, so element k of an array starts at 8 * k +
  // 8. Code that took offsets from 0 would misplace it.
  const int shifted = build_struct(1, &blocklength, &disp, doubles);
  const struct {
    std::vector<int> gsizes, distribs, dargs, psizes;
    int order, oldtype;
  } cases[] = {
      {{4, 4}, {1, 1}, {0, 0}, {2, 2}, order_c, shifted},
      {{7, 5}, {2, 1}, {2, 0}, {3, 2}, order_c, dt::int_},
      {{6, 5, 3}, {1, 2, 0}, {0, 2, 0}, {2, 2, 1}, order_fortran, dt::short_},
      {{9}, {2}, {0}, {4}, order_fortran, dt::double_},
      // Undistributed fastest dimensions start at the old type's lb unless pinned.
      {{3, 2}, {0, 1}, {0, 0}, {1, 2}, order_fortran, shifted},
      {{5}, {0}, {0}, {1}, order_c, shifted},
  };
  for (const auto& c : cases) {
    // The task count is the product of the grid, as darray_check requires.
    int size = 1;
    for (int p : c.psizes) size *= p;
    const int ndims = int(c.gsizes.size());
    std::int64_t elements = 1;
    for (int g : c.gsizes) elements *= g;
    const std::int64_t e = type_of(c.oldtype).extent, data = type_of(c.oldtype).size;
    // Maps each byte to the rank that moves it. emplace refuses a key already present, which is
    // how a byte claimed twice is found.
    std::map<std::int64_t, int> owner;
    for (int rank = 0; rank < size; ++rank) {
      SCOPED_TRACE(::testing::Message() << "rank " << rank << " of " << size);
      // A Fault tests as false when no check failed, so build_darray sees only accepted arguments.
      ASSERT_FALSE(darray_check(size, rank, ndims, c.gsizes.data(), c.distribs.data(),
                                c.dargs.data(), c.psizes.data(), c.order, c.oldtype, size));
      const int t = build_darray(size, rank, ndims, c.gsizes.data(), c.distribs.data(),
                                 c.dargs.data(), c.psizes.data(), c.order, c.oldtype);
      EXPECT_EQ(type_of(t).lb, 0);
      EXPECT_EQ(type_of(t).extent, elements * e);
      for (auto [offset, length] : runs_of(t))
        for (std::int64_t b = offset; b < offset + length; ++b)
          EXPECT_TRUE(owner.emplace(b, rank).second) << "byte " << b << " shared";
    }
    // Since no byte may be claimed twice, a full count means none is missing: 7 by 5 ints must
    // give 140.
    EXPECT_EQ(std::int64_t(owner.size()), elements * data);
    // The count alone would miss a share of the right size in the wrong place, so the first data
    // byte of each element is looked up too.
    const std::int64_t lead = type_of(c.oldtype).true_lb;
    for (std::int64_t k = 0; k < elements; ++k)
      EXPECT_TRUE(owner.count(k * e + lead)) << "element " << k << " has no owner";
  }
}

TEST_F(ArrayTypes, ArgumentChecksComeInOrder) {
  const int four[] = {4, 4}, two[] = {2, 2}, one[] = {1, 1}, zero[] = {0, 0}, three[] = {3, 3},
            neg[] = {-1, 0}, big[] = {5, 5}, wide[] = {1 << 16, 1 << 16}, eight[] = {8},
            huge_darg[] = {1 << 30};
  // Some rows break two arguments to fix which is reported: zero subsizes with negative starts
  // must give the subsize, 0. `value` is the offending number, or a derived one such as the grid
  // product 2 * 2 = 4. The limits are inclusive: start 2 plus subsize 2 fits in 4, start 3 does
  // not. In the last row 2^30 * 4 is 2^32, which would wrap to 0 in 32 bits and look too small for
  // 8 elements.
  const struct {
    Fault got;
    Err code;
    std::int64_t value;
  } cases[] = {
      {subarray_check(0, four, two, one, order_c, dt::int_), Err::bad_ndims, 0},
      {subarray_check(2, four, zero, neg, order_c, dt::int_), Err::bad_array_size, 0},
      {subarray_check(2, four, two, neg, order_c, dt::int_), Err::bad_array_size, -1},
      {subarray_check(2, four, two, one, 3, dt::int_), Err::bad_order, 3},
      {subarray_check(2, four, two, one, order_c, dt::null), Err::null_datatype, ERR_NO_VALUE},
      {subarray_check(2, four, two, one, order_c, dt::packed), Err::marker_type, dt::packed},
      {subarray_check(2, four, big, one, order_c, dt::int_), Err::subsize_too_large, 5},
      {subarray_check(2, four, two, three, order_c, dt::int_), Err::start_out_of_range, 3},
      {subarray_check(2, four, two, two, order_c, dt::int_), Err::success, ERR_NO_VALUE},
      {darray_check(5, 0, 2, four, one, zero, two, order_c, dt::int_, 4), Err::bad_process_count,
       5},
      {darray_check(4, 4, 2, four, one, zero, two, order_c, dt::int_, 4), Err::rank_out_of_range,
       4},
      {darray_check(4, 0, 2, four, three, zero, two, order_c, dt::int_, 4), Err::bad_distribution,
       3},
      {darray_check(4, 0, 2, four, one, neg, two, order_c, dt::int_, 4), Err::negative_darg, -1},
      {darray_check(3, 0, 2, four, one, zero, two, order_c, dt::int_, 4), Err::grid_size_mismatch,
       4},
      {darray_check(4, 0, 2, four, zero, zero, two, order_c, dt::int_, 4), Err::undistributed_psize,
       2},
      {darray_check(4, 0, 2, four, one, one, two, order_c, dt::int_, 4), Err::blocks_too_small, 0},
      {darray_check(4, 0, 2, four, one, two, two, order_c, dt::int_, 4), Err::success,
       ERR_NO_VALUE},
      // Products of counts do not wrap at 32 bits.
      {darray_check(4, 0, 2, four, one, zero, wide, order_c, dt::int_, 4), Err::grid_size_mismatch,
       std::int64_t(1) << 32},
      {darray_check(4, 0, 1, eight, one, huge_darg, four, order_c, dt::int_, 4), Err::success,
       ERR_NO_VALUE},
  };
  // The checks already ran while the table was being initialised; the loop only compares their
  // results. The trace gives the row's index, counted from 0.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].got.code, cases[i].code);
    EXPECT_EQ(cases[i].got.value, cases[i].value);
  }
}

}  // namespace
}  // namespace mpi
