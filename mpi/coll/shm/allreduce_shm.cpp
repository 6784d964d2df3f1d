#include "mpi/coll/shm/allreduce_shm.h"

#include "mpi/coll/shm/bcast_shm.h"

namespace mpi::coll::shm {

int allreduce_shm_general(ccl_call_t& d, const RootedNode& node, int own_task) {
  if (d.sendbuf == MPI_IN_PLACE_ADDR) d.sendbuf = d.recvbuf;
  if (int rc = reduce_shm_alg(d, node)) return rc;
  ++d.tag;
  d.sendbuf = d.recvbuf;
  const bool leads = node.state.leader == own_task;
  const int leader_index = node.state.root_pos >= 0 ? node.state.root_pos : 0;
  return bcast_shm_chunked(d, node.blocks, leads, leader_index, node.junior, 0);
}

}  // namespace mpi::coll::shm
