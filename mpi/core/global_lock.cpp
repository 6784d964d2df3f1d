#include "mpi/core/global_lock.h"

#include <pthread.h>
#include <unistd.h>

#include "mpi/core/error_report.h"

namespace mpi {

int _mpi_multithreaded = 1;
int _mpi_initialized = 0;

namespace {

// The quick word guards the three fields below it; the mutex and condition are the waiting room
// and are touched only when a thread has to wait.
std::atomic<int> _mpi_lock_chal_quick_lock{0};
// Relaxed atomics: the quick word (or, for a sleeper, the mutex) orders every access, and being
// atomic they cannot be read ahead of the test that guards them.
std::atomic<int> _mpi_lock_chal_owned{0};
std::atomic<int> _mpi_lock_chal_wait_count{0};
pthread_mutex_t _mpi_lock_chal_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t _mpi_lock_chal_cond = PTHREAD_COND_INITIALIZER;

std::atomic<int> _mpi_protect_finalized{0};
int _mpi_finalize_begun = 0;

bool try_word(std::atomic<int>& word) {
  int expected = 0;
  return word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                      std::memory_order_relaxed);
}

void clear_word(std::atomic<int>& word) { word.store(0, std::memory_order_release); }

// Sleeps 5, 15, 35, 75, 155 ... microseconds between tries.
void take_quick_word() {
  for (unsigned k = 1; !try_word(_mpi_lock_chal_quick_lock); k = 2 * k + 1) usleep(5 * k);
}

// The finalized word is held for a read or a store only, so a fixed short sleep is enough.
void take_finalized_word() {
  while (!try_word(_mpi_protect_finalized)) usleep(5);
}

}  // namespace

thread_local bool global_lock_held = false;
std::atomic<int> _finalized{0};

int _mpi_lock() {
  take_quick_word();
  if (_mpi_lock_chal_wait_count.load(std::memory_order_relaxed) == 0 &&
      _mpi_lock_chal_owned.load(std::memory_order_relaxed) == 0) {
    _mpi_lock_chal_owned.store(1, std::memory_order_relaxed);
    clear_word(_mpi_lock_chal_quick_lock);
    global_lock_held = true;
    return 0;
  }
  _mpi_lock_chal_wait_count.fetch_add(1, std::memory_order_relaxed);
  clear_word(_mpi_lock_chal_quick_lock);

  // `owned` is read here under the mutex alone: the unlocker clears it under the mutex too
  // whenever a waiter is counted, so no wake-up is lost.
  thread_call(pthread_mutex_lock(&_mpi_lock_chal_mutex));
  while (_mpi_lock_chal_owned.load(std::memory_order_relaxed))
    thread_call(pthread_cond_wait(&_mpi_lock_chal_cond, &_mpi_lock_chal_mutex));
  _mpi_lock_chal_owned.store(1, std::memory_order_relaxed);
  thread_call(pthread_mutex_unlock(&_mpi_lock_chal_mutex));

  take_quick_word();
  _mpi_lock_chal_wait_count.fetch_sub(1, std::memory_order_relaxed);
  clear_word(_mpi_lock_chal_quick_lock);
  global_lock_held = true;
  return 0;
}

int _mpi_unlock() {
  global_lock_held = false;
  take_quick_word();
  if (_mpi_lock_chal_wait_count.load(std::memory_order_relaxed) != 0) {
    thread_call(pthread_mutex_lock(&_mpi_lock_chal_mutex));
    _mpi_lock_chal_owned.store(0, std::memory_order_relaxed);
    thread_call(pthread_cond_signal(&_mpi_lock_chal_cond));
    thread_call(pthread_mutex_unlock(&_mpi_lock_chal_mutex));
  } else {
    _mpi_lock_chal_owned.store(0, std::memory_order_relaxed);
  }
  clear_word(_mpi_lock_chal_quick_lock);
  return 0;
}

void set_finalized() {
  take_finalized_word();
  _finalized.store(1, std::memory_order_release);
  clear_word(_mpi_protect_finalized);
}

bool finalize_begun() {
  take_finalized_word();
  const bool begun = _mpi_finalize_begun != 0;
  clear_word(_mpi_protect_finalized);
  return begun;
}

void begin_finalizing() {
  take_finalized_word();
  _mpi_finalize_begun = 1;
  clear_word(_mpi_protect_finalized);
}

}  // namespace mpi
