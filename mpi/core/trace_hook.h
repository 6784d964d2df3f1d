// The hook through which an outside tracing tool follows the calls: the tool sets `_trc_enabled`
// and gives each thread a `trace_rec_t` under `_trc_key`; calls that take a communicator store its
// context id there.
#pragma once

#include <pthread.h>

#include <cstdint>

extern "C" {
struct trace_rec_t {
  std::int32_t context_id;
  std::uint32_t sequence;  // the send's sequence word, or a received message's trace word
  std::int32_t kind;       // the request's kind, for the calls that take a request
  std::int32_t reserved;
};
extern int _trc_enabled;
extern pthread_key_t _trc_key;
}

namespace mpi {

void trace_context(int comm);

}  // namespace mpi
