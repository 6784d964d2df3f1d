// The hook an outside tracing tool sets, declared as such a tool declares it: tests that play the
// tool set `_trc_enabled` and give their thread a record under `_trc_key`.
#pragma once

#include <pthread.h>

#include <cstdint>

extern "C" {
struct trace_rec_t {
  std::int32_t context_id;
  std::uint32_t sequence;
  std::int32_t kind;
  std::int32_t reserved;
};
extern int _trc_enabled;
extern pthread_key_t _trc_key;
}
