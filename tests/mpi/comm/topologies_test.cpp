/*
 * Checks grid and graph topologies against a fake job core rather than real tasks. A test starts a
 * job of a chosen size as seen by one task, builds a topology on the world communicator, then
 * compares the results and error codes, and in places the value recorded with a refusal. The graph
 * walk tests need no job: they hand index and edge lists straight to the placement function.
 */
#include "mpi/comm/topology.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "fake_core.h"
#include "mpi/comm/comm.h"
#include "mpi/core/error_table.h"

namespace mpi {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// A 0 in dims is an entry for the call to fill, and a positive one is a size it has to keep.
struct DimsCase {
  int nnodes;
  std::vector<int> dims;
  std::vector<int> expected;  // empty when the call fails
  Err code;
};

class DimsCreate : public testing::TestWithParam<DimsCase> {
 protected:
  void SetUp() override { fake::start(1, 0); }
};

TEST_P(DimsCreate, FactorsOrRefuses) {
  const DimsCase& c = GetParam();
  std::vector<int> dims = c.dims;
  EXPECT_EQ(dims_create(c.nnodes, int(dims.size()), dims.data()), int(c.code));
  if (c.code == Err::success) {
    EXPECT_EQ(dims, c.expected);
  }
}

// Filled entries come out in falling order: 12 over two gives 4 x 3. Fixed ones are divided out
// first, so 6 with a 3 leaves 2, while 7 with a 2 does not divide and is refused. With no nodes,
// {0, 2} is blamed on the node count but {2, 3}, which has nothing to fill, on the dims.
INSTANTIATE_TEST_SUITE_P(
    Table, DimsCreate,
    testing::Values(
        DimsCase{12, {0, 0}, {4, 3}, Err::success},
        DimsCase{16, {0, 0, 0}, {4, 2, 2}, Err::success}, DimsCase{6, {0, 3}, {2, 3}, Err::success},
        DimsCase{7, {0, 2}, {}, Err::bad_dims}, DimsCase{6, {2, 3}, {2, 3}, Err::success},
        DimsCase{6, {2, 2}, {}, Err::bad_dims}, DimsCase{1, {0, 0, 0}, {1, 1, 1}, Err::success},
        DimsCase{36, {0, 0, 0, 0}, {3, 3, 2, 2}, Err::success},
        DimsCase{0, {0, 2}, {}, Err::bad_node_count}, DimsCase{0, {2, 3}, {}, Err::bad_dims},
        DimsCase{-1, {0}, {}, Err::bad_node_count}, DimsCase{4, {}, {}, Err::bad_ndims},
        DimsCase{4, {-2, 0}, {}, Err::bad_dims},
        // A product that wraps 32 bits to 0 is refused before any division by it.
        DimsCase{8, {65536, 65536, 0}, {}, Err::bad_dims}));

// The value of a refusal is the grid that the given entries make of nnodes: the quotient times
// their product, so 0 once the product passes nnodes, and the product itself for no nodes.
TEST(DimsCreateRefusal, ReportsTheQuotientTimesTheProduct) {
  struct Case {
    int nnodes;
    std::vector<int> dims;
    std::int64_t value;
  };
  // 7 / 2 is 3, and 3 x 2 gives 6. 6 / 4 is 1, which gives 4. 6 / 8 is 0. With no nodes, 65536 to
  // the fifth power is 2^80, which has to stop at the 64-bit maximum instead of wrapping.
  const Case cases[] = {
      {7, {0, 2}, 6},
      {6, {2, 2}, 4},
      {6, {8, 0}, 0},
      {8, {65536, 65536, 0}, 0},
      {0, {2, 3}, 6},
      {0, {65536, 65536, 65536, 65536, 65536}, std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    fake::start(1, 0);
    std::vector<int> dims = c.dims;
    EXPECT_EQ(dims_create(c.nnodes, int(dims.size()), dims.data()), int(Err::bad_dims));
    ASSERT_EQ(fake::reported.size(), 1u) << c.nnodes;
    EXPECT_EQ(fake::reported[0].value, c.value) << c.nnodes << " nodes, " << dims.size() << " dims";
  }
}

// A communicator over the first `size` tasks of the job with a grid topology, as seen by the
// task that the job names.
struct Topologies : testing::Test {
  // The check is an EXPECT because a fatal ASSERT can't be used in a function that returns a
  // value.
  int grid(int tasks, int task, std::vector<int> dims, std::vector<int> periods) {
    fake::start(tasks, task);
    int c;
    EXPECT_EQ(
        cart_create(MPI_COMM_WORLD_HANDLE, int(dims.size()), dims.data(), periods.data(), 0, &c),
        0);
    return c;
  }
};

TEST_F(Topologies, ConvertBetweenRanksAndCoordinates) {
  // Ranks run row by row with the last dimension fastest: task 10 sits at (2, 2), since 2 x 4 + 2
  // is 10, and (1, 2) is rank 6.
  const int c = grid(12, 10, {3, 4}, {0, 0});
  ASSERT_NE(c, NULL_COMM);
  const int at[] = {1, 2};
  int rank, coords[2];
  ASSERT_EQ(cart_rank(c, at, &rank), 0);
  EXPECT_EQ(rank, 6);
  ASSERT_EQ(cart_coords(c, 6, 2, coords), 0);
  EXPECT_THAT(coords, ElementsAre(1, 2));
  int source, dest;
  // From (2, 2) one step along dimension 0, the source is (1, 2), rank 6, and the destination (3,
  // 2) lies past an edge that does not wrap.
  ASSERT_EQ(cart_shift(c, 0, 1, &source, &dest), 0);
  EXPECT_EQ(source, 6);
  EXPECT_EQ(dest, PROC_NULL_RANK);

  // Fewer slots than dimensions get the leading true coordinates.
  coords[1] = 77;
  ASSERT_EQ(cart_coords(c, 6, 1, coords), 0);
  EXPECT_THAT(coords, ElementsAre(1, 77));

  int dims[2], periods[2], own[2];
  ASSERT_EQ(cart_get(c, 2, dims, periods, own), 0);
  EXPECT_THAT(own, ElementsAre(2, 2));
  const int outside[] = {3, 0};
  EXPECT_EQ(cart_rank(c, outside, &rank), int(Err::coord_out_of_range));
  EXPECT_EQ(fake::reported.back().value, 3);
  EXPECT_EQ(cart_shift(c, 2, 1, &source, &dest), int(Err::bad_direction));
  EXPECT_EQ(cart_coords(c, 12, 2, coords), int(Err::rank_out_of_range));
  int status;
  ASSERT_EQ(topo_test(c, &status), 0);
  EXPECT_EQ(status, int(TopoType::cart));
  ASSERT_EQ(topo_test(MPI_COMM_WORLD_HANDLE, &status), 0);
  EXPECT_EQ(status, NO_TOPOLOGY);
  EXPECT_EQ(cartdim_get(MPI_COMM_WORLD_HANDLE, &status), int(Err::not_cart));
  EXPECT_EQ(graphdims_get(c, &status, &status), int(Err::not_graph));
}

TEST_F(Topologies, PeriodicDimensionsWrapAndHugeShiftsDoNotOverflow) {
  const int c = grid(4, 0, {4}, {1});
  int rank;
  // Coordinates are brought into 0..3: 9 leaves 1, and -9, whose C++ remainder is -1, becomes 3
  // once 4 is added.
  for (auto [coordinate, expected] : {std::pair{-1, 3}, {9, 1}, {-9, 3}}) {
    const int at[] = {coordinate};
    ASSERT_EQ(cart_rank(c, at, &rank), 0);
    EXPECT_EQ(rank, expected) << coordinate;
  }
  int source, dest;
  // 2147483647 leaves 3 modulo 4, so task 0 gets 3 as its destination and 1 as its source.
  ASSERT_EQ(cart_shift(c, 0, 2147483647, &source, &dest), 0);
  EXPECT_EQ(dest, 2147483647 % 4);
  EXPECT_EQ(source, 4 - 2147483647 % 4);
}

TEST_F(Topologies, ConstructorsCheckTheGridAgainstTheGroup) {
  fake::start(6, 0);
  int c;
  const int periods[3] = {};
  struct Case {
    std::vector<int> dims;
    Err code;
    std::int64_t value;
  };
  // For a bad node count the value is the 64-bit product up to the entry that passes the group
  // size: 2 x 4 is 8 against 6 tasks, and in the last row the third entry is not multiplied in.
  const Case cases[] = {
      {{}, Err::bad_ndims, 0},
      {{2, 0}, Err::bad_dims, 0},
      {{2, 4}, Err::bad_node_count, 8},
      // 3 x 1431655766 wraps to 2 in 32 bits.
      {{3, 1431655766}, Err::bad_node_count, 4294967298},
      {{3, 1431655766, 3}, Err::bad_node_count, 4294967298},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(cart_create(MPI_COMM_WORLD_HANDLE, int(k.dims.size()), k.dims.data(), periods, 0, &c),
              int(k.code));
    EXPECT_EQ(fake::reported.back().value, k.value);
    int r;
    EXPECT_EQ(cart_map(MPI_COMM_WORLD_HANDLE, int(k.dims.size()), k.dims.data(), periods, &r),
              int(k.code));
  }
}

TEST_F(Topologies, TasksBeyondTheGridGetNoCommunicator) {
  const int c = grid(6, 5, {2, 2}, {0, 0});
  EXPECT_EQ(c, NULL_COMM);
  const int dims[] = {2, 2}, periods[] = {0, 0};
  int r;
  ASSERT_EQ(cart_map(MPI_COMM_WORLD_HANDLE, 2, dims, periods, &r), 0);
  EXPECT_EQ(r, -1);
}

TEST_F(Topologies, GraphsMustBeSymmetric) {
  fake::start(3, 1);
  int c;
  // index holds running totals: node 0 owns edges[0] and edges[1], node 1 owns edges[2], node 2
  // owns edges[3]. A link is stored from both its ends, so two links count as 4 edges.
  const int index[] = {2, 3, 4}, edges[] = {1, 2, 0, 0};
  ASSERT_EQ(graph_create(MPI_COMM_WORLD_HANDLE, 3, index, edges, 0, &c), 0);
  int count, neighbours[2], nnodes, nedges;
  ASSERT_EQ(graph_neighbors_count(c, 0, &count), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(graph_neighbors(c, 0, 2, neighbours), 0);
  EXPECT_THAT(neighbours, ElementsAre(1, 2));
  ASSERT_EQ(graphdims_get(c, &nnodes, &nedges), 0);
  EXPECT_EQ(nedges, 4);

  struct Case {
    std::vector<int> index, edges;
    Err code;
  };
  // In turn: node 2 names node 1, which does not name it back; the totals fall from 2 to 1; an
  // edge leads to node 3 where the nodes are 0 to 2.
  const Case cases[] = {
      {{2, 3, 4}, {1, 2, 0, 1}, Err::graph_not_symmetric},
      {{2, 1, 4}, {1, 2, 0, 0}, Err::decreasing_index},
      {{2, 3, 4}, {1, 3, 0, 0}, Err::edge_out_of_range},
  };
  for (const Case& k : cases)
    EXPECT_EQ(graph_create(MPI_COMM_WORLD_HANDLE, 3, k.index.data(), k.edges.data(), 0, &c),
              int(k.code));
  // index has three entries, so the count of 4 has to be refused before a fourth is read.
  EXPECT_EQ(graph_create(MPI_COMM_WORLD_HANDLE, 4, index, edges, 0, &c), int(Err::bad_node_count));

  // No nodes: nothing is read, every task gets no communicator and no record stays.
  const auto live = fake::live_counts();
  ASSERT_EQ(graph_create(MPI_COMM_WORLD_HANDLE, 0, nullptr, nullptr, 0, &c), 0);
  EXPECT_EQ(c, NULL_COMM);
  EXPECT_EQ(fake::live_counts(), live);
}

TEST_F(Topologies, CartSubKeepsTheChosenDimensions) {
  // Task 4 is at (1, 1). Dropping dimension 0 leaves its row of three tasks, which keeps the wrap
  // of dimension 1.
  const int c = grid(6, 4, {2, 3}, {0, 1});
  const int keep[] = {0, 1};
  int sub;
  ASSERT_EQ(cart_sub(c, keep, &sub), 0);
  int ndims, dims[1], periods[1], coords[1];
  ASSERT_EQ(cartdim_get(sub, &ndims), 0);
  EXPECT_EQ(ndims, 1);
  ASSERT_EQ(cart_get(sub, 1, dims, periods, coords), 0);
  EXPECT_EQ(dims[0], 3);
  EXPECT_EQ(periods[0], 1);
}

TEST_F(Topologies, FreeingATopologyCommunicatorLeavesNoRecords) {
  fake::start(6, 2);
  const auto live = fake::live_counts();
  for (int round = 0; round < 3000; ++round) {
    int c;
    const int dims[] = {2, 3}, periods[] = {1, 0};
    ASSERT_EQ(cart_create(MPI_COMM_WORLD_HANDLE, 2, dims, periods, 0, &c), 0);
    ASSERT_EQ(comm_free(&c), 0);
  }
  EXPECT_EQ(fake::live_counts(), live);
}

std::vector<int> walk(const std::vector<int>& index, const std::vector<int>& edges) {
  std::vector<int> map(index.size());
  _mpi_find_graph_map(int(index.size()), index.data(), edges.data(), map.data());
  return map;
}

TEST(GraphWalk, ARingStartsAtTheLastTiedCorner) {
  std::vector<int> index, edges;
  for (int i = 0; i < 8; ++i) {
    edges.push_back((i + 7) % 8);
    edges.push_back((i + 1) % 8);
    index.push_back(int(edges.size()));
  }
  // Each node has two neighbours, so the start rests on the tie alone: node 7 gets 0 and the
  // numbers rise down to node 0.
  EXPECT_THAT(walk(index, edges), ElementsAre(7, 6, 5, 4, 3, 2, 1, 0));
}

TEST(GraphWalk, PlacesEveryNodeOnce) {
  // A path 0-1-2, isolated nodes 3 and 5, an edge 4-6, a star around 7.
  const std::vector<std::vector<int>> lists = {{1}, {0, 2},     {1}, {},  {6}, {},
                                               {4}, {8, 9, 10}, {7}, {7}, {7}};
  std::vector<int> index, edges;
  for (const auto& l : lists) {
    edges.insert(edges.end(), l.begin(), l.end());
    index.push_back(int(edges.size()));
  }
  // Compared after sorting, the map has to be a permutation of 0..10, whatever order the walk
  // took. An isolated node repeats the total before it, so index begins 1, 3, 4, 4, 5, 5.
  std::vector<int> map = walk(index, edges);
  std::sort(map.begin(), map.end());
  std::vector<int> all(lists.size());
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(map, all);
}

}  // namespace
}  // namespace mpi
