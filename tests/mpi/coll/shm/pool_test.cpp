/*
 * Exercises the segment's pool of blocks, kept as a free list and a used list linked by block
 * index. A claim moves a chain from free to used, and the chain returns once every task sharing it
 * has released it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/mpi/coll/shm/node_memory.h"

namespace mpi::coll::shm {
namespace {

using ::testing::ElementsAre;
using testing::NodeMemory;

// Takes no lock, so call it only while no task is changing the lists; an empty list gives an empty
// vector.
std::vector<std::int32_t> list_from(const Segment& s, std::int32_t head) {
  std::vector<std::int32_t> out;
  for (std::int32_t b = head; b != end_of_list; b = s.next(b)) out.push_back(b);
  return out;
}

TEST(Pool, DefaultBufferHoldsTheDocumentedBlockCount) {
  EXPECT_EQ(Segment::blocks_for(65536), 4022);
  EXPECT_EQ(Segment::blocks_for(268434232), 1);
  // With eight more bytes of buffer, not even one block fits.
  EXPECT_EQ(Segment::blocks_for(268434240), 0);
}

TEST(Pool, ClaimsConsecutiveChainsAndRefusesWithoutChangingTheLists) {
  NodeMemory m{5, 2048};
  const Segment& s = m.segment();
  std::int32_t a[2], b[2], c[3];
  ASSERT_TRUE(s.claim(2, a));
  ASSERT_TRUE(s.claim(2, b));
  EXPECT_THAT(a, ElementsAre(0, 1));
  EXPECT_THAT(b, ElementsAre(2, 3));
  EXPECT_THAT(list_from(s, s.header().used_head), ElementsAre(2, 3, 0, 1));
  // One block is free and three are asked for, so the claim fails as a whole instead of handing
  // out a part.
  EXPECT_FALSE(s.claim(3, c));
  EXPECT_THAT(list_from(s, s.header().free_head), ElementsAre(4));
  EXPECT_THAT(list_from(s, s.header().used_head), ElementsAre(2, 3, 0, 1));

  ASSERT_TRUE(s.give_back(0, 1));  // a chain in the middle of the used list
  EXPECT_THAT(list_from(s, s.header().used_head), ElementsAre(2, 3));
  EXPECT_THAT(list_from(s, s.header().free_head), ElementsAre(0, 1, 4));
  EXPECT_FALSE(s.give_back(0, 1));  // no longer there
}

TEST(Pool, TheLastTaskOfTheNodeReturnsTheChain) {
  NodeMemory m{4, 2048};
  const Segment& s = m.segment();
  std::int32_t chain[3];
  ASSERT_TRUE(s.claim(3, chain));
  for (std::int32_t b : chain) s.init_block(b);
  ASSERT_TRUE(s.release(chain, 3, 1));
  ASSERT_TRUE(s.release(chain, 3, 0));
  // Two of the three tasks have released, so the chain is still in use and block 3 alone is free.
  EXPECT_THAT(list_from(s, s.header().free_head), ElementsAre(3));
  ASSERT_TRUE(s.release(chain, 3, 2));
  EXPECT_THAT(list_from(s, s.header().free_head), ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(s.header().used_head, end_of_list);
}

TEST(Pool, ConcurrentReleasesReturnEveryChainOnce) {
  constexpr int tasks = 6;
  NodeMemory m{2 * tasks, 2048};
  const Segment& s = m.segment();
  std::int32_t first[tasks], second[tasks];
  ASSERT_TRUE(s.claim(tasks, first));
  ASSERT_TRUE(s.claim(tasks, second));
  for (int i = 0; i < tasks; ++i) s.init_block(first[i]), s.init_block(second[i]);
  testing::on_tasks(tasks, [&](int i) {
    EXPECT_TRUE(s.release(second, tasks, i));
    EXPECT_TRUE(s.release(first, tasks, i));
  });
  EXPECT_EQ(s.header().used_head, end_of_list);
  // The order depends on which chain finished first, so only the count is checked: 2 * 6 = 12.
  EXPECT_EQ(list_from(s, s.header().free_head).size(), std::size_t(2 * tasks));
}

TEST(Pool, InitialisedBlockIsIdle) {
  NodeMemory m{1, 2048};
  const Segment& s = m.segment();
  // The anonymous mapping starts zero-filled, so the block is dirtied first; otherwise the zero
  // checks would pass even if init_block wrote nothing.
  std::memset(&s.block(0), 0x5a, sizeof(shmcc_ctrl_t));
  s.init_block(0);
  const shmcc_ctrl_t& c = s.block(0);
  EXPECT_EQ(c.tag, 0u);
  EXPECT_EQ(c.counter, 0u);
  EXPECT_EQ(c.export_handle, no_export);
  EXPECT_EQ(c.barrier_word, barrier_released);
  EXPECT_EQ(c.waiter_ids[2 * waiter_slots - 1], 0u);
}

}  // namespace
}  // namespace mpi::coll::shm
