// The reduce through shared memory: the tasks of each node combine their vectors up the node's
// split tree through their scratch buffers into the node's leader (the root on the root's node),
// and the leaders reduce across nodes on the node-leader communicator. Without control blocks the
// same tree runs over messages. Every caller passes a predefined commutative operator and a dense
// datatype. Runs with the global lock released.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/shm/node_barrier.h"
#include "mpi/coll/shm/node_leaders.h"

namespace mpi::coll::shm {

// The node as a rooted call sees it: its blocks (none without control blocks), its tasks by node
// index, and the call's node-leader state.
struct RootedNode {
  NodeBlocks blocks;
  const std::int32_t* tasks = nullptr;  // node_slice
  NodeLeaderState state;
  int junior = -1;
  bool has_blocks() const { return blocks.blocks != nullptr; }
};

// The node of `comm` for a call rooted at `root_task`, whose rank among the node leaders is
// `junior_root`. Read under the global lock.
RootedNode rooted_node(int comm, int root_task, int junior_root);

// Whether a reduction may run through shared memory: a predefined commutative operator on a dense
// datatype whose vector fits one scratch buffer, the scratch-buffer switch on, and a node layout
// with a node-leader communicator.
bool reduction_through_shm(const ccl_call_t& d, bool scratch_buffers);

// Leaves the total in `recvbuf` of the root; advances the descriptor's tag word by one. Returns 0
// or 151; any other failure ends the job.
int reduce_shm_alg(ccl_call_t& d, const RootedNode& node);

}  // namespace mpi::coll::shm
