// A communicator's control blocks: the block index of each of its tasks on this node, by node
// index, as `comm_rec::shm_blocks` holds them; and the view of them that the algorithms take.
#pragma once

#include <cstdint>

#include "mpi/coll/shm/node_barrier.h"
#include "mpi/core/comm_record.h"

namespace mpi {

struct shm_block_t {
  std::int32_t index;
};
static_assert(sizeof(shm_block_t) == sizeof(std::int32_t));

}  // namespace mpi

namespace mpi::coll::shm {

// The attached segment of this node; `base` null while there is none.
extern Segment segment;

inline NodeBlocks node_blocks(int comm) {
  const group_rec& g = group_of(comm);
  return NodeBlocks{&segment, reinterpret_cast<const std::int32_t*>(comm_of(comm).shm_blocks),
                    g.node_index, g.node_ntasks};
}

}  // namespace mpi::coll::shm
