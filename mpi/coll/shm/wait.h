// The one waiting loop of the shared-memory collectives. A task waiting on a word of a control
// block first spins for about the polling time, probing the transport every few passes so that
// the messages of the node leaders keep moving, and then probes and sleeps 20 microseconds a pass,
// so that a short wait costs no system call and a long one no processor. On a node with more
// tasks than processors every pass gives the processor away, since the word can only change when
// its writer runs.
//
// Set once at start-up, read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>

#include "mpi/coll/short_sleep.h"

namespace mpi::coll::shm {

struct WaitBudget {
  std::int64_t spin_cnt = 1;   // passes of spinning before the sleeps, about the polling time
  std::int64_t probe_cnt = 1;  // passes between transport probes while spinning
  void (*probe)() = nullptr;   // one progress pass of the transport; null when there is none
  bool oversubscribed = false;
};
extern WaitBudget wait_budget;

// One sleep of the slow phase, with the timer slack narrowed by the caller, and the processor
// given away on a full node.
void wait_sleep();
void wait_yield();

// `scale` stretches both the spin budget and the probe interval (the node barrier's waits test
// one word a pass and so afford ten times as many).
template <class Ready>
void wait_until(Ready ready, int scale = 1) {
  const WaitBudget& w = wait_budget;
  std::int64_t budget = w.spin_cnt * scale;
  const std::int64_t probe_every = w.probe_cnt * scale;
  std::int64_t passes = 0;
  // Narrowed from the first sleep to the end of the wait, so that each sleep lasts what it says.
  std::optional<NarrowedTimerSlack> slack;
  while (!ready()) {
    if (budget > 0) {
      if (++passes >= probe_every) {
        passes = 0;
        if (w.probe != nullptr) w.probe();
      }
      --budget;
      if (w.oversubscribed) wait_yield();
    } else {
      if (!slack) slack.emplace();
      if (w.probe != nullptr) w.probe();
      wait_sleep();
    }
  }
}

// The number of spin passes that take about `microseconds`, measured on the segment's header.
std::int64_t _set_spin_cnt(int microseconds, const volatile std::int32_t* words);

}  // namespace mpi::coll::shm
