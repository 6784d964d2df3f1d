/*
 * Checks how process groups are built, combined, compared, translated, cut down by rank lists or
 * ranges, and freed. Each test starts from empty handle tables and a job of eight tasks seen from
 * task 5. It makes groups from lists of world tasks, runs an operation on their handles and reads
 * the result back from the group's row in rank order. Failing calls are judged by the returned
 * code and often also by the value recorded in fake::reported.
 */
#include "mpi/comm/group.h"

#include <gmock/gmock.h>

#include <array>
#include <vector>

#include "fake_core.h"
#include "mpi/core/error_table.h"

namespace mpi {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

struct Groups : testing::Test {
  // The reset empties the handle tables, so the predefined groups can only be built after it, and
  // they must exist before they are marked.
  void SetUp() override {
    fake::reset(job_tasks, 5);
    make_predefined_groups();
    mark_predefined();
  }

  static constexpr int job_tasks = 8;

  // A group of the given world tasks, held by the application.
  static int make(std::vector<std::int32_t> tasks) {
    int g;
    _make_group(tasks, &g, 1);
    return g;
  }
  // Copies the members out, index being rank, so the result does not depend on the row staying
  // alive.
  static std::vector<int> tasks(int g) {
    return {group(g).task_of, group(g).task_of + group(g).size};
  }
};

TEST_F(Groups, RecordTheirRanksBothWays) {
  const int g = make({7, 5, 2});
  EXPECT_EQ(group(g).size, 3);
  // Rounded up: 3 members do not fit in 2 to the power 1, so the value is 2.
  EXPECT_EQ(group(g).log2size, 2);
  EXPECT_EQ(group(g).my_rank, 1);
  // The reverse table is indexed by world task and spans the whole job, not the group's size;
  // tasks outside the group hold -1.
  EXPECT_THAT(std::vector<int>(group(g).rank_of, group(g).rank_of + job_tasks),
              ElementsAre(-1, -1, 2, -1, -1, 1, -1, 0));
  EXPECT_EQ(group(EMPTY_GROUP).size, 0);
  EXPECT_EQ(group(SELF_GROUP).my_rank, 0);
  EXPECT_EQ(group(WORLD_GROUP).my_rank, 5);
}

TEST_F(Groups, SetOperationsKeepTheFirstGroupsOrder) {
  const int a = make({3, 1, 4, 0}), b = make({4, 6, 3});
  int u, i, d;
  ASSERT_EQ(group_union(a, b, &u), 0);
  ASSERT_EQ(group_intersection(a, b, &i), 0);
  ASSERT_EQ(group_difference(a, b, &d), 0);
  // The union is all of a, then what b adds: 4 and 3 are already present, so only 6 is appended.
  // The intersection gives 3, 4 although b lists 4 first.
  EXPECT_THAT(tasks(u), ElementsAre(3, 1, 4, 0, 6));
  EXPECT_THAT(tasks(i), ElementsAre(3, 4));
  EXPECT_THAT(tasks(d), ElementsAre(1, 0));

  const int reordered = make({0, 4, 1, 3});
  ASSERT_EQ(group_union(a, reordered, &u), 0);
  EXPECT_THAT(tasks(u), ElementsAre(3, 1, 4, 0));

  int empty;
  // A result with no members must be the predefined handle itself, not a new row of size 0.
  ASSERT_EQ(group_intersection(a, make({7}), &empty), 0);
  EXPECT_EQ(empty, EMPTY_GROUP);
}

TEST_F(Groups, CompareByContentsAndOrder) {
  const int a = make({3, 1, 4});
  int result;
  // Identity goes by contents, so a second group with the same list counts as ident. The last two
  // cases differ in size and in one member.
  const std::pair<int, Comparison> cases[] = {
      {a, Comparison::ident},
      {make({3, 1, 4}), Comparison::ident},
      {make({4, 3, 1}), Comparison::similar},
      {make({3, 1}), Comparison::unequal},
      {make({3, 1, 5}), Comparison::unequal},
  };
  for (auto [other, expected] : cases) {
    ASSERT_EQ(group_compare(a, other, &result), 0);
    EXPECT_EQ(result, int(expected)) << other;
  }
  ASSERT_EQ(group_compare(EMPTY_GROUP, EMPTY_GROUP, &result), 0);
  EXPECT_EQ(result, int(Comparison::ident));
}

TEST_F(Groups, TranslateRanks) {
  const int a = make({3, 1, 4}), b = make({4, 3});
  int out[4] = {9, 9, 9, 9};
  const int in[] = {0, 1, PROC_NULL_RANK, 2};
  // Rank 0 of a is task 3, which is rank 1 in b; rank 1 is task 1, which b lacks; the null rank
  // passes through unchanged; rank 2 is task 4, rank 0 in b.
  ASSERT_EQ(group_translate_ranks(a, 4, in, b, out), 0);
  EXPECT_THAT(out, ElementsAre(1, UNDEFINED_RANK, PROC_NULL_RANK, 0));

  const int bad[] = {0, 3};
  EXPECT_EQ(group_translate_ranks(a, 2, bad, b, out), int(Err::rank_out_of_range));
  EXPECT_EQ(fake::reported.back().value, 3);
  EXPECT_EQ(group_translate_ranks(a, -1, in, b, out), int(Err::bad_rank_count));
}

TEST_F(Groups, InclAndExcl) {
  const int g = make({7, 6, 5, 4, 3});
  const int ranks[] = {4, 0, 2};
  int ng;
  // Inclusion follows the order of the list (ranks 4, 0, 2 are tasks 3, 7, 5), while exclusion
  // keeps the group's own order for what is left.
  ASSERT_EQ(group_incl(g, 3, ranks, &ng), 0);
  EXPECT_THAT(tasks(ng), ElementsAre(3, 7, 5));
  ASSERT_EQ(group_excl(g, 3, ranks, &ng), 0);
  EXPECT_THAT(tasks(ng), ElementsAre(6, 4));
  ASSERT_EQ(group_incl(g, 0, ranks, &ng), 0);
  EXPECT_EQ(ng, EMPTY_GROUP);
}

TEST_F(Groups, RankListErrors) {
  const int g = make({7, 6, 5, 4});
  const int twice[] = {1, 2, 1}, outside[] = {0, 4};
  // A marker that the failing calls below must leave alone.
  int ng = 77;
  struct Case {
    int n;
    const int* ranks;
    Err code;
    std::int64_t value;
  };
  // A null list is refused even with a count of 0, while a count of 5 is refused because the group
  // has 4 members. For a bad rank the value is the rank itself, not its position in the list.
  const Case cases[] = {
      {-1, twice, Err::bad_rank_count, -1},    {5, twice, Err::bad_rank_count, 5},
      {0, nullptr, Err::missing_rank_list, 0}, {3, twice, Err::duplicate_rank, 1},
      {2, outside, Err::rank_out_of_range, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(group_incl(g, c.n, c.ranks, &ng), int(c.code)) << c.n;
    EXPECT_EQ(fake::reported.back().value, c.value);
    EXPECT_EQ(group_excl(g, c.n, c.ranks, &ng), int(c.code));
  }
  EXPECT_EQ(ng, 77);
  EXPECT_EQ(group_incl(99, 0, twice, &ng), int(Err::bad_group));
}

TEST_F(Groups, Ranges) {
  const int g = make({0, 1, 2, 3, 4, 5, 6, 7});
  int ng;
  // A triple is first, last, stride, with last included when the stride lands on it.
  const int down[][3] = {{5, 1, -2}};
  ASSERT_EQ(group_range_incl(g, 1, down, &ng), 0);
  EXPECT_THAT(tasks(ng), ElementsAre(5, 3, 1));
  // The first triple names 0, 3 and 6 and the second names 7 alone, which leaves 1, 2, 4 and 5.
  const int two[][3] = {{0, 6, 3}, {7, 7, 5}};
  ASSERT_EQ(group_range_excl(g, 2, two, &ng), 0);
  EXPECT_THAT(tasks(ng), ElementsAre(1, 2, 4, 5));
  ASSERT_EQ(group_range_incl(g, 0, two, &ng), 0);
  EXPECT_EQ(ng, EMPTY_GROUP);

  struct Case {
    std::vector<std::array<int, 3>> ranges;
    Err code;
    std::int64_t value;
  };
  // The reported value depends on the error: the stride for a wrong direction, the rank for a
  // duplicate or one out of range. The last case names 8 + 1 = 9 ranks in a group of 8, and the
  // count error wins over the duplicate 0.
  const Case cases[] = {
      {{{1, 5, -2}}, Err::range_wrong_direction, -2},
      {{{5, 1, 2}}, Err::range_wrong_direction, 2},
      {{{0, 3, 1}, {2, 2, 1}}, Err::duplicate_rank, 2},
      {{{0, 3, 0}}, Err::zero_range_stride, 0},
      {{{8, 9, 1}}, Err::rank_out_of_range, 8},
      {{{0, 9, 1}}, Err::rank_out_of_range, 9},
      {{{0, 7, 1}, {0, 0, 1}}, Err::bad_rank_count, 9},
  };
  for (const Case& c : cases) {
    // Lays the triples end to end, as the call takes an array of int[3]; the vector has to outlive
    // the call.
    std::vector<int> flat;
    for (auto r : c.ranges) flat.insert(flat.end(), r.begin(), r.end());
    const auto* triples = reinterpret_cast<const int(*)[3]>(flat.data());
    EXPECT_EQ(group_range_incl(g, int(c.ranges.size()), triples, &ng), int(c.code))
        << c.ranges[0][0] << " " << c.ranges[0][1] << " " << c.ranges[0][2];
    EXPECT_EQ(fake::reported.back().value, c.value);
  }
  EXPECT_EQ(group_range_incl(g, -1, down, &ng), int(Err::negative_range_count));

  // A stride that would carry a 32-bit rank past its last one names the first rank alone.
  const int huge[][3] = {{7, 2147483647, 2147483647}, {1, 0, -2147483647 - 1}};
  // The first triple's limit lies far outside the group and is still accepted, because only ranks
  // the stride reaches count.
  ASSERT_EQ(group_range_incl(g, 2, huge, &ng), 0);
  EXPECT_THAT(tasks(ng), ElementsAre(7, 1));
}

TEST_F(Groups, FreeingAPredefinedGroupOnlyClearsTheHandle) {
  int g = WORLD_GROUP;
  ASSERT_EQ(group_free(&g), 0);
  EXPECT_EQ(g, -1);
  EXPECT_EQ(group(WORLD_GROUP).header.user, 1);
  // Taken before the new group is made, so making and freeing it must cancel out.
  const std::uint32_t live = table(handle_kind_t::group).live;
  g = make({1, 2});
  ASSERT_EQ(group_free(&g), 0);
  EXPECT_EQ(table(handle_kind_t::group).live, live);
  g = 1234;
  EXPECT_EQ(group_free(&g), int(Err::bad_group));
}

}  // namespace
}  // namespace mpi
