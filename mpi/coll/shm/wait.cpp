#include "mpi/coll/shm/wait.h"

#include <sched.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace mpi::coll::shm {

WaitBudget wait_budget;

namespace {
constexpr useconds_t sleep_us = 20;
constexpr int calibration_reads = 10000;
std::int64_t now_us() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return std::int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}
}  // namespace

void wait_sleep() { usleep(sleep_us); }
void wait_yield() { sched_yield(); }

std::int64_t _set_spin_cnt(int microseconds, const volatile std::int32_t* words) {
  const std::int64_t start = now_us();
  std::int32_t sink = 0;
  for (int i = 0; i < calibration_reads; ++i) sink += words[0] + words[1];
  static_cast<void>(sink);
  // A clock too coarse to see the reads counts as one microsecond.
  const std::int64_t elapsed = std::max<std::int64_t>(1, now_us() - start);
  return std::int64_t(microseconds) * calibration_reads / elapsed + 1;
}

}  // namespace mpi::coll::shm
