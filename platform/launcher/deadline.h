// Time as the launcher's poll loops count it: milliseconds of a clock that never steps back.
#pragma once

#include <time.h>

namespace roq::launcher {

inline long long now_milliseconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace roq::launcher
