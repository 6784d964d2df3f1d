// The broadcast through shared memory: the node leaders broadcast among themselves on the
// node-leader communicator, then each leader streams the message through its scratch buffer to the
// other tasks of its node in eight chunk slots, a node barrier every eighth chunk letting it reuse
// the slots; small messages on uniform layouts take a multi-port tree among the nodes instead.
// Runs with the global lock released.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/shm/node_barrier.h"
#include "mpi/coll/shm/node_leaders.h"

namespace mpi::coll::shm {

// The leaders' part: `_mpi_bcast` on `junior` rooted at `junior_root`, with the call's tag word,
// taking the global lock once around it; 151 when the library was finalized meanwhile. A failure
// is fatal.
int node_leaders_bcast(const ccl_call_t& d, int junior, int junior_root);

// `leads`: this task is the node's leader for the call (the root, or the first task of a node
// without it); `leader_index` the node index of the leader's block. `junior` is used only when
// the communicator spans several nodes.
int bcast_shm_chunked(ccl_call_t& d, const NodeBlocks& nb, bool leads, int leader_index, int junior,
                      int junior_root);

// Small messages on uniform layouts of three or more nodes: the first tasks of every node send to
// other nodes' first tasks along the multi-port tree, reading the data from their leader's
// scratch buffer. Needs node-ordered positions of the call's ranks (`node_pos`, `node_order`).
int bcast_shm_ma(ccl_call_t& d, const NodeBlocks& nb, int leader_index);

// The form for the call: multi-port for at most 2048 bytes when the group's second radix is 2 or
// more, else chunked.
int bcast_shm_alg(ccl_call_t& d, const NodeBlocks& nb, bool leads, int leader_index, int junior,
                  int junior_root);

}  // namespace mpi::coll::shm
