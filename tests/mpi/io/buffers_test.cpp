#include <gmock/gmock.h>

#include "mpi/io/agent/buffer_pool.h"
#include "mpi/io/buffer_size.h"

namespace mpi {
namespace {

constexpr std::int32_t MiB = 1048576;

TEST(BufferSize, IsAWholeNumberOfBlocksWithinTheTable) {
  struct Case {
    std::int64_t requested, block;
    std::int32_t size;
  };
  for (const Case& c :
       {Case{-4, 65536, 262144}, Case{100000, 65536, 131072}, Case{131072, 65536, 131072},
        Case{0, 4096, 4096}, Case{1, 4096, 4096}, Case{std::int64_t(256) * MiB, 4096, 128 * MiB},
        Case{std::int64_t(3072) * MiB, 4096, 128 * MiB}, Case{-100000, 65536, 128 * MiB},
        Case{128 * MiB - 1, 4096, 128 * MiB}, Case{5000, 3000, 6000},
        Case{-1, std::int64_t(256) * MiB, 256 * MiB}}) {
    EXPECT_EQ(effective_buffer_size(c.requested, c.block), c.size)
        << c.requested << " in blocks of " << c.block;
  }
  EXPECT_EQ(clamp_buffer_request(std::int64_t(3072) * MiB), 128 * MiB);
  EXPECT_EQ(clamp_buffer_request(-16), -16);
}

class BufferPool : public ::testing::Test {
 protected:
  void SetUp() override { empty_buffer_pool(); }
  void TearDown() override { empty_buffer_pool(); }
  // A buffer of `size` bytes returned to the pool by a file of that size.
  static void pool(std::int32_t size) {
    buffer_slot s;
    _assign_buffer(size, &s);
    s.size = size;
    _return_buffer(size, &s);
  }
  static std::vector<std::int32_t> sizes() {
    std::int32_t out[buffer_pool_size];
    pooled_sizes(out);
    return {out, out + buffer_pool_size};
  }
};

TEST_F(BufferPool, LendsTheSmallestBufferThatFits) {
  for (std::int32_t s : {1 * MiB, 4 * MiB, 3 * MiB}) count_buffer_user(s, 1);
  // Fresh buffers of each size, all out at once, then back.
  buffer_slot a, b, c;
  _assign_buffer(1 * MiB, &a);
  _assign_buffer(4 * MiB, &b);
  _assign_buffer(3 * MiB, &c);
  _return_buffer(1 * MiB, &a);
  _return_buffer(4 * MiB, &b);
  _return_buffer(3 * MiB, &c);
  EXPECT_EQ(a.data, nullptr);
  buffer_slot lent;
  _assign_buffer(2 * MiB, &lent);
  EXPECT_EQ(lent.size, 3 * MiB);
  EXPECT_THAT(sizes(), ::testing::UnorderedElementsAre(1 * MiB, 4 * MiB, 0, 0));
  _return_buffer(3 * MiB, &lent);
}

TEST_F(BufferPool, FreesBuffersNobodyUsesAndRetiresOldOnes) {
  pool(2 * MiB);  // no open file of that size: freed, not pooled
  EXPECT_THAT(sizes(), ::testing::Each(0));

  count_buffer_user(1 * MiB, 1);
  count_buffer_user(8 * MiB, 1);
  pool(1 * MiB);  // pooled first, so that the 1 MiB requests below do not take the 8 MiB one
  pool(8 * MiB);
  for (int i = 0; i < buffer_retire_age - 1; ++i) pool(1 * MiB);
  EXPECT_THAT(sizes(), ::testing::Contains(8 * MiB));
  pool(1 * MiB);  // the tenth return since the 8 MiB one: retired
  EXPECT_THAT(sizes(), ::testing::Not(::testing::Contains(8 * MiB)));

  // The last file of a size closes: its pooled buffers go at once.
  count_buffer_user(1 * MiB, -1);
  EXPECT_THAT(sizes(), ::testing::Each(0));

  // Sizes beyond the table's last row stay in it.
  count_buffer_user(128 * MiB, 1);
  pool(128 * MiB);
  EXPECT_THAT(sizes(), ::testing::Contains(128 * MiB));
}

}  // namespace
}  // namespace mpi
