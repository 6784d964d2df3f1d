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

// The fake job's transfers, counted by path; the light-weight path is the fake's own send and
// receive, offered when `light` is set.
Transport plain;
bool light = false;
std::atomic<int> standard_sends{0}, light_sends{0}, light_recvs{0};

int counted_send(const void* buf, std::int64_t count, const Layout* layout, int task, int tag,
                 int context, Handle* handle, SendMode mode, Completion done, std::uint64_t a1,
                 std::uint64_t a2) {
  ++standard_sends;
  return plain.send(buf, count, layout, task, tag, context, handle, mode, done, a1, a2);
}
int send_lw(const void* buf, std::int64_t bytes, int task, int tag, int context) {
  ++light_sends;
  return plain.send(buf, bytes, plain.byte, task, tag, context, nullptr, SendMode::standard,
                    nullptr, 0, 0);
}
int recv_lw(void* buf, std::int64_t count, const Layout* layout, int task, int tag, int context,
            TransferStatus* status) {
  ++light_recvs;
  return plain.recv(buf, count, layout, task, tag, context, nullptr, status, nullptr, 0, 0);
}

void count_transfers(bool light_weight) {
  plain = ports.transport;
  light = light_weight;
  standard_sends = light_sends = light_recvs = 0;
  ports.transport.send = counted_send;
  ports.transport.light_weight = [] { return light; };
  ports.transport.send_lw = send_lw;
  ports.transport.recv_lw = recv_lw;
}

class RadixBarrier : public ::testing::TestWithParam<Case> {};

// Nobody leaves a round before every task of every node has entered it, no message is left over,
// and every barrier word is idle afterwards; the messages take the light-weight path when the
// transport offers it, else the standard one.
void holds_every_task(const Case& c, bool light_weight) {
  Nodes nodes{c.nodes, c.tasks};
  const int all = c.nodes * c.tasks;
  constexpr int rounds = 40;
  std::vector<std::atomic<int>> entered(rounds);
  std::atomic<int> early{0}, failed{0};
  fake::Job job;
  count_transfers(light_weight);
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
  EXPECT_GT(light_weight ? light_sends.load() : standard_sends.load(), 0);
  EXPECT_EQ(light_weight ? standard_sends.load() : light_sends.load(), 0);
  EXPECT_EQ(light_recvs.load(), light_weight ? light_sends.load() : 0);
  for (const auto& m : nodes.memory) {
    for (int i = 0; i < c.tasks; ++i)
      EXPECT_EQ(m->segment().block(i).barrier_word, barrier_released);
  }
}

TEST_P(RadixBarrier, HoldsEveryTaskUntilAllHaveArrived) {
  for (bool light_weight : {false, true}) holds_every_task(GetParam(), light_weight);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RadixBarrier,
                         ::testing::Values(Case{5, 2, 2, 1}, Case{5, 3, 2, 1}, Case{3, 3, 2, 1},
                                           Case{7, 4, 3, 1}, Case{6, 2, 2, 2}, Case{9, 3, 3, 3},
                                           Case{4, 2, 2, 1}, Case{2, 5, 2, 1}));

}  // namespace
}  // namespace mpi::coll::shm
