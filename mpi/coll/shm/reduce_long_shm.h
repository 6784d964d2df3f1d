// The on-node stages of the shared-memory reduce for vectors longer than one scratch buffer.
//
// All-shared: the vectors pass through the scratch buffers of all the node's tasks in chunks; each
// task reduces its own segment of every chunk over all the buffers and the leader collects the
// segments. All-copy: every task's whole vector goes into one area at the leader, which reduces
// it. Both keep the node's combination order fixed (node index 0 first, then 1, 2, ...), so the
// result does not depend on which task came first. Run with the global lock released; a failure
// ends the job, as the reduce reports none.
#pragma once

#include <cstdint>

#include "mpi/coll/call.h"
#include "mpi/coll/shm/reduce_shm.h"

namespace mpi::coll::shm {

// The split of a run of `elements` among `ntasks` tasks: every task but the last owns `each`
// elements (a multiple of 8) from index x each on; the last also takes the rest.
struct Segments {
  std::int64_t each;
  std::int64_t elements;
  int ntasks;
  Segments(std::int64_t elements, int ntasks)
      : each(elements / (8 * std::int64_t(ntasks)) * 8), elements(elements), ntasks(ntasks) {}
  std::int64_t offset(int i) const { return i * each; }
  std::int64_t length(int i) const {
    return i == ntasks - 1 ? elements - (ntasks - 1) * each : each;
  }
};

// The elements of one all-shared chunk: the largest multiple of 8 that fits a scratch buffer.
inline std::int64_t chunk_elements(std::int64_t buf_size, std::int64_t element_size) {
  return buf_size / (8 * element_size) * 8;
}

// Called with the tag word already advanced; ends with the node leaders' reduce itself, so that
// the root holds the total. 0 or 151.
int reduce_onnode_alls(ccl_call_t& d, const RootedNode& node);

// Called with the tag word not yet advanced; leaves the node's total in the leader's `recvbuf`.
int reduce_onnode_allc(ccl_call_t& d, const RootedNode& node);

}  // namespace mpi::coll::shm
