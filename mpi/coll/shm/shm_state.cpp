// The state of the node-aware collectives through shared memory. Until a node's segment is set
// up they are off: every communicator goes without control blocks, and the collectives run over
// messages alone.
#include "mpi/comm/services.h"

namespace mpi {

int _mpi_shm_cc = 0;

namespace {
constexpr int no_blocks = -1;
}

// With the node-aware collectives off no communicator claims control blocks.
int _claim_and_allreduce(int) { return no_blocks; }

void _ctrl_struct_release(int) {}

}  // namespace mpi
