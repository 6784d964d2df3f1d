// The frame around the routines of this room: their workers check and report their own
// arguments (at every develop level), so the frame adds only its refusal of calls before
// MPI_Init or after MPI_Finalize.
#pragma once

#include "mpi/core/comm_record.h"
#include "mpi/core/entry.h"
#include "mpi/core/handle_table.h"
#include "mpi/core/trace_hook.h"

namespace mpi {

template <class Work>
int framed(const char* routine, Work&& work) {
  Entry call{routine};
  if (Error e = call.require({})) return call.report(e);
  return work();
}

// With a tool tracing this thread, a call on a communicator leaves that communicator's context in
// the thread's record once the work is done.
template <class Work>
int traced(int comm, Work&& work) {
  const int rc = work();
  if (trace_rec_t* t = trace_record(); t && valid_handle(handle_kind_t::comm, comm))
    t->context_id = comm_of(comm).context_id;
  return rc;
}

}  // namespace mpi
