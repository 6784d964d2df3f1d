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
// those tasks in node order. The node-leader ranks follow the nodes in node order, whose tasks
// stand together in the communicator's node-ordered list: a node's tasks are a slice of it.
// The group keeps both lists with its node layout, so a call builds nothing.
class NodeTable {
 public:
  NodeTable() = default;
  explicit NodeTable(const group_rec& g)
      : nodes_(g.nnodes), order_(g.node_order), starts_(g.node_starts) {}
  int nodes() const { return nodes_; }
  int count(int c) const { return starts_[c + 1] - starts_[c]; }
  const std::int32_t* tasks(int c) const { return order_ + starts_[c]; }

 private:
  int nodes_ = 0;
  const std::int32_t* order_ = nullptr;
  const std::int32_t* starts_ = nullptr;  // nodes + 1 entries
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
