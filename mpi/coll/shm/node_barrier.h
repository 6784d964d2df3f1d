// The node barrier of the shared-memory collectives, over the barrier words of the node's control
// blocks. Node index i has the children 2i + 1 and 2i + 2 among the first `arrive_n` indexes:
// arrival climbs the tree (a task marks its word arrived once its children have), the release runs
// down it (a released task releases its children below `release_n`). The full barrier, the
// partial release and the reducing barrier are this one walk with different bounds and an action
// on the children's blocks.
#pragma once

#include <cstdint>

#include "mpi/coll/shm/segment.h"
#include "mpi/coll/shm/wait.h"

namespace mpi::coll::shm {

// The blocks of the communicator's tasks on this node, by node index.
struct NodeBlocks {
  const Segment* segment = nullptr;
  const std::int32_t* blocks = nullptr;
  std::int32_t index = 0;   // own node index; 0 is the node's first task
  std::int32_t ntasks = 1;  // the communicator's tasks on this node

  shmcc_ctrl_t& at(std::int32_t i) const { return segment->block(blocks[i]); }
  shmcc_ctrl_t& own() const { return at(index); }
};

// A barrier word is tested once a pass: it affords ten times the budget of other waits.
inline constexpr int barrier_wait_scale = 10;

struct Children {
  std::int32_t first = -1, second = -1;  // -1 when absent
  Children(std::int32_t i, std::int32_t n) {
    if (2 * i + 2 <= n) first = 2 * i + 1;
    if (2 * i + 3 <= n) second = 2 * i + 2;
  }
};

// `combine(child)` runs once per child after all children have arrived, the last child first, so
// that the order of a reduction never depends on which task came first. `at_top()` runs at index
// 0 once the whole tree has arrived, before anybody is released.
template <class Combine, class Top>
void node_tree_barrier(const NodeBlocks& nb, std::int32_t arrive_n, std::int32_t release_n,
                       Combine combine, Top at_top) {
  const Children arriving{nb.index, arrive_n};
  for (std::int32_t child : {arriving.second, arriving.first}) {
    if (child < 0) continue;
    std::int32_t& w = nb.at(child).barrier_word;
    wait_until([&] { return word(w).load(std::memory_order_acquire) == barrier_arrived; },
               barrier_wait_scale);
  }
  for (std::int32_t child : {arriving.second, arriving.first}) {
    if (child >= 0) combine(child);
  }
  std::int32_t& own = nb.own().barrier_word;
  if (nb.index != 0) {
    word(own).store(barrier_arrived, std::memory_order_release);
  } else {
    at_top();
  }
  wait_until([&] { return word(own).load(std::memory_order_acquire) == barrier_released; },
             barrier_wait_scale);
  const Children released{nb.index, release_n};
  for (std::int32_t child : {released.first, released.second}) {
    if (child >= 0)
      word(nb.at(child).barrier_word).store(barrier_released, std::memory_order_release);
  }
}
template <class Combine>
void node_tree_barrier(const NodeBlocks& nb, std::int32_t arrive_n, std::int32_t release_n,
                       Combine combine) {
  node_tree_barrier(nb, arrive_n, release_n, combine, [] {});
}

// Returns once every task of the node has entered it.
inline void _barrier_onnode(const NodeBlocks& nb) {
  if (nb.ntasks < 2) return;
  node_tree_barrier(nb, nb.ntasks, nb.ntasks, [](std::int32_t) {});
}

// Waits for the whole node but releases only the indexes below n; the others stay arrived until
// the next full barrier releases them.
inline void _barrier_onnode_firstn(const NodeBlocks& nb, std::int32_t n) {
  if (nb.ntasks < 2) return;
  node_tree_barrier(nb, nb.ntasks, n, [](std::int32_t) {});
}

// The reducing barrier: on its way up each task combines its children's scratch buffers into its
// own (`op(in, inout)` on the whole vector), so that index 0's scratch ends with the combination
// of indexes 0 .. reduce_n - 1. With `buf`, index 0 combines into buf instead and then copies it
// (`bytes` long) into its scratch buffer.
template <class Op>
void reduce_onnode_bin_pairwise(const NodeBlocks& nb, std::int32_t release_n, std::int32_t reduce_n,
                                Op op, std::byte* buf, std::int64_t bytes) {
  if (nb.ntasks < 2) return;
  std::byte* into = nb.index == 0 && buf != nullptr ? buf : nb.own().scratch;
  // The copy into the first block comes before the release: a released task may read it at once.
  node_tree_barrier(
      nb, reduce_n, release_n, [&](std::int32_t child) { op(nb.at(child).scratch, into); },
      [&] {
        if (into == buf && bytes > 0) std::memcpy(nb.own().scratch, buf, std::size_t(bytes));
      });
}

}  // namespace mpi::coll::shm
