/*
 * Computes the span of the buffer only to choose between a silent refusal and a logged one.
 */
#include "mpi/coll/shm/export.h"

#include "mpi/coll/shm/setup.h"
#include "mpi/core/entry.h"

namespace mpi::coll::shm {

int do_export(const void*, std::int64_t count, const TypeSlot& t, int*, std::uintptr_t*) {
  // Three elements with extent 16 and true extent 12 span 12 + 2 x 16 = 44 bytes.
  const std::int64_t range = count > 0 ? t.true_extent + (count - 1) * t.extent : 0;
  if (range > export_range_limit) return -1;
  shmcc_fallback_note("KE shmem register service failed, should never occur.", routine_name());
  return -1;
}

}  // namespace mpi::coll::shm
