/*
 * Fills the calling thread's trace record from the communicator's row; when trace_record() gives
 * null, the communicator is not looked up.
 */
#include "mpi/core/trace_hook.h"

#include "mpi/core/comm_record.h"

#define TAVO_EXPORT __attribute__((visibility("default")))

extern "C" {
TAVO_EXPORT int _trc_enabled = 0;
TAVO_EXPORT pthread_key_t _trc_key = 0;
}

namespace mpi {

void trace_context(int comm) {
  if (trace_rec_t* record = trace_record()) record->context_id = comm_of(comm).context_id;
}

void trace_collective(int comm) {
  if (trace_rec_t* record = trace_record()) {
    const comm_rec& c = comm_of(comm);
    record->context_id = c.context_id;
    // Negated in 64 bits, then cut to 32: coll_seq 4 gives -5, stored as 4294967291.
    record->sequence = std::uint32_t(-(std::int64_t(c.coll_seq) + 1));
  }
}

}  // namespace mpi
