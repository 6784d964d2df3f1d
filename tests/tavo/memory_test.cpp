#include "tavo/memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavo/errors.h"

namespace [[gnu::visibility("hidden")]] tavo {
namespace {

std::vector<int> fatal_codes;
int record_fatal(int, int code) {
  fatal_codes.push_back(code);
  return 0;
}

class EarlyArrivalHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    fatal_codes.clear();
    set_error_function(record_fatal);
  }
  void TearDown() override {
    close_tavo_mm();
    set_error_function(nullptr);
  }
};

TEST_F(EarlyArrivalHeap, SizesItsClassesByTheEagerLimit) {
  struct Case {
    std::int64_t eager, memory;
    std::int64_t max_size;
    int max_bucket, flex_count, top_blocks;
  };
  for (const Case& c : {Case{32768, 0x4000000, 32768, 10, 5, 50}, Case{64, 51200, 64, 1, 1, 50},
                        Case{1000, 51200, 1024, 5, 5, 48}}) {
    ASSERT_EQ(init_mpi_mm(c.eager, c.memory, 0x100000), 0);
    const MemoryView v = memory_view();
    EXPECT_EQ(v.max_size, c.max_size) << c.eager;
    EXPECT_EQ(v.max_bucket, c.max_bucket) << c.eager;
    EXPECT_EQ(v.flex_count, c.flex_count) << c.eager;
    EXPECT_EQ(v.top_blocks, c.top_blocks) << c.eager;
    close_tavo_mm();
  }
  // Five quick classes of 32 blocks (66048 bytes) do not leave room in the 116736 bytes of the
  // heap for all 49 top blocks that 51200 bytes of 1024-byte blocks make: the set-up cuts the 48
  // that fit instead of failing.
  EXPECT_TRUE(fatal_codes.empty());
}

TEST_F(EarlyArrivalHeap, AnExactTopSizeTakesATopBlock) {
  ASSERT_EQ(init_mpi_mm(32768, 0x4000000, 0x100000), 0);
  EXPECT_EQ(size_class(32768), 10);
  EXPECT_EQ(size_class(1), 1);
  EXPECT_EQ(size_class(48), 1);
  EXPECT_EQ(size_class(49), 2);
}

TEST_F(EarlyArrivalHeap, SplitBuddiesMergeBackInEitherOrder) {
  ASSERT_EQ(init_mpi_mm(32768, 4 * 32768, 0x100000), 0);
  const int tops = memory_view().top_blocks;
  ASSERT_GE(tops, 2);
  for (bool reverse : {false, true}) {
    // Past the quick classes: two 4 KiB buddies split from one top block.
    void* a = fast_alloc(3000);
    void* b = fast_alloc(3000);
    ASSERT_NE(a, b);
    fast_free(reverse ? b : a, 3000);
    fast_free(reverse ? a : b, 3000);
    // Merged: every top block is whole again, and one request more goes to the system.
    std::vector<void*> whole;
    for (int i = 0; i < tops; ++i) whole.push_back(fast_alloc(32768));
    EXPECT_EQ(memory_view().mem_inuse, 0);
    whole.push_back(fast_alloc(32768));
    EXPECT_GT(memory_view().mem_inuse, 0);
    for (void* p : whole) fast_free(p, 32768);
  }
}

TEST_F(EarlyArrivalHeap, OverflowComesFromTheSystemAndIsCounted) {
  ASSERT_EQ(init_mpi_mm(1024, 51200, 0x100000), 0);
  std::vector<void*> blocks;
  while (memory_view().mem_inuse == 0) blocks.push_back(fast_alloc(1024));
  const std::int64_t mark = memory_view().mem_hwmark;
  EXPECT_GT(mark, 0);
  for (void* p : blocks) fast_free(p, 1024);
  EXPECT_EQ(memory_view().mem_inuse, 0);
  EXPECT_EQ(memory_view().mem_hwmark, mark);
}

TEST_F(EarlyArrivalHeap, QuickBlocksComeBackLastInFirstOut) {
  ASSERT_EQ(init_mpi_mm(32768, 0x4000000, 0x100000), 0);
  void* a = fast_alloc(100);
  fast_free(a, 100);
  EXPECT_EQ(fast_alloc(100), a);
}

TEST_F(EarlyArrivalHeap, ARequestAboveTheTopSizeIsFatal) {
  ASSERT_EQ(init_mpi_mm(1024, 51200, 0x100000), 0);
  void* p = fast_alloc(4096);
  EXPECT_EQ(fatal_codes, std::vector<int>{rc(Err::internal)});
  fast_free(p, 4096);
}

TEST_F(EarlyArrivalHeap, PoolsRecycleTheirObjects) {
  ASSERT_EQ(init_mpi_mm(1024, 51200, 0x100000), 0);
  mao_pool_t* pool = MAO_init("test", 40, 1, 3);
  void* a = MAO_malloc(pool);
  void* b = MAO_malloc(pool);
  void* c = MAO_malloc(pool);
  void* d = MAO_malloc(pool);  // a refill
  EXPECT_NE(d, nullptr);
  MAO_free(pool, b);
  EXPECT_EQ(MAO_malloc(pool), b);
  (void)a;
  (void)c;
}

// The table of system chunks is full long before memory is: the report says that this is the
// limit and which setting raises it, and the refill that found no room hands out nothing.
TEST_F(EarlyArrivalHeap, AFullChunkTableNamesTheEnvelopeSetting) {
  ASSERT_EQ(init_mpi_mm(1024, 51200, 0x100000), 0);
  mao_pool_t* pool = MAO_init("chunks", fixed_chunk, 0, 1);  // each refill takes a chunk
  testing::internal::CaptureStderr();
  void* last = nullptr;
  for (int i = 0; i < max_mallocs && fatal_codes.empty(); ++i) last = MAO_malloc(pool);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fatal_codes, std::vector<int>{rc(Err::no_memory)});
  EXPECT_EQ(last, nullptr);
  EXPECT_THAT(err, testing::HasSubstr("Envelope memory at its limit  the envelope memory, 1048576 "
                                      "bytes (MP_MSG_ENVELOPE_BUF), may grow by 98 chunks of "
                                      "1048576 bytes"));
}

}  // namespace
}  // namespace gnu::visibility("hidden")]]tavo
