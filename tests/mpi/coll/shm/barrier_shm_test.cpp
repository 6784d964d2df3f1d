#include "mpi/coll/shm/barrier_shm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <vector>

#include "tests/mpi/coll/fake_job.h"
#include "tests/mpi/coll/shm/node_memory.h"

namespace mpi::coll::shm {
namespace {

// N nodes of T tasks, each node with its own segment; tasks are numbered in node order.
struct Nodes {
  Nodes(int n, int t) : nnodes(n), per_node(t), order(std::size_t(n * t)), chain(std::size_t(t)) {
    std::iota(order.begin(), order.end(), 0);
    std::iota(chain.begin(), chain.end(), 0);
    for (int k = 0; k < n; ++k) {
      memory.push_back(std::make_unique<testing::NodeMemory>(t, 2048));
      for (int i = 0; i < t; ++i) memory.back()->segment().init_block(i);
    }
  }
  NodeBlocks view(int task) const {
    return NodeBlocks{&memory[std::size_t(task / per_node)]->segment(), chain.data(),
                      task % per_node, per_node};
  }
  ccl_call_t call(int task, int tag) const {
    ccl_call_t d;
    d.tag = tag;
    d.context_id = 5;
    d.comm = 0;
    d.rank = task;
    d.size = nnodes * per_node;
    d.nnodes = nnodes;
    d.node_order = order.data();
    d.node_pos = order.data();
    return d;
  }
  int nnodes, per_node;
  std::vector<std::int32_t> order, chain;
  std::vector<std::unique_ptr<testing::NodeMemory>> memory;
};

struct Case {
  int nodes, tasks, ports, depth;
};

class RadixBarrier : public ::testing::TestWithParam<Case> {};

// Nobody leaves a round before every task of every node has entered it, no message is left over,
// and every barrier word is idle afterwards.
TEST_P(RadixBarrier, HoldsEveryTaskUntilAllHaveArrived) {
  const Case c = GetParam();
  Nodes nodes{c.nodes, c.tasks};
  const int all = c.nodes * c.tasks;
  constexpr int rounds = 40;
  std::vector<std::atomic<int>> entered(rounds);
  std::atomic<int> early{0}, failed{0};
  fake::Job job;
  job.run(all, [&](int task) {
    for (int r = 0; r < rounds; ++r) {
      ++entered[std::size_t(r)];
      ccl_call_t d = nodes.call(task, 10 + 3 * r);
      if (barrier_shm_alg(d, nodes.view(task), -1, RadixShape{c.ports, c.depth}) != 0) ++failed;
      if (entered[std::size_t(r)].load() != all) ++early;
    }
  });
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(early.load(), 0);
  EXPECT_EQ(fake::Job::leftover(), 0u);
  for (const auto& m : nodes.memory) {
    for (int i = 0; i < c.tasks; ++i)
      EXPECT_EQ(m->segment().block(i).barrier_word, barrier_released);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RadixBarrier,
                         ::testing::Values(Case{5, 2, 2, 1}, Case{5, 3, 2, 1}, Case{3, 3, 2, 1},
                                           Case{7, 4, 3, 1}, Case{6, 2, 2, 2}, Case{9, 3, 3, 3},
                                           Case{4, 2, 2, 1}, Case{2, 5, 2, 1}));

}  // namespace
}  // namespace mpi::coll::shm
