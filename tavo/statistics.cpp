/*
 * Holds the event counters and carries out the two operations on the whole set: clearing it and
 * printing it together with the transport's own totals. Counters take part only when an
 * environment exists and has statistics on, transport totals only while the transport is open. A
 * pass over the counters remembers whether its single lock attempt succeeded, because
 * release_tried may only follow a successful one. The report's return code tells how much was
 * printed.
 */
#include "tavo/statistics.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "tavo/errors.h"
#include "tavo/memory.h"
#include "tavo/progress.h"

namespace [[gnu::visibility("hidden")]] tavo {

std::int64_t tavo_statistics[counters] = {};
std::int64_t* tavo_statp = tavo_statistics;

namespace {

// Indexed by the Counter value, so the order must match the enum. An entry missing at the end
// would be a null format string.
constexpr const char* counter_lines[counters] = {
    "TAVO: sends = %ld\n",
    "TAVO: sendsComplete = %ld\n",
    "TAVO: sendWaitsComplete = %ld\n",
    "TAVO: recvs = %ld\n",
    "TAVO: recvWaitsComplete = %ld\n",
    "TAVO: earlyArrivals = %ld\n",
    "TAVO: earlyArrivalsMatched = %ld\n",
    "TAVO: lateArrivals = %ld\n",
    "TAVO: shoves = %ld\n",
    "TAVO: pulls = %ld\n",
    "TAVO: threadedLockYields = %ld\n",
    "TAVO: unorderedMsgs = %ld\n",
    "TAVO: EA buffer high water mark= %ld\n",
    "TAVO: token starvation= %ld\n",
    "TAVO: envelope buffer used=%ld\n",
};

constexpr const char* transport_lines[vorn::stat_word::count] = {
    "VORN: Tot_dup_pkt_cnt=%lld\n",  "VORN: Tot_retrans_pkt_cnt=%lld\n",
    "VORN: Tot_gho_pkt_cnt=%lld\n",  "VORN: Tot_pkt_sent_cnt=%lld\n",
    "VORN: Tot_pkt_recv_cnt=%lld\n", "VORN: Tot_data_sent=%lld\n",
    "VORN: Tot_data_recv=%lld\n",
};

// Neither operation waits for the lock: one try, and the work is done either way.
bool try_lock() {
  if (shareLock) return vorn_thread_func.lock_functions.try_lock(tavo_vorn_hndl) == 0;
  return pthread_mutex_trylock(&pipe_control.mutex) == 0;
}

void release_tried() {
  hand_off();
  if (shareLock)
    vorn_thread_func.lock_functions.unlock(tavo_vorn_hndl);
  else
    pthread_mutex_unlock(&pipe_control.mutex);
}

bool statistics_on() { return tavo_environment && tavo_environment->statistics != Statistics::off; }

// The transport handle is -1 until the transport is open and again after it is closed.
bool transport_open() { return tavo_vorn_hndl != -1; }

}  // namespace

int tavo_statistics_zero() {
  if (!statistics_on()) return -1;
  const bool locked = try_lock();
  // A raise outside the lock can undo the reset: it loads 41, this stores 0, then it stores 42.
  for (int i = 0; i < counters; ++i) set_counter(static_cast<Counter>(i), 0);
  if (!locked) return 1;
  release_tried();
  return 0;
}

int tavo_statistics_write(std::FILE* stream) {
  int r = -1;
  if (!transport_open() && !statistics_on()) return -1;
  char date[64];
  const std::time_t now = std::time(nullptr);
  // No newline in the format, because the text from ctime_r already ends with one.
  std::fprintf(stream, "Start of task (pid=%d) statistics at %s", static_cast<int>(getpid()),
               ctime_r(&now, date));
  if (statistics_on()) {
    const bool locked = try_lock();
    mm_statistics();
    for (int i = 0; i < counters; ++i)
      std::fprintf(stream, counter_lines[i], static_cast<long>(counter_value(i)));
    std::fflush(stream);
    if (locked) release_tried();
    r = 1;
  }
  if (!transport_open()) return r;
  auto* block = static_cast<long long*>(std::calloc(vorn::stat_word::count, sizeof(long long)));
  // A failed query reports to stderr and keeps r as it was: 1 if the counters were printed,
  // otherwise -1.
  if (const int code = vorn::VORN_Qenv(tavo_vorn_hndl, vorn::Query::statistics, block)) {
    std::fprintf(stderr, "TAVO: VORNQenv error: %s.\n", tavo_error_string(code));
    std::fflush(stderr);
    std::free(block);
    return r;
  }
  for (int i = 0; i < vorn::stat_word::count; ++i)
    std::fprintf(stream, transport_lines[i], block[i]);
  std::fflush(stream);
  std::free(block);
  // Both parts printed gives 1 + 2 = 3, returned as 0; transport totals alone give -1 + 2 = 1.
  r += 2;
  return r == 3 ? 0 : r;
}

}  // namespace gnu::visibility("hidden")]]tavo
