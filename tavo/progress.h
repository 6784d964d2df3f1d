// Progress control: the TAVO lock in its two modes, the per-thread waiter records, the polling
// role, the hand-off, and the one waiting loop behind every blocking call of the layer.
//
// Own-lock mode (the default): the TAVO lock is a mutex of the layer's own; the header and
// completion handlers take it. Shared-lock mode: the TAVO lock is the transport's dispatch lock,
// borrowed through the lock-function table; handlers take nothing, since the transport holds the
// lock while it runs them, and a call that takes the lock at its entry keeps it until it returns.
//
// The waiter list, the polling thread id and the signal count are guarded by the TAVO lock. The
// signal count is the number of queued waiters whose want-signal is 1; `flag_waiter` and the
// queueing keep it exact, so that the hand-off never skips a sleeper nor wakes one for nothing.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "platform/vorn/vorn.h"
#include "tavo/errors.h"
#include "tavo/handles.h"

namespace [[gnu::visibility("hidden")]] tavo {

struct waiter_t {
  waiter_t* next;
  waiter_t* prev;
  waiter_t* made_before;  // every record made, for finalize to free
  std::uint32_t want_signal;
  std::uint32_t queued;
  pthread_t thread;
  pthread_cond_t wake;
};

struct pipe_control_t {
  waiter_t* head;
  waiter_t* tail;
  pthread_mutex_t mutex;
  pthread_key_t key;
  std::uint32_t polling_id;  // low 32 bits of the poller's pthread id; 0 nobody
  std::uint32_t signal_count;
};

extern pipe_control_t pipe_control;
extern int shareLock;
extern std::uint32_t pollCount;
extern std::uint32_t countLimit;
extern std::atomic<std::uint32_t> nWaits;
extern vorn::vorn_util_cmd_t vorn_thread_func;
extern int tavo_vorn_hndl;

// Layer state, read by waiting threads without the lock.
enum class LayerState : int { unopened = 0, opened = 1, connected = 2, closing = 3, finalized = 4 };
extern std::atomic<LayerState> tavoState;
inline bool connected() {
  return tavoState.load(std::memory_order_acquire) == LayerState::connected;
}

inline constexpr int first_poll_count = 1000;

int tavo_mutex_lock();
int tavo_mutex_unlock();
void pipe_control_mutex_get();
void pipe_control_mutex_free();
int pipe_control_init();

// How a guard takes the lock: the entry form of the calls that may be entered by many threads at
// once, the plain form, or the handler form (nothing in shared-lock mode).
enum class Take { entry, plain, handler };

// Holds the TAVO lock for a scope. `release` lets it go with the hand-off where the layer must not
// hold it (around a transfer, before a wait); in shared-lock mode it keeps the lock, as the mode
// requires. The destructor releases what is still held.
class Guard {
 public:
  explicit Guard(Take how);
  // For a scope that starts without the lock (own-lock mode) and may take it later.
  struct Unlocked {};
  Guard(Take how, Unlocked);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  void release();
  void retake();
  bool held() const { return held_; }

 private:
  void take_shared(Take how);
  void leave_shared();

  Take how_;
  bool held_;
  bool took_shared_;
};

// The calling thread's waiter record, created on first use; the lock is held.
waiter_t* my_waiter();
std::uint32_t my_thread_id();
// A completion marks the waiter of its handle: it now has a reason to wake.
inline void flag_waiter(waiter_t* w) {
  if (w == nullptr || w->want_signal == 1) return;
  w->want_signal = 1;
  if (w->queued) ++pipe_control.signal_count;
}
// Signals the first queued waiter that asked for it and frees the polling role for it.
void hand_off_to_sleeper();
inline void hand_off() {
  if (pipe_control.signal_count != 0) hand_off_to_sleeper();
}

// Whether the TAVO mutex looks held, read without taking its cache line from the holder: glibc
// keeps the lock word first in the mutex. Elsewhere every try is a trylock.
inline bool tavo_mutex_looks_held() {
#ifdef __GLIBC__
  return __atomic_load_n(&pipe_control.mutex.__data.__lock, __ATOMIC_RELAXED) != 0;
#else
  return false;
#endif
}

// Takes the TAVO mutex in own-lock mode. Its holders keep it for a short step at a time (a
// handler, a test between two polls), and a thread that sleeps on it waits for the holder's wake-up
// to reach it, which on a machine whose idle processors halt costs far more than the step. So a
// taker tries again for about as long as a step first, and only then sleeps. It tries only when
// the mutex looks free: a failed trylock takes the mutex's line from the holder, who must take it
// back to let go.
inline int take_tavo_mutex() {
  constexpr int tries = 256;
  for (int i = 0; i < tries; ++i) {
    if (!tavo_mutex_looks_held() && pthread_mutex_trylock(&pipe_control.mutex) == 0) return 0;
    __builtin_ia32_pause();
  }
  return pthread_mutex_lock(&pipe_control.mutex);
}

// The own-lock forms are on every message's way and are inlined; the shared-lock ones are not.
inline Guard::Guard(Take how) : how_(how), held_(true), took_shared_(false) {
  if (!shareLock)
    take_tavo_mutex();
  else
    take_shared(how);
}

inline Guard::~Guard() {
  if (shareLock) {
    leave_shared();
  } else if (held_) {
    hand_off();
    pthread_mutex_unlock(&pipe_control.mutex);
  }
}

inline void Guard::release() {
  if (shareLock || !held_) return;
  hand_off();
  pthread_mutex_unlock(&pipe_control.mutex);
  held_ = false;
}

inline void Guard::retake() {
  if (shareLock || held_) return;
  take_tavo_mutex();
  held_ = true;
}
// Takes `w` off the waiter list and frees it (a thread that ends); the lock is held.
void drop_waiter(waiter_t* w);
// Frees every waiter record still there, those of threads that have ended included.
void free_all_waiters();

// The accepted poll statuses: work done, or nothing done. Anything else ends a wait.
bool poll_status_known(std::uint32_t status);
bool poll_found_work(std::uint32_t status);
// The first poll of a wait, of 1000; returns 0 or the code that ends the wait after the report.
int first_poll(const char* where);

struct WaitPlan {
  handle_common_t* handle = nullptr;  // the one handle waited for, if any
  std::uint32_t poll_count = 0;       // 0: pollCount
  bool quiet_while_queued = false;    // sleep with want-signal 0 until a completion flags it
  const char* where = "x_wait";
};

// One pass after another until `test()` holds (0), the layer leaves the connected state (911) or
// a poll or condition wait fails (its code). Entered and left with the lock held; on leaving it
// has given up the polling role and set the waiter's want-signal to 1.
int run_loop(const WaitPlan& plan, waiter_t* w, bool (*test)(void*), void* context);

template <class Test>
int waiting_loop(const WaitPlan& plan, waiter_t* w, Test&& test) {
  using T = std::remove_reference_t<Test>;
  return run_loop(
      plan, w, [](void* t) { return (*static_cast<T*>(t))(); }, &test);
}

// Waits for one handle with the whole protocol of a single-handle wait: test under the lock,
// release, test, first poll, then the loop. Entered with the guard held; returns with it held.
template <class Test>
int wait_for_handle(Guard& g, handle_common_t* h, Test&& test) {
  if (test()) return 0;
  g.release();
  if (test()) {
    g.retake();
    return 0;
  }
  if (int rc = first_poll("x_wait")) {
    g.retake();
    return rc;
  }
  g.retake();
  if (!connected()) return static_cast<int>(Err::not_connected);
  if (test()) return 0;
  waiter_t* w = my_waiter();
  if (h->st() == State::pending) {
    w->want_signal = 0;
  } else {
    h->waiter = w;
    w->want_signal = 1;
  }
  return waiting_loop(WaitPlan{.handle = h}, w, test);
}

// The library's spin-word primitives.
inline int _check_lock(std::uint32_t* word, std::uint32_t old_value, std::uint32_t new_value) {
  return std::atomic_ref<std::uint32_t>(*word).compare_exchange_strong(old_value, new_value,
                                                                       std::memory_order_seq_cst)
             ? 0
             : 1;
}
inline void _clear_lock(std::uint32_t* word, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*word).store(value, std::memory_order_release);
}
inline std::uint32_t fetch_and_add(std::uint32_t* word, std::int32_t delta) {
  return std::atomic_ref<std::uint32_t>(*word).fetch_add(static_cast<std::uint32_t>(delta),
                                                         std::memory_order_seq_cst);
}

// The layer's time functions.
int read_real_time(std::uint32_t* buf, int size);
int time_base_to_time(std::uint32_t* buf, int size);
std::uint64_t getrtc(std::uint64_t* out);
double gettime();
std::uint64_t readrtc(std::uint64_t* out);

}  // namespace gnu::visibility("hidden")]]tavo
