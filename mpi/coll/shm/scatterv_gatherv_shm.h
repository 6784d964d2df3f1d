// The scatterv and the gatherv through shared memory, one exchange run in either direction. The
// root and every other node's leader (its first task) exchange the node's offset table and then
// all that node's blocks in one message, described in place in the root's buffer by one merged
// layout; on each node the leader (the root on its own node) and each task exchange the task's
// block: through the task's scratch buffer when every block of the node fits one, else by
// message, with an on-node completion tree that keeps the leader's block published until every
// task is done. Runs with the global lock released.
#pragma once

#include <cstdint>
#include <vector>

#include "mpi/coll/call.h"
#include "mpi/coll/shm/node_barrier.h"
#include "mpi/coll/shm/node_leaders.h"

namespace mpi::coll::shm {

// For each rank of the node-leader communicator: how many of the call's tasks its node holds, and
// those tasks in node order.
class NodeTable {
 public:
  NodeTable() = default;
  NodeTable(int comm, int nodes);
  int nodes() const { return nodes_; }
  int count(int c) const { return rows_[std::size_t(c) * row_ints]; }
  const std::int32_t* tasks(int c) const { return &rows_[std::size_t(c) * row_ints + 1]; }

 private:
  static constexpr int row_ints = 129;  // a count and up to 128 tasks of a node
  int nodes_ = 0;
  std::vector<std::int32_t> rows_;
};

struct ScatterNode {
  NodeBlocks blocks;
  const std::int32_t* tasks = nullptr;  // node_slice
  NodeLeaderState state;
  NodeTable table;
};

// The node of `comm` for a call rooted at `root_task`, whose rank among the node leaders is
// `junior_root`. Read under the global lock; the communicator holds control blocks.
ScatterNode scatter_node(int comm, int root_task, int junior_root);

// 0, 117 (a block or table of another length than expected, reported), 151 or a transport error.
int scatterv_shm_alg(ccl_call_t& d, const ScatterNode& node);
int gatherv_shm_alg(ccl_call_t& d, const ScatterNode& node);
// Equal blocks: the node leaders form a split tree, each leader forwarding or collecting its
// whole subtree in one message (the root through one merged layout per child).
int scatter_shm_alg(ccl_call_t& d, const ScatterNode& node);
int gather_shm_alg(ccl_call_t& d, const ScatterNode& node);

}  // namespace mpi::coll::shm
