#include "mpi/coll/shm/port_tree.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace mpi::coll::shm {
namespace {

// Over many shapes: index 0 of every node but the root's has exactly one parent, a port of
// another node, which lists it among its children; no other task has a parent; and following the
// parents from any node reaches the root's node.
TEST(PortTree, EveryNodeIsReachedOnceFromTheRootsNode) {
  for (const auto& [R, N, T, frac] :
       std::vector<std::tuple<int, int, int, double>>{{2, 3, 2, 1.0 / 3},
                                                      {2, 9, 3, 1.0 / 3},
                                                      {3, 7, 4, 0.25},
                                                      {1, 5, 2, 0.5},
                                                      {4, 33, 4, 0.2},
                                                      {2, 16, 8, 0.9},
                                                      {3, 100, 3, 0.1}}) {
    const int n = N * T;
    std::vector<int> parent_of(std::size_t(n), -1), heard(std::size_t(n), 0);
    for (int pos = 0; pos < n; ++pos) {
      int children[max_port_children], nchildren = 0, parent = 0;
      getchildren_ma(pos, R, N, T, children, &nchildren, &parent, frac);
      if (pos % T != 0 || pos / T == 0) {
        EXPECT_EQ(parent, 0) << pos;
      } else {
        parent_of[std::size_t(pos)] = parent;
      }
      if (nchildren > 0) {
        EXPECT_LT(pos % T, R) << "only ports send";
      }
      for (int c = 0; c < nchildren; ++c) {
        ASSERT_GE(children[c], 0);
        ASSERT_LT(children[c], n);
        EXPECT_EQ(children[c] % T, 0);
        ++heard[std::size_t(children[c])];
      }
    }
    for (int node = 1; node < N; ++node) {
      const int pos = node * T;
      EXPECT_EQ(heard[std::size_t(pos)], 1) << "node " << node << " R " << R << " N " << N;
      int at = pos, steps = 0;
      while (at / T != 0 && steps++ < N) at = parent_of[std::size_t((at / T) * T)];
      EXPECT_EQ(at / T, 0) << "node " << node << " R " << R << " N " << N;
    }
  }
}

}  // namespace
}  // namespace mpi::coll::shm
