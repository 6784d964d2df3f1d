#include "mpi/core/handle_table.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <vector>

namespace mpi {

// This program links the tables alone, without the error reporting that stops a job.
[[noreturn]] void out_of_memory() { std::abort(); }

namespace {

constexpr auto group = handle_kind_t::group;

struct HandleTable : testing::Test {
  void SetUp() override {
    for (handle_table_t& t : db) t = {.rows = t.rows, .free_head = -1};
  }
};

TEST_F(HandleTable, GrowsByTheScheduleAndKeepsRowsInPlace) {
  std::vector<std::uint32_t> capacities;
  const int first = alloc_record(group, 1);
  std::byte* const rows = table(group).rows;
  header(group, first).internal = 77;
  for (int i = 1; i < 5200; ++i) {
    const std::uint32_t before = table(group).capacity;
    alloc_record(group, 1);
    if (table(group).capacity != before) capacities.push_back(table(group).capacity);
  }
  EXPECT_THAT(capacities,
              testing::ElementsAre(64, 128, 256, 512, 1024, 2048, 3072, 4096, 5120, 6144));
  EXPECT_EQ(table(group).rows, rows);
  EXPECT_EQ(header(group, first).internal, 77);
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
