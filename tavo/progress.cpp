/*
 * Shares out the polling of the transport among the threads that wait in the layer. run_loop
 * alternates polls with tests of the caller's condition; polling_id names the thread that has the
 * polling role, and 0 means that the role is free. A thread that finds it taken goes through
 * back_off, which lets go of the lock for a while before it claims the role. The role, the waiter
 * queue and signal_count are guarded by one lock: the pipe_control mutex or, with shareLock set,
 * the transport's own. The clock functions at the end stand apart from this.
 */
#include "tavo/progress.h"

#include <sched.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tavo/engine.h"
#include "tavo/enviro.h"
#include "tavo/errors.h"
#include "tavo/statistics.h"

namespace [[gnu::visibility("hidden")]] tavo {

pipe_control_t pipe_control = {nullptr, nullptr, PTHREAD_MUTEX_INITIALIZER, 0, 0, 0};
int shareLock = 0;
std::uint32_t pollCount = 100000;
// An empty poll adds this to the count, which makes the next pass of run_loop back off. It has to
// be above 1: the first pass counts as 1 and would otherwise back off without polling.
std::uint32_t countLimit = 1000;
// Atomic because threads at an entry change it before they own the lock.
std::atomic<std::uint32_t> nWaits{0};
vorn::vorn_util_cmd_t vorn_thread_func{};
int tavo_vorn_hndl = -1;
std::atomic<LayerState> tavoState{LayerState::unopened};

namespace {

// The records made and not yet freed, newest first; guarded by the TAVO lock.
waiter_t* waiters_made = nullptr;

constexpr int busy = 16;
constexpr int timed_out = 110;
constexpr int interrupted = 4;
constexpr long nanoseconds_per_second = 1000000000;
constexpr int poll_yields = 3;

void lock_shared() { vorn_thread_func.lock_functions.lock(tavo_vorn_hndl); }
void unlock_shared() { vorn_thread_func.lock_functions.unlock(tavo_vorn_hndl); }

// The entry form in shared-lock mode: spin on the try-lock, yielding while it is busy, and let
// the poller know that somebody waits at an entry.
void lock_shared_entry() {
  bool counted = false;
  for (;;) {
    const int rc = vorn_thread_func.lock_functions.try_lock(tavo_vorn_hndl);
    if (rc == 0) break;
    if (rc == busy) {
      if (!counted) {
        nWaits.fetch_add(1);
        counted = true;
      }
      sched_yield();
    }
  }
  if (counted) nWaits.fetch_sub(1);
}

void lock_any() {
  if (shareLock)
    lock_shared();
  else
    take_tavo_mutex();
}

void unlock_any() {
  if (shareLock)
    unlock_shared();
  else
    pthread_mutex_unlock(&pipe_control.mutex);
}

// Signals the first waiter that wants it; the caller then frees the polling role.
waiter_t* first_wanting() {
  for (waiter_t* w = pipe_control.head; w; w = w->next)
    if (w->want_signal == 1) return w;
  return nullptr;
}

int signal_waiter(waiter_t* w) {
  if (shareLock && vorn_thread_func.lock_functions.signal)
    return vorn_thread_func.lock_functions.signal(tavo_vorn_hndl, &w->wake);
  return pthread_cond_signal(&w->wake);
}

void enqueue(waiter_t* w) {
  w->next = nullptr;
  w->prev = pipe_control.tail;
  if (pipe_control.tail)
    pipe_control.tail->next = w;
  else
    pipe_control.head = w;
  pipe_control.tail = w;
  w->queued = 1;
  // signal_count is the number of queued records with want_signal 1. Whoever changes want_signal
  // on a queued record has to adjust the count too, since dequeue goes by the value it finds.
  if (w->want_signal == 1) ++pipe_control.signal_count;
}

void dequeue(waiter_t* w) {
  if (!w->queued) return;
  if (w->prev)
    w->prev->next = w->next;
  else
    pipe_control.head = w->next;
  if (w->next)
    w->next->prev = w->prev;
  else
    pipe_control.tail = w->prev;
  w->next = w->prev = nullptr;
  w->queued = 0;
  if (w->want_signal == 1) --pipe_control.signal_count;
}

std::uint32_t id_of(pthread_t t) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(reinterpret_cast<void*>(t)));
}

// Gives up the polling role and the lock, for the timed back-offs.
void give_up_role_and_unlock() {
  pipe_control.polling_id = 0;
  if (pipe_control.signal_count != 0)
    if (waiter_t* s = first_wanting()) signal_waiter(s);
  unlock_any();
}

int timed_wait(waiter_t* w, const timespec& deadline) {
  if (shareLock && vorn_thread_func.lock_functions.timed_wait)
    return vorn_thread_func.lock_functions.timed_wait(tavo_vorn_hndl, &w->wake, &deadline);
  return pthread_cond_timedwait(&w->wake, &pipe_control.mutex, &deadline);
}

timespec deadline_after_interval() {
  timeval now;
  gettimeofday(&now, nullptr);
  long ns = now.tv_usec * 1000 + static_cast<long>(tavo_environment->polling_nanoseconds);
  long carry = 0;
  // One carry is enough while polling_nanoseconds stays below a second: 900000 us plus 400000000
  // ns is 1300000000 ns, which becomes 300000000 ns and a carry of 1.
  if (ns > nanoseconds_per_second - 1) {
    ns -= nanoseconds_per_second;
    carry = 1;
  }
  return {now.tv_sec + carry + static_cast<time_t>(tavo_environment->polling_seconds), ns};
}

// Entered and left with the lock held.
int back_off(const WaitPlan& plan, waiter_t* w) {
  if (handle_common_t* h = plan.handle) {
    // Leaves the record on the handle, so that whoever completes it can find whom to wake; an
    // earlier waiter is not displaced.
    if (!h->waiter) h->waiter = w;
    if (h->st() != State::pending && w->want_signal != 1) w->want_signal = 1;
  }
  switch (tavo_environment ? tavo_environment->wait_mode : WaitMode::poll) {
    case WaitMode::poll:
      // The lock is free during the yields, so other threads can get in; polling_id is written
      // again only once lock_any has returned.
      give_up_role_and_unlock();
      for (int i = 0; i < poll_yields; ++i) sched_yield();
      lock_any();
      pipe_control.polling_id = id_of(w->thread);
      return 0;
    case WaitMode::yield:
      give_up_role_and_unlock();
      sched_yield();
      lock_any();
      pipe_control.polling_id = id_of(w->thread);
      return 0;
    case WaitMode::sleep:
      give_up_role_and_unlock();
      usleep(1);
      lock_any();
      pipe_control.polling_id = id_of(w->thread);
      return 0;
    case WaitMode::nopoll: {
      // A waiter with no handle of its own sleeps quietly: only a completion that flags it (or
      // the interval) wakes it, so that its sleep does not make every hand-off wake it.
      if (plan.quiet_while_queued && !w->queued) w->want_signal = 0;
      if (!w->queued) enqueue(w);
      pipe_control.polling_id = 0;
      // A wake-up alone does not end the sleep: the thread goes on only when the role is free, and
      // tests that again after a timeout or interruption. Each turn needs a new deadline, as the
      // old one may have passed.
      do {
        const timespec deadline = deadline_after_interval();
        const int rc = timed_wait(w, deadline);
        if (rc != 0 && rc != timed_out && rc != interrupted) {
          dequeue(w);
          return rc;
        }
      } while (pipe_control.polling_id != 0);
      pipe_control.polling_id = id_of(w->thread);
      dequeue(w);
      return 0;
    }
  }
  return 0;
}

}  // namespace

int tavo_mutex_lock() { return take_tavo_mutex(); }
int tavo_mutex_unlock() { return pthread_mutex_unlock(&pipe_control.mutex); }
void pipe_control_mutex_get() { pthread_mutex_lock(&pipe_control.mutex); }
void pipe_control_mutex_free() { pthread_mutex_unlock(&pipe_control.mutex); }

int pipe_control_init() {
  pipe_control.head = pipe_control.tail = nullptr;
  pipe_control.polling_id = 0;
  pipe_control.signal_count = 0;
  if (int rc = pthread_mutex_init(&pipe_control.mutex, nullptr)) return rc;
  // The key has no destructor, so a thread that ends leaves its record behind until
  // free_all_waiters.
  return pthread_key_create(&pipe_control.key, nullptr);
}

void Guard::take_shared(Take how) {
  if (how == Take::entry) {
    lock_shared_entry();
    took_shared_ = true;
  } else if (how == Take::plain) {
    lock_shared();
    took_shared_ = true;
  }
}

// With the mutex in use this form starts unlocked, so that tavo_probe can poll first and lock with
// retake afterwards. The shared lock is taken at once, except for Take::handler.
Guard::Guard(Take how, Unlocked) : how_(how), held_(false), took_shared_(false) {
  if (shareLock && how != Take::handler) {
    if (how == Take::entry)
      lock_shared_entry();
    else
      lock_shared();
    took_shared_ = true;
    held_ = true;
  }
}

void Guard::leave_shared() {
  if (!took_shared_) return;
  if (how_ == Take::plain) hand_off();
  unlock_shared();
}

std::uint32_t my_thread_id() { return id_of(pthread_self()); }

// Returns the calling thread's record, made on first use and kept for later waits. Call it with
// the lock held, because a new record is linked into waiters_made.
waiter_t* my_waiter() {
  auto* w = static_cast<waiter_t*>(pthread_getspecific(pipe_control.key));
  if (w) return w;
  w = static_cast<waiter_t*>(std::malloc(sizeof(waiter_t)));
  if (w == nullptr) {
    giveup(rc(Err::no_memory));
    std::abort();
  }
  w->next = w->prev = nullptr;
  w->made_before = waiters_made;
  waiters_made = w;
  w->want_signal = 1;
  w->queued = 0;
  w->thread = pthread_self();
  pthread_cond_init(&w->wake, nullptr);
  pthread_setspecific(pipe_control.key, w);
  return w;
}

// The signalled thread cannot look at polling_id until the caller releases the lock, so clearing
// it after the signal is in time.
void hand_off_to_sleeper() {
  if (waiter_t* w = first_wanting()) signal_waiter(w);
  pipe_control.polling_id = 0;
}

// Meant for the calling thread's own record, since the last step clears the key of the thread that
// runs this.
void drop_waiter(waiter_t* w) {
  if (w == nullptr) return;
  dequeue(w);
  for (waiter_t** p = &waiters_made; *p; p = &(*p)->made_before) {
    if (*p == w) {
      *p = w->made_before;
      break;
    }
  }
  pthread_cond_destroy(&w->wake);
  std::free(w);
  pthread_setspecific(pipe_control.key, nullptr);
}

// Clears the key of the calling thread only. Others would still find their freed records through
// theirs, so none of them may wait or enter any more.
void free_all_waiters() {
  for (waiter_t* w = waiters_made; w;) {
    waiter_t* before = w->made_before;
    pthread_cond_destroy(&w->wake);
    std::free(w);
    w = before;
  }
  waiters_made = nullptr;
  pthread_setspecific(pipe_control.key, nullptr);
  pipe_control.head = pipe_control.tail = nullptr;
  pipe_control.polling_id = 0;
  pipe_control.signal_count = 0;
}

int tavo_thread_register() {
  if (pthread_getspecific(pipe_control.key)) return 0;
  lock_any();
  my_waiter();
  unlock_any();
  return 0;
}

// Statuses 0, 4 and 8 are known but count as no work; 5 is unknown and ends the wait through
// report_poll.
bool poll_status_known(std::uint32_t status) { return status <= 4 || status == 8; }
bool poll_found_work(std::uint32_t status) { return status >= 1 && status <= 3; }

namespace {
int report_poll(std::uint32_t status, int rc, const char* where) {
  std::printf("ERROR unknown vorn msg_info.status=0x%x. hndl=0x%x.\n", status,
              static_cast<unsigned>(tavo_vorn_hndl));
  std::fflush(stdout);
  tavo_debug_func(rc, where, __LINE__);
  return rc;
}
}  // namespace

int first_poll(const char* where) {
  vorn::vorn_poll_info_t info{};
  const int rc = vorn::VORN_Msgpoll(tavo_vorn_hndl, first_poll_count, &info);
  const auto status = static_cast<std::uint32_t>(info.status);
  if (!poll_status_known(status)) return report_poll(status, rc, where);
  return 0;
}

// Enter with the lock held; it is held again on return. The condition is first tested after a poll
// or a back-off, so callers test it themselves beforehand, as tavo_probe does.
int run_loop(const WaitPlan& plan, waiter_t* w, bool (*test)(void*), void* context) {
  const std::uint32_t tid = my_thread_id();
  const std::uint32_t count = plan.poll_count ? plan.poll_count : pollCount;
  std::uint32_t c = 0;
  int result = 0;
  for (;;) {
    hand_on_left_callbacks();
    const std::uint32_t pass = c + 1;
    bool backed_off = false;
    if (pipe_control.polling_id != 0 && pipe_control.polling_id != tid) {
      if ((result = back_off(plan, w))) break;
      backed_off = true;
    } else {
      pipe_control.polling_id = tid;
      if (pipe_control.signal_count != 0) {
        raise(Counter::threadedLockYields);
        if (waiter_t* s = first_wanting()) {
          pipe_control.polling_id = 0;
          if ((result = signal_waiter(s))) break;
        }
        if ((result = back_off(plan, w))) break;
        backed_off = true;
      } else if (pass >= countLimit) {
        if ((result = back_off(plan, w))) break;
        backed_off = true;
      } else {
        // The mutex is released for the poll so that other threads can enter meanwhile; polling_id
        // sends them to back_off instead of a second poll. The shared lock stays held.
        if (!shareLock) pthread_mutex_unlock(&pipe_control.mutex);
        vorn::vorn_poll_info_t info{};
        const int rc = vorn::VORN_Msgpoll(tavo_vorn_hndl, static_cast<int>(count), &info);
        const auto status = static_cast<std::uint32_t>(info.status);
        if (!shareLock) {
          take_tavo_mutex();
        } else if (nWaits.load(std::memory_order_relaxed) != 0) {
          // The shared lock was kept through the poll, so threads spinning at an entry get their
          // turn here.
          unlock_shared();
          sched_yield();
          lock_shared();
        }
        if (!poll_status_known(status)) {
          // The poll's own code may be 0, so a zero return from run_loop does not prove that the
          // condition held.
          result = report_poll(status, rc, plan.where);
          break;
        }
        // With countLimit 1000, an empty poll on pass 1 sets c to 1001, so pass 1002 backs off and
        // resets c. Found work sets c to 0, which allows another poll at once.
        c = poll_found_work(status) ? 0 : pass + countLimit;
      }
    }
    if (backed_off) {
      if (!connected()) {
        result = rc(Err::not_connected);
        break;
      }
      c = 0;
    }
    if (!connected()) {
      result = rc(Err::not_connected);
      break;
    }
    if (test(context)) break;
  }
  pipe_control.polling_id = 0;
  hand_off();
  // Back to the value that my_waiter gave it, for the next wait; tavo_probe clears it before
  // waiting.
  w->want_signal = 1;
  return result;
}

// Fills three words: 0, seconds and nanoseconds, the last a multiple of 1000 because the clock
// read gives microseconds.
int read_real_time(std::uint32_t* buf, int) {
  if (buf == nullptr) return 1;
  timeval now;
  gettimeofday(&now, nullptr);
  buf[0] = 0;
  buf[1] = static_cast<std::uint32_t>(now.tv_sec);
  buf[2] = static_cast<std::uint32_t>(now.tv_usec * 1000);
  return 0;
}

int time_base_to_time(std::uint32_t*, int) { return 0; }

std::uint64_t getrtc(std::uint64_t* out) {
  std::uint32_t t[3];
  read_real_time(t, sizeof t);
  time_base_to_time(t, sizeof t);
  out[0] = t[1];
  out[1] = t[2];
  return t[2];
}

// In microseconds: 2 s and 500000 ns give 2000000 + 500 = 2000500.
double gettime() {
  std::uint64_t t[2];
  getrtc(t);
  return static_cast<double>(t[0]) * 1000000.0 + static_cast<double>(t[1]) / 1000.0;
}

// Seconds and microseconds, unlike getrtc, whose second word is in nanoseconds.
std::uint64_t readrtc(std::uint64_t* out) {
  timeval now;
  gettimeofday(&now, nullptr);
  out[0] = static_cast<std::uint64_t>(now.tv_sec);
  out[1] = static_cast<std::uint64_t>(now.tv_usec);
  return out[1];
}

}  // namespace gnu::visibility("hidden")]]tavo
