// The all-to-all with node staging. The tasks of a node first trade their blocks through their
// scratch buffers, so that each task holds everything its node sends to its counterparts (the
// tasks with its node index) on every node; the counterparts then run the log-step exchange over
// the nodes with whole node chunks, and each task places the blocks it received. Runs with the
// global lock released, on a uniform layout whose communicator holds control blocks.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"
#include "mpi/coll/shm/node_barrier.h"

namespace mpi::coll::shm {

// Switches the descriptor to node-ordered positions, as the node-ordered pairwise exchange does.
// A task whose node index or node size disagrees with the layout stops the job.
void alltoall_node_staged(Immediate& x, ccl_call_t& c, const NodeBlocks& nb);

}  // namespace mpi::coll::shm
