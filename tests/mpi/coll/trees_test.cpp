/*
 * Checks the rank arithmetic behind tree and pairwise collectives, which needs no messages and no
 * running job. Small shapes are compared with worked values, then sweeps over many task counts
 * check that what one task computes agrees with what its parent, children or partner compute.
 */
#include "mpi/coll/trees.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace mpi::coll {
namespace {

struct Tree {
  std::vector<int> children, sizes;
  // -7 is a mark no call should produce: a root has no parent, so it must still be there after
  // getchildren.
  int parent = -7;
};

Tree split(int rel, int n, double f) {
  Tree t;
  int kids[max_tree_children], sizes[max_tree_children + 1], nk = 0;
  getchildren(rel, n, kids, sizes, &nk, &t.parent, f);
  t.children.assign(kids, kids + nk);
  t.sizes.assign(sizes, sizes + nk + 1);
  return t;
}

TEST(SplitTree, Shapes) {
  EXPECT_EQ(split(0, 8, 0.5).children, (std::vector<int>{4, 2, 1}));
  EXPECT_EQ(split(0, 8, 0.5).sizes, (std::vector<int>{4, 2, 1, 0}));
  // Child 6 heads tasks 6 to 9 (4), child 3 heads 3 to 5 (3) and child 1 heads 1 and 2 (2); with
  // the root that makes 10.
  EXPECT_EQ(split(0, 10, 0.6).children, (std::vector<int>{6, 3, 1}));
  EXPECT_EQ(split(0, 10, 0.6).sizes, (std::vector<int>{4, 3, 2, 0}));
  EXPECT_EQ(split(0, 5, 1.0).children, (std::vector<int>{4, 3, 2, 1}));
  const Tree alone = split(0, 1, 0.6);
  EXPECT_TRUE(alone.children.empty());
  EXPECT_EQ(alone.parent, -7);
}

TEST(SplitTree, EveryTaskHasOneParentAndSizesAddUp) {
  for (double f : {0.5, 0.6, 1.0}) {
    for (int n = 1; n <= 33; ++n) {
      std::vector<int> parent_of(n, -1);
      for (int rel = 0; rel < n; ++rel) {
        const Tree t = split(rel, n, f);
        // Starts at 1 for the task itself; adding the children's subtrees must give the last entry
        // of `sizes`.
        int below = 1;
        for (std::size_t j = 0; j < t.children.size(); ++j) {
          parent_of[t.children[j]] = rel;
          below += t.sizes[j];
        }
        // A parent always precedes its children, so its entry is already known.
        if (rel != 0) {
          EXPECT_EQ(below, t.sizes.back()) << n << " " << rel;
          EXPECT_EQ(t.parent, parent_of[rel]) << n << " " << rel;
        }
      }
      for (int rel = 1; rel < n; ++rel) EXPECT_GE(parent_of[rel], 0) << n << " " << rel;
    }
  }
}

TEST(FanOut, GroupsOfEight) {
  int kids[32], nk = 0, count = -1, parent = -1;
  getchildren2(0, 8, 20, kids, &nk, &count, &parent);
  // Tasks 1 to 19 fall into groups 1-8, 9-16 and 17-19, and the root's children are the first of
  // each.
  EXPECT_EQ(std::vector<int>(kids, kids + nk), (std::vector<int>{1, 9, 17}));
  getchildren2(17, 8, 20, kids, &nk, &count, &parent);
  EXPECT_EQ(std::vector<int>(kids, kids + nk), (std::vector<int>{18, 19}));
  EXPECT_EQ(count, 3);
  getchildren2(19, 8, 20, kids, &nk, &count, &parent);
  EXPECT_EQ(nk, 0);
  EXPECT_EQ(parent, 17);
  EXPECT_EQ(count, 2);
}

TEST(Match, EveryPairMeetsOnce) {
  EXPECT_EQ(_mpi_match(0, 0, 4), 3);
  EXPECT_EQ(_mpi_match(0, 1, 4), 2);
  for (int n = 2; n <= 12; ++n) {
    // With an odd count one task sits out each round (a negative partner), which costs one more
    // round.
    const int rounds = n % 2 ? n : n - 1;
    std::set<std::pair<int, int>> met;
    for (int k = 0; k < rounds; ++k) {
      for (int me = 0; me < n; ++me) {
        const int p = _mpi_match(k, me, n);
        if (p < 0) continue;
        EXPECT_EQ(_mpi_match(k, p, n), me);
        EXPECT_NE(p, me);
        met.insert({me, p});
      }
    }
    // Each pair goes in from both ends, hence n * (n - 1) and not half of it.
    EXPECT_EQ(met.size(), static_cast<std::size_t>(n * (n - 1)));
  }
}

TEST(BitFunctions, Values) {
  EXPECT_EQ(bchildren(0, 5, 2), 4);
  EXPECT_EQ(bchildren(0, 5, 3), -1);
  EXPECT_EQ(bchildren(1, 5, 1), 5);
  // 6 is binary 110; clearing its highest set bit leaves 2.
  EXPECT_EQ(bparent(6), 2);
  EXPECT_EQ(bsubtree(12), 2);
  EXPECT_EQ(bsubtree(0), -1);
  EXPECT_EQ(bnum1s(5, 7, 3), 5);
  EXPECT_EQ(bcycle(1, 3, 1), 4);
  EXPECT_EQ(optsize(100, 2, 8, 1e-5, 1e-9), 100);
  EXPECT_GE(optsize(100, 8, 1 << 30, 1e-5, 1e-9), 1);
}

}  // namespace
}  // namespace mpi::coll
