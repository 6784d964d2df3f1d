#include "mpi/core/handle_table.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace mpi {

// This program links the tables alone, without the error reporting that stops a job.
[[noreturn]] void out_of_memory() { std::abort(); }

namespace {

constexpr auto group = handle_kind_t::group;

struct HandleTable : testing::Test {
  void SetUp() override { reset_handle_tables(); }
};

// A reader that looks rows up by handle while the table grows, as a thread without the global
// lock may, finds each where it was first handed out, with what was written there.
TEST_F(HandleTable, GrowsByTheScheduleAndKeepsRowsInPlace) {
  std::vector<std::uint32_t> capacities;
  std::vector<rec_header_t*> placed;
  std::atomic<int> published{0};
  std::atomic<bool> moved{false};
  std::thread reader([&] {
    while (published.load(std::memory_order_acquire) < 5200)
      for (int i = 0, n = published.load(std::memory_order_acquire); i < n; i += 97)
        if (header(group, i).internal != 1000 + i) moved = true;
  });
  for (int i = 0; i < 5200; ++i) {
    const std::uint32_t before = table(group).capacity;
    const int h = alloc_record(group, 1);
    ASSERT_EQ(h, i);
    header(group, h).internal = 1000 + h;
    placed.push_back(&header(group, h));
    published.store(i + 1, std::memory_order_release);
    if (table(group).capacity != before) capacities.push_back(table(group).capacity);
  }
  reader.join();
  EXPECT_THAT(capacities,
              testing::ElementsAre(32, 64, 128, 256, 512, 1024, 2048, 3072, 4096, 5120, 6144));
  for (int i = 0; i < 5200; ++i) ASSERT_EQ(&header(group, i), placed[std::size_t(i)]) << i;
  EXPECT_FALSE(moved);
  EXPECT_EQ(table(group).live, 5200u);
}

TEST_F(HandleTable, TheRowFreedLastIsHandedOutFirst) {
  const int a = alloc_record(group, 1), b = alloc_record(group, 1);
  _dealloc_record(group, a);
  _dealloc_record(group, b);
  EXPECT_EQ(header(group, b).user, freed_mark);
  EXPECT_FALSE(valid_handle(group, a));
  EXPECT_EQ(alloc_record(group, 0), b);
  EXPECT_EQ(header(group, b).internal, 1);
  EXPECT_EQ(alloc_record(group, 1), a);
  EXPECT_EQ(table(group).live, 2u);
}

TEST_F(HandleTable, ReleaseLeavesPredefinedRowsAlone) {
  int predef = alloc_record(group, 1);
  mark_predefined();
  int h = predef;
  _release(group, &h);
  EXPECT_EQ(h, -1);
  EXPECT_TRUE(valid_handle(group, predef));
  int negative = -5;
  _release(group, &negative);
  EXPECT_EQ(negative, -1);
}

// A record holding another: destroying the holder drops its reference, which destroys the held
// row unless the application still has a handle to it.
int held_by[8];
void release_held(int index) { drop_ref(group, held_by[index]); }

TEST_F(HandleTable, DestructionCascadesThroughHeldReferences) {
  release_contents[static_cast<int>(group)] = release_held;
  int inner = alloc_record(group, 1);
  int outer = alloc_record(group, 1);
  held_by[outer] = inner;
  held_by[inner] = -1;
  take_ref(group, inner);

  int user_inner = inner;
  _try_to_free(group, outer);  // still held by the application: nothing happens
  EXPECT_TRUE(valid_handle(group, outer));
  _release(group, &user_inner);
  EXPECT_TRUE(header(group, inner).internal == 1 && header(group, inner).user == 0);
  int user_outer = outer;
  _release(group, &user_outer);
  EXPECT_EQ(header(group, outer).user, freed_mark);
  EXPECT_EQ(header(group, inner).user, freed_mark);
  EXPECT_EQ(table(group).live, 0u);
  release_contents[static_cast<int>(group)] = nullptr;
}

}  // namespace
}  // namespace mpi
