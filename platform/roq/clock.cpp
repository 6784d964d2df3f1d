#include "platform/roq/clock.h"

#include <time.h>

#include <atomic>

#include "platform/roq/job.h"

namespace roq {
namespace {

constexpr double nanosecond = 1e-9;

std::atomic<bool> global{false};

}  // namespace

int _mp_Wtime_init(int, int want_global) {
  const bool one_machine = place().nodes == 1;
  global.store(want_global != 0 && one_machine);
  return global.load() ? 1 : 0;
}

void _mp_Wtime_term() { global.store(false); }

double _mp_Wtime() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * nanosecond;
}

double _mp_Wtick() {
  static const double tick = [] {
    timespec resolution;
    if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return nanosecond;
    const double seconds = static_cast<double>(resolution.tv_sec) +
                           static_cast<double>(resolution.tv_nsec) * nanosecond;
    return seconds > 0 ? seconds : nanosecond;
  }();
  return tick;
}

}  // namespace roq
