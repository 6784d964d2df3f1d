#include "mpi/comm/node_layout.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_core.h"
#include "mpi/coll/cost_model.h"
#include "mpi/comm/comm.h"
#include "mpi/comm/context_id.h"
#include "mpi/comm/services.h"
#include "mpi/comm/topology.h"

namespace mpi {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

std::vector<int> ints(const std::int32_t* p, int n) { return {p, p + n}; }

// A job whose world layout comes from these node keys: the launcher tells this task its node's
// tasks in MP_COMMON_TASKS ("count:id:id..."), and the allgather returns every task's key.
void lay_out_world(int task, std::vector<std::int32_t> keys) {
  fake::start(int(keys.size()), task);
  std::string ids;
  int count = 0;
  for (int t = 0; t < int(keys.size()); ++t)
    if (keys[t] == keys[task]) ids += ":" + std::to_string(t), ++count;
  setenv("MP_COMMON_TASKS", (std::to_string(count) + ids).c_str(), 1);
  fake::scripted_allgathers.push_back(keys);
  ASSERT_EQ(_mpi_gen_permlist(), 0);
}

TEST(NodeLayout, EveryTaskAloneNeedsNoPermutation) {
  lay_out_world(1, {0, 1, 2, 3});
  const group_rec& w = group(WORLD_GROUP);
  EXPECT_EQ(w.max_tpn, 1);
  EXPECT_EQ(w.nnodes, 4);
  EXPECT_EQ(_use_permutated_list, 0);
}

TEST(NodeLayout, TwoTasksOnOneOfSevenNodes) {
  lay_out_world(4, {0, 1, 2, 3, 4, 4, 6, 7});
  const group_rec& w = group(WORLD_GROUP);
  EXPECT_EQ(w.max_tpn, 2);
  EXPECT_EQ(w.nnodes, 7);
  EXPECT_EQ(w.uniform, 0);
  EXPECT_EQ(w.node_ntasks, 2);
  EXPECT_EQ(w.node_index, 0);
  EXPECT_EQ(_use_permutated_list, 1);
}

TEST(NodeLayout, UniformNodesGetTreeRadices) {
  lay_out_world(5, {0, 0, 2, 2, 4, 4, 6, 6});
  const group_rec& w = group(WORLD_GROUP);
  EXPECT_THAT(ints(w.node_order, 8), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
  EXPECT_EQ(w.uniform, 1);
  EXPECT_EQ(w.nnodes, 4);
  EXPECT_EQ(w.my_node, 2);
  EXPECT_EQ(w.node_index, 1);
  const coll::Radices r = coll::highradix(4, 2, coll::settings.radix_weights);
  EXPECT_THAT(w.radix, ElementsAre(r.barrier, r.bcast, r.exact));

  lay_out_world(0, {0, 0, 0, 3, 3, 3});
  EXPECT_THAT(group(WORLD_GROUP).radix, ElementsAre(1, 1, 1));
}

TEST(NodeLayout, ASubgroupInheritsTheWorldOrder) {
  lay_out_world(5, {0, 0, 2, 2, 4, 4});
  int g;
  const std::int32_t tasks[] = {5, 1, 4};
  _make_group(tasks, &g, 1);
  ASSERT_EQ(_mpi_gen_subpermlist(g), 0);
  const group_rec& s = group(g);
  EXPECT_THAT(ints(s.node_order, 3), ElementsAre(1, 4, 5));
  EXPECT_THAT(ints(s.node_pos, 3), ElementsAre(2, 0, 1));
  EXPECT_EQ(s.node_slice - s.node_order, 1);
  EXPECT_EQ(s.node_ntasks, 2);
  EXPECT_EQ(s.node_index, 1);
  EXPECT_EQ(s.my_node, 1);
  EXPECT_EQ(s.nnodes, 2);
  EXPECT_EQ(s.uniform, 0);
}

TEST(NodeLayout, ReorderedTopologiesArePermutations) {
  // Every task of a 3 x 2-node job, each computing the whole walk, takes a distinct rank.
  std::vector<int> ranks;
  for (int task = 0; task < 6; ++task) {
    lay_out_world(task, {0, 0, 2, 2, 4, 4});
    const int dims[] = {3, 2}, periods[] = {1, 0};
    int r;
    ASSERT_EQ(_mpi_cart_map(MPI_COMM_WORLD_HANDLE, 2, dims, periods, &r), 0);
    ranks.push_back(r);
  }
  EXPECT_THAT(ranks, testing::UnorderedElementsAre(0, 1, 2, 3, 4, 5));
}

// The broadcast of a new communicator's global id follows the group's node layout, so every
// member must have it by then, whether its group is fresh or used before.
TEST(NodeLayout, ANewCommunicatorsGroupIsLaidOutBeforeItsFirstBroadcast) {
  lay_out_world(2, {0, 0, 2, 2});
  int g, c;
  const int ranks[] = {3, 2, 1, 0};
  ASSERT_EQ(group_incl(WORLD_GROUP, 4, ranks, &g), 0);
  ASSERT_EQ(group(g).node_order, nullptr);
  ASSERT_EQ(comm_create(MPI_COMM_WORLD_HANDLE, g, &c), 0);
  EXPECT_TRUE(fake::bcast_saw_layout);
  EXPECT_THAT(ints(group(g).node_order, 4), ElementsAre(0, 1, 2, 3));
}

// With shared-memory collectives on, a communicator with two tasks on a node has a node-leader
// communicator over the first task of each node, sharing its id; the id goes back once.
TEST(NodeLeaders, ShareTheParentsIdAndNeverGiveItBack) {
  lay_out_world(3, {0, 0, 2, 2, 2, 5});
  _mpi_shm_cc = 1;
  int c;
  ASSERT_EQ(_mpi_comm_dup(MPI_COMM_WORLD_HANDLE, &c, 1), 0);
  _mpi_shm_cc = 0;
  const int junior = comm(c).junior;
  ASSERT_NE(junior, -1);
  EXPECT_EQ(comm(junior).context_id, comm(c).context_id);
  EXPECT_EQ(comm(junior).mutex, nullptr);
  const group_rec& leaders = local_group(junior);
  EXPECT_THAT(ints(leaders.task_of, leaders.size), ElementsAre(0, 2, 5));
  EXPECT_EQ(leaders.my_rank, -1);

  const int id = comm(c).context_id;
  const auto live = table(handle_kind_t::comm).live;
  _release(handle_kind_t::comm, &c);
  EXPECT_EQ(table(handle_kind_t::comm).live, live - 2);
  EXPECT_EQ(_context_list[id / 32] >> (id % 32) & 1u, 1u);

  // Destroying a node-leader communicator alone (as a failed shared-memory set-up does) leaves
  // its parent's id taken.
  ASSERT_EQ(_mpi_comm_dup(MPI_COMM_WORLD_HANDLE, &c, 1), 0);
  _make_junior_comm(c);
  const int taken = comm(c).context_id;
  drop_ref(handle_kind_t::comm, comm(c).junior);
  comm(c).junior = -1;
  EXPECT_EQ(_context_list[taken / 32] >> (taken % 32) & 1u, 0u);
}

}  // namespace
}  // namespace mpi
