/*
 * Checks that a call's root can take its node's place in the node-leader group and that the swap
 * is fully undone afterwards. tweak_group edits the group and reports a position and a displaced
 * task, which restore_group needs to put things back.
 */
#include "mpi/coll/shm/node_leaders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace mpi::coll::shm {
namespace {

using ::testing::ElementsAre;

// Six tasks on three nodes (keys 0, 2, 4); the node-leader group holds tasks 0, 2 and 4.
struct Leaders {
  std::vector<std::int32_t> keys{0, 0, 2, 2, 4, 4};
  std::vector<std::int32_t> task_of{0, 2, 4};
  std::vector<std::int32_t> rank_of{0, -1, 1, -1, 2, -1};
  group_rec j{};
  Leaders() {
    // The group points into the vectors above, so edits made through it show up in them directly.
    j.size = 3;
    j.task_of = task_of.data();
    j.rank_of = rank_of.data();
  }
};

TEST(NodeLeaders, RootStandsInForItsNodesFirstTaskForOneCall) {
  Leaders l;
  // The displaced leader, the root and a bystander each make the same swap; only my_rank differs:
  // 1 to -1, -1 to 1, and -1 throughout.
  for (int own : {2, 3, 5}) {
    l.j.my_rank = l.rank_of[std::size_t(own)];
    int displaced = 0;
    const int pos = tweak_group(l.j, l.keys.data(), own, 3, &displaced);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(displaced, 2);
    EXPECT_THAT(l.task_of, ElementsAre(0, 3, 4));
    EXPECT_EQ(l.rank_of[3], 1);
    EXPECT_EQ(l.rank_of[2], -1);
    EXPECT_EQ(l.j.my_rank, own == 3 ? 1 : own == 2 ? -1 : -1);
    restore_group(l.j, own, pos, displaced);
    EXPECT_THAT(l.task_of, ElementsAre(0, 2, 4));
    EXPECT_THAT(l.rank_of, ElementsAre(0, -1, 1, -1, 2, -1));
    EXPECT_EQ(l.j.my_rank, own == 2 ? 1 : -1);
  }
}

TEST(NodeLeaders, ALeadingRootChangesNothing) {
  Leaders l;
  int displaced = 0;
  EXPECT_EQ(tweak_group(l.j, l.keys.data(), 4, 4, &displaced), 2);
  EXPECT_EQ(displaced, -1);
  restore_group(l.j, 4, 2, displaced);
  EXPECT_THAT(l.task_of, ElementsAre(0, 2, 4));
}

TEST(NodeLeaders, ARootOnANodeOutsideTheGroupIsNotFound) {
  Leaders l;
  // Task 5 now has key 9, which none of the group's tasks 0, 2 and 4 shares.
  l.keys = {0, 0, 2, 2, 4, 9};
  int displaced = 0;
  EXPECT_EQ(tweak_group(l.j, l.keys.data(), 0, 5, &displaced), -1);
  EXPECT_EQ(displaced, -1);
}

}  // namespace
}  // namespace mpi::coll::shm
