#include "mpi/coll/shm/wait.h"

#include <sched.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "mpi/coll/short_sleep.h"

namespace mpi::coll::shm {

WaitBudget wait_budget;

namespace {
constexpr std::chrono::microseconds sleep_length{20};
constexpr int calibration_reads = 10000;
constexpr int calibration_rounds = 5;
std::int64_t now_us() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return std::int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}
}  // namespace

void wait_sleep() { sleep_for(sleep_length); }
void wait_yield() { sched_yield(); }

std::int64_t _set_spin_cnt(int microseconds, const volatile std::int32_t* words) {
  // The fastest of a few rounds: a round in which the task lost its processor would measure the
  // machine's load and leave the waits a budget far below the polling time.
  std::int64_t elapsed = std::numeric_limits<std::int64_t>::max();
  for (int round = 0; round < calibration_rounds; ++round) {
    const std::int64_t start = now_us();
    std::int32_t sink = 0;
    for (int i = 0; i < calibration_reads; ++i) sink += words[0] + words[1];
    static_cast<void>(sink);
    elapsed = std::min(elapsed, now_us() - start);
  }
  // A clock too coarse to see the reads counts as one microsecond.
  elapsed = std::max<std::int64_t>(1, elapsed);
  return std::int64_t(microseconds) * calibration_reads / elapsed + 1;
}

}  // namespace mpi::coll::shm
