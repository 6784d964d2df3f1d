/*
 * Tests how tasks hand data through one control block: a writer publishes under a tag, the others
 * wait for that tag, and a reset makes the block idle before the next one. Threads play the tasks
 * in the two tests with rounds; the last test plays both sides on one thread.
 */
#include "mpi/coll/shm/control_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "tests/mpi/coll/shm/node_memory.h"

namespace mpi::coll::shm {
namespace {

using testing::NodeMemory;

// One owner publishes a round's data in its scratch buffer; every reader must see that round's
// data and no other, and the owner reuses the block only once all have counted in.
TEST(ControlBlock, ReadersSeeEachPublicationWholeAndOnce) {
  constexpr int tasks = 5, rounds = 300, words = 512;
  NodeMemory m{1, 4096};
  m.segment().init_block(0);
  std::atomic<int> wrong{0};
  testing::on_tasks(tasks, [&](int i) {
    ControlBlock b{m.segment().block(0)};
    for (int r = 1; r <= rounds; ++r) {
      const std::uint32_t tag = published_tag(r);
      if (i == 0) {
        b.publish(tag, [&](shmcc_ctrl_t& c) {
          auto* data = reinterpret_cast<std::int32_t*>(c.scratch);
          // Rounds use separate value ranges, 512 to 1023 in round 1 and 1024 to 1535 in round 2,
          // so a word from another round can't pass the check.
          for (int k = 0; k < words; ++k) data[k] = r * words + k;
          store64(c.data_length, std::uint64_t(words) * 4);
        });
        // All four readers must count in first; an earlier reset and publish could change the data
        // while a reader still compares it.
        b.wait_counter(tasks - 1);
        b.reset();
      } else {
        EXPECT_EQ(b.take(tag), Mode::none);
        const auto* data = reinterpret_cast<const std::int32_t*>(b.scratch());
        if (load64(b.words().data_length) != std::uint64_t(words) * 4) ++wrong;
        for (int k = 0; k < words; ++k) {
          if (data[k] != r * words + k) ++wrong;
        }
        b.count_in();
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  const shmcc_ctrl_t& c = m.segment().block(0);
  EXPECT_EQ(c.tag, 0u);
  EXPECT_EQ(c.counter, 0u);
  EXPECT_EQ(c.export_handle, no_export);
}

TEST(ControlBlock, ClaimModeHandsTheBlockToExactlyOneTask) {
  constexpr int tasks = 6, rounds = 100;
  NodeMemory m{1, 2048};
  m.segment().init_block(0);
  std::atomic<int> claims{0}, locked_after_tag{0};
  for (int r = 1; r <= rounds; ++r) {
    const std::uint32_t tag = published_tag(r);
    claims = 0;
    testing::on_tasks(tasks, [&](int) {
      ControlBlock b{m.segment().block(0)};
      const ControlBlock::Claim c = b.claim_or_wait(tag);
      if (c.claimed) {
        ++claims;
        // The tag is stored before the unlock below, so a task that gets the lock next finds the
        // round already claimed.
        word(b.words().tag).store(tag, std::memory_order_release);
      } else if (c.locked) {
        ++locked_after_tag;
      }
      if (c.locked) b.unlock();
    });
    EXPECT_EQ(claims.load(), 1) << "round " << r;
    ControlBlock{m.segment().block(0)}.reset();
  }
  EXPECT_EQ(m.segment().block(0).lock, 0u);
}

TEST(ControlBlock, WaitReturnsAtOnceWhenTheTagIsThere) {
  NodeMemory m{1, 2048};
  m.segment().init_block(0);
  ControlBlock b{m.segment().block(0)};
  b.publish(published_tag(7), Mode::in_scratch, 40);
  EXPECT_EQ(b.take(published_tag(7)), Mode::in_scratch);
  EXPECT_EQ(load64(b.words().data_length), 40u);
  // With a single thread nobody else can count in, so this must come before the wait for a count
  // of one.
  b.mark_taken();
  b.wait_counter(1);
  b.reset();
  EXPECT_EQ(b.words().mode, 0u);
}

}  // namespace
}  // namespace mpi::coll::shm
