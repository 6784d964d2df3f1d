/*
 * Runs several rounds of a sum over doubles among the tasks of one node and compares what each
 * task received. All tasks share one node memory and call the allreduce through their own view of
 * it. The results are stored by round and task, then examined after the job ends: against a serial
 * sum within a tolerance, and against task 0 exactly.
 */
#include "mpi/coll/shm/allreduce_shm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "tests/mpi/coll/fake_job.h"
#include "tests/mpi/coll/shm/node_memory.h"

namespace mpi::coll::shm {
namespace {

constexpr std::int64_t scratch = 2048;

struct Case {
  int tasks;
  int count;  // doubles: 256 fill the scratch buffer, more go by message and in several chunks
  bool in_place;
};

class NodeAllreduce : public ::testing::TestWithParam<Case> {};

// Every task ends with the same sum, bit for bit, from values whose sum depends on the order of
// the additions; back-to-back calls reuse the blocks.
TEST_P(NodeAllreduce, EveryTaskGetsTheSameSum) {
  const Case c = GetParam();
  const testing::NodeInOrder node{c.tasks, scratch};
  const fake::Layout doubles = fake::contiguous(8);
  constexpr int rounds = 4;
  // Sized in full beforehand, so each task writes only to its own slot and the outer vectors never
  // change while the job runs.
  std::vector<std::vector<std::vector<double>>> results(
      rounds, std::vector<std::vector<double>>(std::size_t(c.tasks)));
  std::atomic<int> wrong{0};
  fake::Job job;
  job.run(c.tasks, [&](int task) {
    for (int round = 0; round < rounds; ++round) {
      std::vector<double> mine(std::size_t(c.count)), result(std::size_t(c.count), -1.0);
      for (int k = 0; k < c.count; ++k) {
        // Odd tasks contribute values around 1e16, where neighbouring doubles are 2 apart, so
        // adding the small values rounds differently in different orders.
        mine[std::size_t(k)] = (task % 2 ? 1e16 : 1.0) * (task + k + round + 1) / 3.0;
      }
      if (c.in_place) result = mine;
      ccl_call_t d;
      d.tag = 10 + 3 * round;
      d.count = c.count;
      d.sslot = fake::slot(doubles, int(Basic::double_));
      d.op_fn = {dispatcher_of(Op::sum), 1, 1};
      d.sendbuf = c.in_place ? MPI_IN_PLACE_ADDR : mine.data();
      d.recvbuf = result.data();
      d.nnodes = 1;
      RootedNode view = node.rooted(task, 0);
      if (allreduce_shm_general(d, view, task) != 0) ++wrong;
      // The call moves the tag on by 2: round 0 goes from 10 to 12 and round 1 starts at 13, so
      // successive rounds do not share tags.
      if (d.tag != 10 + 3 * round + 2) ++wrong;
      results[std::size_t(round)][std::size_t(task)] = result;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  for (int round = 0; round < rounds; ++round) {
    const auto& all = results[std::size_t(round)];
    for (int k = 0; k < c.count; ++k) {
      double sum = 0;
      for (int t = 0; t < c.tasks; ++t) sum += (t % 2 ? 1e16 : 1.0) * (t + k + round + 1) / 3.0;
      // The serial order need not be the one used by the collective, hence the relative tolerance.
      // Between tasks no difference is allowed, so the bytes are compared.
      EXPECT_NEAR(all[0][std::size_t(k)], sum, std::abs(sum) * 1e-12);
    }
    for (int t = 1; t < c.tasks; ++t) {
      EXPECT_EQ(std::memcmp(all[std::size_t(t)].data(), all[0].data(), all[0].size() * 8), 0);
    }
  }
  EXPECT_EQ(fake::Job::leftover(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, NodeAllreduce,
                         ::testing::Values(Case{2, 1, false}, Case{3, 100, true},
                                           Case{5, 256, false}, Case{6, 257, true},
                                           Case{8, 3000, false}));

}  // namespace
}  // namespace mpi::coll::shm
