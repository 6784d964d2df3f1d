// The hook through which an outside tracing tool follows the calls: the tool sets `_trc_enabled`
// and gives each thread a `trace_rec_t` under `_trc_key`; calls that take a communicator store its
// context id there.
#pragma once

#include <pthread.h>

#include <cstdint>

extern "C" {
struct trace_rec_t {
  std::int32_t context_id;  // the context of the call's communicator
  std::uint32_t sequence;   // the send's sequence word, a received message's trace word, or the
                            // negated collective sequence word of a collective call
  std::int32_t kind;        // the request's kind; for a call that makes a communicator, its
                            // context (at an intercommunicator's local leader: the peer's)
  std::int32_t reserved;    // the new context of an intercommunicator made at a local leader
};
extern int _trc_enabled;
extern pthread_key_t _trc_key;
}

namespace mpi {

static_assert(sizeof(trace_rec_t) == 16, "a tool lays these out as arrays of 16-byte records");

// The calling thread's record (for the calls on arrays of requests, the first of one record per
// request), or null when no tool traces this thread.
inline trace_rec_t* trace_record() {
  return _trc_enabled ? static_cast<trace_rec_t*>(pthread_getspecific(_trc_key)) : nullptr;
}

void trace_context(int comm);
// A collective call: the context, and the communicator's collective sequence word as the call
// finds it, negated, before the call's own collective operations move it on.
void trace_collective(int comm);

}  // namespace mpi
