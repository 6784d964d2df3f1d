#include "mpi/coll/shm/bcast_shm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/mpi/coll/buffers.h"
#include "tests/mpi/coll/fake_job.h"
#include "tests/mpi/coll/shm/node_memory.h"

namespace mpi::coll::shm {
namespace {

constexpr std::int64_t scratch = 2048;  // chunks of 256 bytes
constexpr int tasks = 4;

struct Case {
  const char* name;
  Layout layout;
  std::int64_t count;
  int root;
};

class ChunkedBcast : public ::testing::TestWithParam<Case> {};

// Every task ends with the root's data, whatever the type's holes; what lies in the holes is
// untouched; and the blocks are free again afterwards, ready for the next call.
TEST_P(ChunkedBcast, EveryTaskGetsTheRootsData) {
  const Case& c = GetParam();
  const testing::NodeInOrder node{tasks, scratch};
  const std::int64_t ints = c.count * c.layout.size() / 4;
  const std::int64_t bytes = std::max<std::int64_t>(fake::span(c.layout, 0, c.count), 1);
  std::atomic<int> wrong{0};
  fake::Job job;
  job.run(tasks, [&](int task) {
    for (int round = 0; round < 3; ++round) {
      fake::Buffer buf{bytes};
      const std::vector<int> want = fake::values(c.root, round, ints);
      if (task == c.root) fake::put(buf.at(0), c.count, c.layout, want);
      ccl_call_t d;
      d.tag = 10 + 3 * round;
      d.count = std::int32_t(c.count);
      d.sslot = fake::slot(c.layout);
      d.sendbuf = buf.at(0);
      d.nnodes = 1;
      if (bcast_shm_chunked(d, node.blocks(task), task == c.root, c.root, -1, -1) != 0) ++wrong;
      if (fake::get(buf.at(0), c.count, c.layout) != want) ++wrong;
      // The byte after the first run is a hole when the element has several runs.
      const auto& runs = c.layout.runs;
      if (c.count > 0 && runs.size() > 1 &&
          buf.bytes[std::size_t(runs[0].first + runs[0].second)] != std::byte{0xee}) {
        ++wrong;
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 0; i < tasks; ++i) {
    EXPECT_EQ(node.segment().block(i).tag, 0u);
    EXPECT_EQ(node.segment().block(i).barrier_word, barrier_released);
  }
}

// Sizes on both sides of one chunk, of the eight slots and of a slot reused after a barrier.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkedBcast,
                         ::testing::Values(Case{"empty", fake::contiguous(4), 0, 0},
                                           Case{"one_int", fake::contiguous(4), 1, 0},
                                           Case{"one_chunk", fake::contiguous(4), 64, 1},
                                           Case{"all_slots", fake::contiguous(4), 512, 3},
                                           Case{"slot_reused", fake::contiguous(4), 513, 2},
                                           Case{"many_rounds", fake::contiguous(4), 5000, 1},
                                           Case{"holes", fake::vector(2, 1, 2, 4), 700, 2},
                                           Case{"zero_extent",
                                                fake::resized(fake::contiguous(4), 0), 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mpi::coll::shm
