/*
 * Wraps malloc so that a null result ends the job.
 */
#include "mpi/core/memory.h"

#include <cstdlib>

#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"

namespace mpi {

void* _mem_alloc(std::size_t bytes) {
  // malloc(0) may return null, which would pass for exhaustion.
  void* block = std::malloc(bytes == 0 ? 4 : bytes);
  if (!block) out_of_memory();
  return block;
}

void out_of_memory() { _exit_error(int(Err::out_of_memory), 0, nullptr, 0); }

}  // namespace mpi
