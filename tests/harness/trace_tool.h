// The hook an outside tracing tool sets, declared as such a tool declares it: tests that play the
// tool set `_trc_enabled` and give their thread a record under `_trc_key`.
#pragma once

#include <pthread.h>

#include <gtest/gtest.h>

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

// Plays the tool for the calling thread while it lives: the traced calls write `records`, one
// record a call or one a request of an array call. `off` and `on` switch the hook between the
// calls the test follows.
class TraceTool {
 public:
  explicit TraceTool(trace_rec_t* records) {
    if (pthread_key_create(&key_, nullptr) != 0 || pthread_setspecific(key_, records) != 0)
      ADD_FAILURE() << "no thread key for the trace records";
    _trc_key = key_;
    on();
  }
  ~TraceTool() {
    off();
    pthread_key_delete(key_);
  }
  TraceTool(const TraceTool&) = delete;
  TraceTool& operator=(const TraceTool&) = delete;

  void on() { _trc_enabled = 1; }
  void off() { _trc_enabled = 0; }

 private:
  pthread_key_t key_{};
};
