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

// The calls that make a communicator add the parent's collective sequence word as the call left it,
// negated, and the new communicator's context.
template <class Work>
int traced_making(int parent, const int* made, Work&& work) {
  const int rc = work();
  trace_rec_t* t = trace_record();
  if (!t || !valid_handle(handle_kind_t::comm, parent)) return rc;
  const comm_rec& c = comm_of(parent);
  t->context_id = c.context_id;
  t->sequence = std::uint32_t(-std::int64_t(c.coll_seq));
  if (made && valid_handle(handle_kind_t::comm, *made)) t->kind = comm_of(*made).context_id;
  return rc;
}

}  // namespace mpi
