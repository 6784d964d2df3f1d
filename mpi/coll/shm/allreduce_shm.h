// The allreduce through shared memory. General form: a reduce through the node's scratch buffers
// to the first task in node order, then the chunked broadcast from it. Multi-leader form, for
// short vectors on uniform layouts: several tasks of each node trade the node's partial result
// with other nodes in a radix pattern and combine what they got in the node's first block. Runs
// with the global lock released.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/shm/reduce_shm.h"

namespace mpi::coll::shm {

// `node` is rooted at the first task in node order (rank 0 among the node leaders); `own_task`
// is the calling task. The broadcast takes the call's third tag word, so that no task can mistake
// the reduce's still published blocks for the broadcast's.
int allreduce_shm_general(ccl_call_t& d, const RootedNode& node, int own_task);

// The form for the call: on uniform layouts of several nodes, vectors of at most 2048 bytes take
// the multi-leader exchange among the nodes (no node-leader reduce or broadcast); all others the
// general form.
int allreduce_shm_alg(ccl_call_t& d, const RootedNode& node, int own_task);

}  // namespace mpi::coll::shm
