// Short sleeps of a waiting thread that has let go of the global lock: a sleep of a few
// microseconds that lasts about what it says.
#pragma once

#include <chrono>

namespace mpi::coll {

// The kernel wakes a sleeping thread up to its timer slack late, 50 microseconds unless the
// program set another, which would stretch a pause of 15 or 20 microseconds three- or fourfold.
// While one of these lives, the thread's slack is narrowed (unless it is narrower already); the
// program's own comes back when it ends.
class NarrowedTimerSlack {
 public:
  NarrowedTimerSlack();
  ~NarrowedTimerSlack();
  NarrowedTimerSlack(const NarrowedTimerSlack&) = delete;
  NarrowedTimerSlack& operator=(const NarrowedTimerSlack&) = delete;

 private:
  long saved_;
  bool narrowed_;
};

// Sleeps for about `length`, with the slack narrowed for the sleep. A loop of sleeps narrows it
// once for all of them and calls `sleep_for` inside.
void short_sleep(std::chrono::microseconds length);
void sleep_for(std::chrono::microseconds length);

}  // namespace mpi::coll
