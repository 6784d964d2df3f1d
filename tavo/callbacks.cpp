// Callback threads: completions queue callback records, and detached threads, made on demand up
// to the limit, run the callbacks in completion order outside the TAVO lock.
//
// Lock order: the TAVO lock, then syscallback_mutex. A callback thread never holds both; it takes
// the TAVO lock only to mark the callback started and to return the record. The running word of
// a record is read and written under syscallback_mutex, so that a wait that drops a queued record
// and the thread that takes it never both have it.
//
// Hand-off: callbacks come in runs (the commands of one collective cycle, one from each member,
// the steps of a schedule), each short. A run is fastest on one thread: threads that run its
// records side by side meet on the same locks, and every sleeper woken for one costs the queuing
// thread, which holds the TAVO lock, a system call, and the record the sleeper's way back onto a
// core. So a thread that finds the queue empty first looks again, without the mutex, until a
// bounded time after its last callback or wake-up, and only then sleeps on the condition; one
// thread looks at a time. A record queued while a thread looks, or while one runs a callback, is
// left to that thread: it takes the next record when it is done. A thread that runs a callback
// and waits in the layer for longer than a short bound hands the records left to it on to a
// sleeper, and so does any thread that waits in the layer and sees records left longer than a
// longer bound, so that a callback that waits for another one's work never waits for its own
// thread, and a callback that waits briefly keeps the run on its thread. A looker is counted out
// under the mutex and looks at the queue once more before it sleeps, so no record is left without a
// thread. It yields the processor between looks, so that a thread with work on the same processor
// runs first, and an idle task stops spending any once its thread's look is over.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>

#include "tavo/engine.h"
#include "tavo/errors.h"

namespace [[gnu::visibility("hidden")]] tavo {

namespace {

mpid_queue_t syscallback_queue;
pthread_mutex_t syscallback_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t syscallback_cond = PTHREAD_COND_INITIALIZER;
std::int32_t queued_callbacks = 0;
std::int32_t handled_callbacks = 0;
std::int32_t callback_threads = 0;
std::int32_t inSysCallback = 0;

using LookClock = std::chrono::steady_clock;
// How long after its last callback or wake-up a thread that finds the queue empty looks for more
// before it sleeps: a bounded cost to an idle task, one thread for well under a millisecond. The
// look outlasts the pause between two cycles of a large collective access.
constexpr std::chrono::microseconds look_time{300};
constexpr std::int32_t most_lookers = 1;
// How long records may wait for a busy thread before a thread that waits in the layer wakes a
// sleeper for them: the thread they wait for, when it is the one that waits, and any other.
constexpr std::chrono::microseconds own_left_bound{30};
constexpr std::chrono::microseconds left_bound{200};
// Threads looking at the queue without the mutex; changed and read under it.
std::int32_t lookers = 0;
// Threads that have taken a record and are not back at the queue; changed and read under the
// mutex.
std::int32_t runners = 0;
// When records began to wait on the queue for a busy thread, with no sleeper woken for them, in
// nanoseconds of LookClock; 0 when none do. Written under the mutex, read without it.
std::atomic<std::int64_t> left_since{0};
// Whether this thread is running a callback.
thread_local bool in_callback = false;
// Records on the queue, written under the mutex, read by the lookers without it.
std::atomic<std::int32_t> queue_length{0};

void check(int code) {
  if (code) giveup(code);
}

bool closing() {
  const LayerState s = tavoState.load(std::memory_order_acquire);
  return s == LayerState::closing || s == LayerState::finalized;
}

void* callbackThread(void*);

void create_new_callback_thread() {
  pthread_attr_t attr;
  check(pthread_attr_init(&attr));
  check(pthread_attr_setstacksize(&attr,
                                  static_cast<std::size_t>(tavo_environment->thread_stack_size)));
  check(pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED));
  check(pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM));
  pthread_t t;
  ++callback_threads;
  check(pthread_create(&t, &attr, callbackThread, nullptr));
  pthread_attr_destroy(&attr);
}

tavo_callback_t callbackFuncGet(const uhandler_t* record) {
  return record->handle ? as_handle(record->handle)->callback : nullptr;
}

std::int64_t look_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(LookClock::now().time_since_epoch())
      .count();
}

// Marks the records on the queue as left to a busy thread when no thread looks at them. The
// mutex is held.
void note_left() {
  if (MPID_Qempty(&syscallback_queue) || lookers > 0) {
    left_since.store(0, std::memory_order_relaxed);
  } else if (left_since.load(std::memory_order_relaxed) == 0) {
    left_since.store(look_clock_ns(), std::memory_order_release);
  }
}

// The mutex is held.
void unqueue(uhandler_t* record) {
  MPID_Qdelete(record);
  queue_length.store(queue_length.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

// Until a record is queued, the layer closes or the look's time is over.
void look_for_records(LookClock::time_point until) {
  while (queue_length.load(std::memory_order_acquire) == 0 && !closing() &&
         LookClock::now() < until)
    sched_yield();
}

void* callbackThread(void*) {
  {
    Guard g{Take::plain};
    my_waiter();
  }
  LookClock::time_point look_until = LookClock::now() + look_time;
  check(pthread_mutex_lock(&syscallback_mutex));
  for (;;) {
    if (closing()) {
      // Counted out only once done with the TAVO lock, so that finalize, which waits for the
      // count to reach 0, closes the transport (and its lock) after the last use.
      check(pthread_mutex_unlock(&syscallback_mutex));
      {
        Guard g{Take::plain};
        drop_waiter(static_cast<waiter_t*>(pthread_getspecific(pipe_control.key)));
      }
      check(pthread_mutex_lock(&syscallback_mutex));
      --callback_threads;
      check(pthread_mutex_unlock(&syscallback_mutex));
      return nullptr;
    }
    if (MPID_Qempty(&syscallback_queue)) {
      if (lookers < most_lookers && LookClock::now() < look_until) {
        ++lookers;
        check(pthread_mutex_unlock(&syscallback_mutex));
        look_for_records(look_until);
        check(pthread_mutex_lock(&syscallback_mutex));
        --lookers;
        continue;
      }
      check(pthread_cond_wait(&syscallback_cond, &syscallback_mutex));
      look_until = LookClock::now() + look_time;
      continue;
    }
    auto* record = static_cast<uhandler_t*>(MPID_Qoldest(&syscallback_queue));
    unqueue(record);
    ++runners;
    note_left();
    record->running = 1;
    ++inSysCallback;
    check(pthread_mutex_unlock(&syscallback_mutex));

    tavo_callback_t fn = nullptr;
    {
      // A wait may have finished the handle meanwhile and cleared the record's handle word.
      Guard g{Take::plain};
      fn = callbackFuncGet(record);
      if (fn) as_handle(record->handle)->set_started(1);
    }
    if (fn) {
      in_callback = true;
      fn(&record->handle);
      in_callback = false;
    }

    check(pthread_mutex_lock(&syscallback_mutex));
    ++handled_callbacks;
    --inSysCallback;
    check(pthread_mutex_unlock(&syscallback_mutex));
    {
      Guard g{Take::plain};
      // The callback may have waited on its handle, which then went back to the pool and the
      // word became 0; a handle still there forgets the record it is about to lose.
      if (record->handle) {
        handle_common_t* h = as_handle(record->handle);
        if (h->callback_record == record) h->callback_record = nullptr;
      }
      record->eye = 0;
      MAO_free(handlerq, record);
    }
    look_until = LookClock::now() + look_time;
    check(pthread_mutex_lock(&syscallback_mutex));
    --runners;
  }
}

}  // namespace

int callbackQueuesInit() {
  if (int rc = pthread_mutex_init(&syscallback_mutex, nullptr)) return rc;
  if (int rc = pthread_cond_init(&syscallback_cond, nullptr)) return rc;
  MPID_Qinit(&syscallback_queue);
  queued_callbacks = handled_callbacks = callback_threads = inSysCallback = lookers = runners = 0;
  left_since.store(0, std::memory_order_relaxed);
  queue_length.store(0, std::memory_order_relaxed);
  return 0;
}

// Run by the layer's one pair of fork hooks, inside the TAVO mutex.
void callback_fork_prepare() { check(pthread_mutex_lock(&syscallback_mutex)); }
void callback_fork_after() { check(pthread_mutex_unlock(&syscallback_mutex)); }

void callbackQueuesReset() {
  pthread_cond_destroy(&syscallback_cond);
  pthread_mutex_destroy(&syscallback_mutex);
  inSysCallback = 0;
}

void queue_callback(handle_common_t* h, std::uint32_t receive) {
  check(pthread_mutex_lock(&syscallback_mutex));
  auto* record = new (MAO_malloc(handlerq)) uhandler_t{};
  record->eye = eye_catcher;
  record->receive = receive;
  record->handle = as_word(h);
  MPID_Qappend(&syscallback_queue, record);
  queue_length.store(queue_length.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  h->callback_record = record;
  ++queued_callbacks;
  if (queued_callbacks - handled_callbacks > callback_threads &&
      callback_threads < tavo_environment->callback_threads)
    create_new_callback_thread();
  // A looker or a thread that runs a callback takes the record when it can; only with neither
  // is a sleeper woken. Any thread asleep now went to sleep before the record was queued, so the
  // signal after the unlock still finds one.
  const bool wake = lookers == 0 && runners == 0;
  if (!wake) note_left();
  check(pthread_mutex_unlock(&syscallback_mutex));
  if (wake) check(pthread_cond_signal(&syscallback_cond));
}

void hand_on_left_callbacks() {
  const std::int64_t since = left_since.load(std::memory_order_acquire);
  if (since == 0) return;
  const auto bound = in_callback ? own_left_bound : left_bound;
  if (look_clock_ns() - since < std::chrono::nanoseconds(bound).count()) return;
  check(pthread_mutex_lock(&syscallback_mutex));
  const bool wake = !MPID_Qempty(&syscallback_queue) && lookers == 0 &&
                    left_since.load(std::memory_order_relaxed) != 0;
  // The woken thread marks what it leaves in its turn.
  left_since.store(0, std::memory_order_relaxed);
  check(pthread_mutex_unlock(&syscallback_mutex));
  if (wake) check(pthread_cond_signal(&syscallback_cond));
}

void drop_callback(handle_common_t* h) {
  uhandler_t* record = h->callback_record;
  if (h->callback == nullptr || record == nullptr) return;
  check(pthread_mutex_lock(&syscallback_mutex));
  if (record->running == 0) {
    ++handled_callbacks;
    unqueue(record);
    note_left();
    record->eye = 0;
    MAO_free(handlerq, record);
  } else if (!h->started()) {
    // Taken but not yet started: the thread finds no handle and does not call.
    record->handle = 0;
  }
  check(pthread_mutex_unlock(&syscallback_mutex));
  h->callback_record = nullptr;
}

void wake_callback_threads_for_close() {
  constexpr int rounds = 1000;
  constexpr useconds_t pause_us = 50;
  for (int i = 0; i < rounds; ++i) {
    check(pthread_mutex_lock(&syscallback_mutex));
    const int alive = callback_threads;
    if (alive > 0) check(pthread_cond_broadcast(&syscallback_cond));
    check(pthread_mutex_unlock(&syscallback_mutex));
    if (alive == 0) return;
    usleep(pause_us);
  }
}

int callback_threads_alive() {
  check(pthread_mutex_lock(&syscallback_mutex));
  const int n = callback_threads;
  check(pthread_mutex_unlock(&syscallback_mutex));
  return n;
}

}  // namespace gnu::visibility("hidden")]]tavo
