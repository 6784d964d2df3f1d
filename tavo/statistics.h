// The layer's event counters and their report.
//
// Counters are 64-bit words raised by whichever thread meets the event, mostly under the TAVO
// lock. They are read and written with relaxed atomic loads and stores, not read-modify-writes:
// the short path pays no locked instruction, and a rare lost count is of no consequence. The
// report and the reset try the lock once and go on without it when it is busy.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "tavo/enviro.h"

namespace [[gnu::visibility("hidden")]] tavo {

enum class Counter : int {
  sends,
  sendsComplete,
  sendWaitsComplete,
  recvs,
  recvWaitsComplete,
  earlyArrivals,
  earlyArrivalsMatched,
  lateArrivals,
  shoves,
  pulls,
  threadedLockYields,
  unorderedMsgs,
  ea_high_water_mark,
  token_starvation,
  envelope_used,
};
inline constexpr int counters = 15;

extern std::int64_t tavo_statistics[counters];
extern std::int64_t* tavo_statp;

inline std::atomic_ref<std::int64_t> counter(Counter c) {
  return std::atomic_ref<std::int64_t>(tavo_statistics[static_cast<int>(c)]);
}
inline void raise(Counter c) {
  auto w = counter(c);
  w.store(w.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
inline void set_counter(Counter c, std::int64_t v) {
  counter(c).store(v, std::memory_order_relaxed);
}
inline std::int64_t counter_value(int i) {
  return std::atomic_ref<std::int64_t>(tavo_statistics[i]).load(std::memory_order_relaxed);
}

// Raises a counting counter, only while statistics are on.
inline void count(Counter c) {
  if (tavo_environment && tavo_environment->statistics != Statistics::off) raise(c);
}

}  // namespace gnu::visibility("hidden")]]tavo
