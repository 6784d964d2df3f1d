// Random nested datatypes between two real tasks of a started library: each task builds the same
// types, and every message goes out gathered by one task's compiled program and is scattered by
// the other's, so the data must arrive exactly where the type-map model puts them. Resized types,
// markers, subarrays, distributed arrays and empty types all take part; a few fixed types show
// the layouts that a walk by the wrong bound or extent moves wrongly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <vector>

#include "mpi.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/entry.h"
#include "mpi/core/type_record.h"
#include "tests/harness/task_reporter.h"
#include "tests/mpi/datatype/type_model.h"

namespace mpi {
namespace {

using testing_support::Element;
using testing_support::Map;

int me() { return group_of(MPI_COMM_WORLD_HANDLE).my_rank; }
int tasks() { return group_of(MPI_COMM_WORLD_HANDLE).size; }
int partner() { return me() ^ 1; }
bool has_partner() { return partner() < tasks(); }
constexpr int tag = 1;

// The bytes that the items of the model cover, and the buffer that holds them.
struct Span {
  std::int64_t lo = 0, hi = 1;
};
Span span_of(const Map& items) {
  Span s;
  for (const Element& e : items) {
    s.lo = std::min(s.lo, e.offset);
    s.hi = std::max(s.hi, e.offset + e.length);
  }
  return s;
}

// Sends to the partner and receives from it in one call, and checks the byte count that came.
void exchange(const void* out, int out_count, MPI_Datatype out_type, void* in, int in_count,
              MPI_Datatype in_type, std::int64_t bytes) {
  MPI_Status status;
  ASSERT_EQ(MPI_Sendrecv(out, out_count, out_type, partner(), tag, in, in_count, in_type, partner(),
                         tag, MPI_COMM_WORLD, &status),
            MPI_SUCCESS);
  int got = -1;
  MPI_Get_count(&status, MPI_BYTE, &got);
  EXPECT_EQ(got, bytes);
}

// `items` items of `type`, whose one item moves the elements `one` and whose extent is `extent`,
// go to the partner gathered by the type and arrive as plain bytes, then come back as plain bytes
// and are scattered by the type; every byte outside the elements stays as it was.
void expect_arrives_as_modelled(MPI_Datatype type, const Map& one, std::int64_t extent,
                                int items = 3) {
  Map all;
  for (int j = 0; j < items; ++j) append(all, shifted(one, j * extent));
  std::int64_t size = 0;
  for (const Element& e : one) size += e.length;
  const Span s = span_of(all);
  auto pattern = [&](int task) {
    std::vector<std::byte> b(std::size_t(s.hi - s.lo));
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::byte(i * 13 + std::size_t(task));
    return b;
  };
  std::vector<std::byte> typed = pattern(me()), partner_typed = pattern(partner());
  std::byte* base = typed.data() - s.lo;
  const std::byte* partner_base = partner_typed.data() - s.lo;

  // Gathered there, arriving as plain bytes here: the model's order.
  std::vector<std::byte> expected;
  for (const Element& e : all)
    expected.insert(expected.end(), partner_base + e.offset, partner_base + e.offset + e.length);
  const std::int64_t bytes = items * size;
  std::vector<std::byte> flat(std::size_t(bytes) + 1, std::byte{0x5a});
  exchange(base, items, type, flat.data(), int(bytes), MPI_BYTE, bytes);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flat.begin()));
  EXPECT_EQ(flat.back(), std::byte{0x5a}) << "a byte past the message was written";

  // Plain bytes there, scattered by the type here.
  std::vector<std::byte> mine_flat;
  for (const Element& e : all)
    mine_flat.insert(mine_flat.end(), base + e.offset, base + e.offset + e.length);
  std::vector<std::byte> scattered(typed.size(), std::byte{0x5a}),
      model(typed.size(), std::byte{0x5a});
  for (std::size_t i = 0, p = 0; i < all.size(); ++i)
    for (std::int64_t k = 0; k < all[i].length; ++k)
      model[std::size_t(all[i].offset - s.lo + k)] = expected[p++];
  exchange(mine_flat.data(), int(bytes), MPI_BYTE, scattered.data() - s.lo, items, type, bytes);
  EXPECT_EQ(scattered, model);
}

// A program outlives the transfers that use it: each holds it only while it runs.
TEST(Transfers, ProgramsOutliveTheirTransfers) {
  if (!has_partner()) GTEST_SKIP();
  const int out[3] = {1, 2, 3 + me()};
  for (int round = 0; round < 3; ++round) {
    int in[3] = {};
    exchange(out, 3, MPI_INT, in, 12, MPI_BYTE, 12);
    exchange(out, 12, MPI_BYTE, in, 3, MPI_INT, 12);
    EXPECT_EQ(in[2], 3 + partner());
  }
}

TEST(Transfers, RandomTypesArriveWhereTheirModelPutsThem) {
  if (!has_partner()) GTEST_SKIP();
  testing_support::Generator g(4711);
  for (int round = 0; round < 200; ++round) {
    testing_support::Modelled m;
    {
      Entry call{"test"};  // the constructors run under the library's lock, as its calls do
      m = g.any(3);
    }
    SCOPED_TRACE(m.how);
    MPI_Datatype t = m.type;
    ASSERT_EQ(MPI_Type_commit(&t), MPI_SUCCESS);
    expect_arrives_as_modelled(t, m.map, type_of(t).extent);
  }
  for (int made : g.made) MPI_Type_free(&made);
}

// Every task sends its share of one global array, gathered by its distributed-array type, to task
// 0, which scatters each share by the sender's type into a copy of its own: across the copies each
// element arrives exactly once, where it belongs.
TEST(Transfers, DarraySharesTileTheArrayAcrossTheTasks) {
  const int n = tasks(), rank = me();
  struct Grid {
    const char* name;
    std::vector<int> gsizes, distribs, dargs;
    int order;
  };
  const Grid grids[] = {
      {"BlockRows", {5, 7}, {MPI_DISTRIBUTE_BLOCK, MPI_DISTRIBUTE_NONE}, {0, 0}, MPI_ORDER_C},
      {"CyclicColumns",
       {4, 9},
       {MPI_DISTRIBUTE_NONE, MPI_DISTRIBUTE_CYCLIC},
       {0, 2},
       MPI_ORDER_FORTRAN},
      {"BlockCyclic3D",
       {3, 4, 5},
       {MPI_DISTRIBUTE_CYCLIC, MPI_DISTRIBUTE_BLOCK, MPI_DISTRIBUTE_NONE},
       {1, MPI_DISTRIBUTE_DFLT_DARG, 0},
       MPI_ORDER_C},
  };
  for (const Grid& g : grids) {
    SCOPED_TRACE(g.name);
    const int ndims = int(g.gsizes.size());
    // All tasks along the first distributed dimension.
    std::vector<int> psizes(std::size_t(ndims), 1);
    for (int i = 0; i < ndims; ++i)
      if (g.distribs[std::size_t(i)] != MPI_DISTRIBUTE_NONE) {
        psizes[std::size_t(i)] = n;
        break;
      }
    auto share_of = [&](int r) {
      MPI_Datatype t;
      EXPECT_EQ(MPI_Type_create_darray(n, r, ndims, g.gsizes.data(), g.distribs.data(),
                                       g.dargs.data(), psizes.data(), g.order, MPI_INT, &t),
                MPI_SUCCESS);
      MPI_Type_commit(&t);
      return t;
    };
    int cells = 1;
    for (int size : g.gsizes) cells *= size;
    std::vector<int> global(static_cast<std::size_t>(cells));
    std::iota(global.begin(), global.end(), 0);

    MPI_Datatype mine = share_of(rank);
    MPI_Request sent;
    MPI_Isend(global.data(), 1, mine, 0, tag, MPI_COMM_WORLD, &sent);
    if (rank == 0) {
      std::vector<int> arrivals(std::size_t(cells), 0);
      for (int r = 0; r < n; ++r) {
        MPI_Datatype theirs = share_of(r);
        std::vector<int> copy(std::size_t(cells), -1);
        ASSERT_EQ(MPI_Recv(copy.data(), 1, theirs, r, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
                  MPI_SUCCESS);
        for (int k = 0; k < cells; ++k) {
          if (copy[std::size_t(k)] == -1) continue;
          EXPECT_EQ(copy[std::size_t(k)], k) << "from task " << r;
          ++arrivals[std::size_t(k)];
        }
        MPI_Type_free(&theirs);
      }
      EXPECT_THAT(arrivals, ::testing::Each(1));
    }
    MPI_Wait(&sent, MPI_STATUS_IGNORE);
    MPI_Type_free(&mine);
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

// Types whose layout a walk by `lb` in place of `true_lb`, or by extent in place of size, moves
// wrongly; each with the elements of one item and its extent, written out by hand.
struct FixedCase {
  const char* name;
  std::function<MPI_Datatype()> make;
  Map one;
  std::int64_t extent;
};

void PrintTo(const FixedCase& c, std::ostream* os) { *os << c.name; }

MPI_Datatype resized_int(MPI_Aint extent) {
  MPI_Datatype t;
  MPI_Type_create_resized(MPI_INT, 0, extent, &t);
  return t;
}
MPI_Datatype contiguous_of(int count, MPI_Datatype old) {
  MPI_Datatype t;
  MPI_Type_contiguous(count, old, &t);
  MPI_Type_free(&old);
  return t;
}

const FixedCase fixed_cases[] = {
    // An int, then a subarray of ten ints holding four from index 3: bytes 0-3 and 16-31. The
    // subarray's markers give the struct its bounds, 4 and 44.
    {"IntThenAnOffsetSubarray",
     [] {
       const int sizes = 10, subsizes = 4, starts = 3;
       MPI_Datatype sub, t;
       MPI_Type_create_subarray(1, &sizes, &subsizes, &starts, MPI_ORDER_C, MPI_INT, &sub);
       const int lengths[2] = {1, 1};
       const MPI_Aint at[2] = {0, 4};
       const MPI_Datatype types[2] = {MPI_INT, sub};
       MPI_Type_create_struct(2, lengths, at, types, &t);
       MPI_Type_free(&sub);
       return t;
     },
     {{0, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}},
     40},
    // Ints twelve bytes apart: each is a whole element, not a third of one.
    {"IntsResizedToTwelve",
     [] { return contiguous_of(3, resized_int(12)); },
     {{0, 4}, {12, 4}, {24, 4}},
     36},
    // Ints four bytes apart downwards: the data lie below the first one.
    {"IntsResizedToMinusFour",
     [] { return contiguous_of(3, resized_int(-4)); },
     {{0, 4}, {-4, 4}, {-8, 4}},
     -12},
    // Markers only: nothing moves, whatever the extent.
    {"MarkersOnly",
     [] {
       const int lengths[2] = {1, 1};
       const MPI_Aint at[2] = {0, 40};
       const MPI_Datatype types[2] = {MPI_LB, MPI_UB};
       MPI_Datatype t;
       MPI_Type_create_struct(2, lengths, at, types, &t);
       return t;
     },
     {},
     40},
    // One block of two ints at byte 16.
    {"OneBlockAtSixteen",
     [] {
       const int length = 2;
       const MPI_Aint at = 16;
       MPI_Datatype t;
       MPI_Type_create_hindexed(1, &length, &at, MPI_INT, &t);
       return t;
     },
     {{16, 4}, {20, 4}},
     8},
};

class FixedTypes : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedTypes, ArriveWhereTheirElementsAre) {
  if (!has_partner()) GTEST_SKIP();
  const FixedCase& c = GetParam();
  MPI_Datatype t = c.make();
  ASSERT_EQ(MPI_Type_commit(&t), MPI_SUCCESS);
  MPI_Aint lb = 0, extent = 0;
  MPI_Type_get_extent(t, &lb, &extent);
  EXPECT_EQ(extent, c.extent);
  expect_arrives_as_modelled(t, c.one, c.extent);
  MPI_Type_free(&t);
}

INSTANTIATE_TEST_SUITE_P(Cases, FixedTypes, ::testing::ValuesIn(fixed_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mpi

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  MPI_Init(&argc, &argv);
  const int status = harness::run_tests_as_task(mpi::me());
  MPI_Finalize();
  return status;
}
