#include "mpi/coll/shm/node_barrier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "tests/mpi/coll/shm/node_memory.h"

namespace mpi::coll::shm {
namespace {

using testing::NodeMemory;

struct Node {
  explicit Node(int tasks) : memory(tasks, 2048), chain(std::size_t(tasks)) {
    for (int i = 0; i < tasks; ++i) {
      chain[std::size_t(i)] = i;
      memory.segment().init_block(i);
    }
  }
  NodeBlocks view(int index) const {
    return NodeBlocks{&memory.segment(), chain.data(), index, std::int32_t(chain.size())};
  }
  void expect_all_released() const {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(memory.segment().block(chain[i]).barrier_word, barrier_released) << i;
    }
  }
  NodeMemory memory;
  std::vector<std::int32_t> chain;
};

// No task leaves round r before every task has entered it.
TEST(NodeBarrier, NobodyLeavesBeforeEveryoneArrives) {
  for (int tasks : {1, 2, 3, 5, 8}) {
    Node node{tasks};
    constexpr int rounds = 200;
    std::vector<std::atomic<int>> entered(rounds);
    std::atomic<int> early{0};
    testing::on_tasks(tasks, [&](int i) {
      for (int r = 0; r < rounds; ++r) {
        ++entered[std::size_t(r)];
        _barrier_onnode(node.view(i));
        if (entered[std::size_t(r)].load() != tasks) ++early;
      }
    });
    EXPECT_EQ(early.load(), 0) << tasks << " tasks";
    node.expect_all_released();
  }
}

// The ports (the first n) pass the partial barrier once the whole node has arrived; the others
// arrive once, with a full barrier, and stay there until the ports' closing full barrier.
TEST(NodeBarrier, PartialReleaseHoldsTheRestUntilTheFullBarrier) {
  constexpr int tasks = 7, ports = 3, rounds = 100;
  Node node{tasks};
  std::vector<std::atomic<int>> entered(rounds);
  std::atomic<int> phase{-1}, wrong{0};
  testing::on_tasks(tasks, [&](int i) {
    for (int r = 0; r < rounds; ++r) {
      ++entered[std::size_t(r)];
      if (i < ports) {
        _barrier_onnode_firstn(node.view(i), ports);
        if (entered[std::size_t(r)].load() != tasks) ++wrong;
        if (i == 0) phase.store(r);
        _barrier_onnode_firstn(node.view(i), ports);  // the ports may meet again meanwhile
        _barrier_onnode(node.view(i));
      } else {
        _barrier_onnode(node.view(i));
        if (phase.load() != r) ++wrong;  // released before index 0 finished the ports' part
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  node.expect_all_released();
}

// Serial model of the reducing tree: index i's result is its own value combined with its
// children's results, the last child first.
double model(const std::vector<double>& x, int i, int n,
             const std::function<double(double, double)>& op) {
  double acc = x[std::size_t(i)];
  const Children c{i, n};
  for (int child : {c.second, c.first}) {
    if (child >= 0) acc = op(model(x, child, n, op), acc);
  }
  return acc;
}

// Values chosen so that the sum depends on the order of the additions: the result must be the
// model's bit for bit, whatever the order in which tasks arrive.
TEST(NodeBarrier, ReducingBarrierCombinesInAFixedOrder) {
  const auto add = [](double in, double inout) { return in + inout; };
  for (int tasks : {2, 3, 6, 9}) {
    for (bool into_buffer : {false, true}) {
      Node node{tasks};
      std::vector<double> x(static_cast<std::size_t>(tasks));
      for (int i = 0; i < tasks; ++i) x[std::size_t(i)] = (i % 2 ? 1e16 : 1.0) * (i + 1) / 3.0;
      const double want = model(x, 0, tasks, add);
      for (int round = 0; round < 50; ++round) {
        double buf = x[0];
        testing::on_tasks(tasks, [&](int i) {
          std::mt19937 delay(unsigned(round * 31 + i));
          if (delay() % 3 == 0) std::this_thread::yield();
          NodeBlocks nb = node.view(i);
          std::memcpy(nb.own().scratch, &x[std::size_t(i)], sizeof(double));
          const auto op = [](const std::byte* in, std::byte* inout) {
            double a, b;
            std::memcpy(&a, in, sizeof a);
            std::memcpy(&b, inout, sizeof b);
            b = a + b;
            std::memcpy(inout, &b, sizeof b);
          };
          reduce_onnode_bin_pairwise(
              nb, tasks, tasks, op,
              i == 0 && into_buffer ? reinterpret_cast<std::byte*>(&buf) : nullptr, sizeof(double));
        });
        double got;
        std::memcpy(&got, node.view(0).own().scratch, sizeof got);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << tasks << " tasks, round " << round;
        if (into_buffer) {
          EXPECT_EQ(std::memcmp(&buf, &want, sizeof buf), 0);
        }
      }
      node.expect_all_released();
    }
  }
}

}  // namespace
}  // namespace mpi::coll::shm
