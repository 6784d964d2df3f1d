// The barrier through shared memory: the node barrier over the control blocks, joined across nodes
// either by a barrier of the node leaders on the node-leader communicator or, on uniform layouts
// with a barrier radix of 2 or more, by a multi-port exchange of empty messages among the first
// tasks of every node. Runs with the global lock released.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/shm/node_barrier.h"

namespace mpi::coll::shm {

// The exchange among nodes: `ports` tasks of every node send, up to `depth` messages in flight.
struct RadixShape {
  int ports = 0;  // 0: the node leaders' barrier
  int depth = 1;
};
// From the group's barrier radix and the node-aware settings.
RadixShape barrier_radix_shape(int radix, int node_ntasks);

// `junior`: the node-leader communicator, used by the tree form.
int barrier_shm_alg(ccl_call_t& d, const NodeBlocks& nb, int junior, RadixShape shape);

// Runs `_mpi_barrier` on the node-leader communicator with the call's tag word, taking the global
// lock once around it; 151 when the library was finalized meanwhile. A failure is fatal.
int node_leaders_barrier(int junior, std::int32_t tag);

}  // namespace mpi::coll::shm
