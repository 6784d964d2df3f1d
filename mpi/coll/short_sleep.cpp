/*
 * Puts the calling thread to sleep for microseconds, with its kernel timer slack narrowed for as
 * long as a guard object lives.
 */
#include "mpi/coll/short_sleep.h"

#include <sys/prctl.h>

#include <ctime>

namespace mpi::coll {

namespace {
constexpr unsigned long narrow_slack_ns = 1000;
}  // namespace

// saved_ is read first, since narrowed_ depends on it. A failed read gives -1, which is not above
// 1000, so nothing is changed and nothing restored.
NarrowedTimerSlack::NarrowedTimerSlack()
    : saved_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)),
      narrowed_(saved_ > long(narrow_slack_ns) &&
                prctl(PR_SET_TIMERSLACK, narrow_slack_ns, 0, 0, 0) == 0) {}

NarrowedTimerSlack::~NarrowedTimerSlack() {
  if (narrowed_) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_), 0, 0, 0);
}

void sleep_for(std::chrono::microseconds length) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(length).count();
  const timespec pause{.tv_sec = time_t(ns / 1'000'000'000), .tv_nsec = long(ns % 1'000'000'000)};
  nanosleep(&pause, nullptr);
}

void short_sleep(std::chrono::microseconds length) {
  const NarrowedTimerSlack narrowed;
  sleep_for(length);
}

}  // namespace mpi::coll
