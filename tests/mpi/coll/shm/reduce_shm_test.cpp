#include "mpi/coll/shm/reduce_shm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "mpi/coll/cost_model.h"
#include "tests/mpi/coll/fake_job.h"
#include "tests/mpi/coll/shm/node_memory.h"

namespace mpi::coll::shm {
namespace {

constexpr std::int64_t scratch = 2048;

struct Case {
  int tasks;
  int root;
  int count;
  bool blocks;  // false: the communicator got no control blocks and the tree runs on messages
  bool in_place;
  int alg = 0;  // MP_S_REDUCE_ALG: 1 the tree even for long vectors, 2 the chunks, 3 the area
};

class NodeReduce : public ::testing::TestWithParam<Case> {};

// The root gets the sum of every task's vector; every block is free again afterwards.
TEST_P(NodeReduce, RootGetsTheSum) {
  const Case c = GetParam();
  const testing::NodeInOrder node{c.tasks, scratch};
  const fake::Layout ints = fake::contiguous(4);
  std::vector<int> want(std::size_t(c.count));
  for (int k = 0; k < c.count; ++k) {
    for (int t = 0; t < c.tasks; ++t) want[std::size_t(k)] += t * 1000 + k;
  }
  std::atomic<int> wrong{0};
  fake::Job job;
  const int alg = settings.reduce_alg;
  settings.reduce_alg = c.alg;
  job.run(c.tasks, [&](int task) {
    for (int round = 0; round < 3; ++round) {
      std::vector<int> mine(std::size_t(c.count)), result(std::size_t(c.count), -1);
      for (int k = 0; k < c.count; ++k) mine[std::size_t(k)] = task * 1000 + k;
      const bool in_place = c.in_place && task == c.root;
      if (in_place) result = mine;
      ccl_call_t d;
      d.tag = 10 + 3 * round;
      d.count = c.count;
      d.sslot = fake::slot(ints, int(Basic::int_));
      d.op_fn = {dispatcher_of(Op::sum), 1, 1};
      d.sendbuf = in_place ? MPI_IN_PLACE_ADDR : mine.data();
      d.recvbuf = result.data();
      d.nnodes = 1;
      RootedNode view = node.rooted(task, c.root, c.blocks);
      const int tag = d.tag;
      if (reduce_shm_alg(d, view) != 0) ++wrong;
      if (c.tasks > 1 && d.tag != tag + 1) ++wrong;
      if (task == c.root && result != want) ++wrong;
    }
  });
  settings.reduce_alg = alg;
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(fake::Job::leftover(), 0u);
  for (int i = 0; i < c.tasks; ++i) {
    EXPECT_EQ(node.segment().block(i).tag, 0u);
    EXPECT_EQ(node.segment().block(i).barrier_word, barrier_released);
  }
}

// 512 ints fill the scratch buffer exactly and climb the tree; 513 go in chunks of 512 through all
// the node's buffers: the second chunk holds one element, which only the last task's segment
// covers. Fewer than 8 elements a task leave every segment but the last empty.
INSTANTIATE_TEST_SUITE_P(
    Shapes, NodeReduce,
    ::testing::Values(Case{1, 0, 10, true, false}, Case{1, 0, 10, true, true},
                      Case{2, 1, 1, true, false}, Case{5, 0, 100, true, false},
                      Case{5, 3, 512, true, false}, Case{6, 4, 513, true, true},
                      Case{2, 1, 513, true, false}, Case{7, 2, 2000, true, false},
                      Case{4, 1, 0, true, false}, Case{5, 3, 300, false, false},
                      Case{3, 0, 700, false, true}, Case{4, 2, 1500, false, false},
                      Case{3, 1, 20, true, false, 2}, Case{9, 0, 40, true, false, 2},
                      Case{6, 4, 1000, true, true, 1}, Case{5, 2, 700, true, false, 3},
                      Case{9, 5, 600, true, true, 3}, Case{4, 3, 900, false, false, 3},
                      Case{5, 1, 900, true, false, -1}));

// Doubles through blocks that are only 4-byte aligned (every other block of the segment), and
// vectors of 0 elements with null buffers: the sums are exact, so any order gives the same bits.
TEST(NodeReduceDoubles, ScratchAlignmentAndEmptyVectors) {
  constexpr int tasks = 6;
  const testing::NodeInOrder node{tasks, scratch};
  const fake::Layout doubles = fake::contiguous(8);
  std::atomic<int> wrong{0};
  fake::Job job;
  job.run(tasks, [&](int task) {
    for (const int count : {0, 1, 255, 256}) {
      const std::size_t n = static_cast<std::size_t>(count);
      std::vector<double> mine(n), result(n, -1.0);
      for (int k = 0; k < count; ++k) mine[std::size_t(k)] = task * 0.5 + k;
      ccl_call_t d;
      d.tag = 10 + 3 * count;
      d.count = count;
      d.sslot = fake::slot(doubles, int(Basic::double_));
      d.op_fn = {dispatcher_of(Op::sum), 1, 1};
      d.sendbuf = count > 0 ? mine.data() : nullptr;
      d.recvbuf = count > 0 && task == 1 ? result.data() : nullptr;
      d.nnodes = 1;
      RootedNode view = node.rooted(task, 1);
      if (reduce_shm_alg(d, view) != 0) ++wrong;
      if (task != 1) continue;
      for (int k = 0; k < count; ++k) {
        if (result[std::size_t(k)] != 7.5 + tasks * k) ++wrong;
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(fake::Job::leftover(), 0u);
}

}  // namespace
}  // namespace mpi::coll::shm
