// Callback threads: completions queue callback records, and detached threads, made on demand up
// to the limit, run the callbacks in completion order outside the TAVO lock.
//
// Lock order: the TAVO lock, then syscallback_mutex. A callback thread never holds both; it takes
// the TAVO lock only to mark the callback started and to return the record. The running word of
// a record is read and written under syscallback_mutex, so that a wait that drops a queued record
// and the thread that takes it never both have it.
//
// Hand-off: callbacks come in runs (the commands of one collective cycle, one from each member,
// the steps of a schedule), and waking a sleeping thread costs the queuing thread, which holds the
// TAVO lock, a system call, and the callback the sleeper's way back onto a core. So a thread that
// finds the queue empty first looks again, without the mutex, until a bounded time after its last
// callback or wake-up, and only then sleeps on the condition; a queuing thread signals only for
// the records that the threads looking now will not take, and after it has let go of the mutex,
// which the woken thread needs first. A looker is counted out under the mutex and looks at the
// queue once more before it sleeps, so no record is left without a thread; one that sees a record
// taken by another goes on looking for the rest of its time. It yields the processor between
// looks, so that a thread with work on the same processor runs first, and an idle task stops
// spending any once its threads' looks are over.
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
// before it sleeps, and how many look at once: one for each member's command of a small cycle,
// and a bounded cost to an idle task, those few threads for well under a millisecond. The look
// outlasts the pause between two cycles of a large collective access.
constexpr std::chrono::microseconds look_time{300};
constexpr std::int32_t most_lookers = 4;
// Threads looking at the queue without the mutex; changed and read under it.
std::int32_t lookers = 0;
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
    if (fn) fn(&record->handle);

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
  }
}

}  // namespace

int callbackQueuesInit() {
  if (int rc = pthread_mutex_init(&syscallback_mutex, nullptr)) return rc;
  if (int rc = pthread_cond_init(&syscallback_cond, nullptr)) return rc;
  MPID_Qinit(&syscallback_queue);
  queued_callbacks = handled_callbacks = callback_threads = inSysCallback = lookers = 0;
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
  const std::int32_t waiting = queue_length.load(std::memory_order_relaxed) + 1;
  queue_length.store(waiting, std::memory_order_release);
  h->callback_record = record;
  ++queued_callbacks;
  if (queued_callbacks - handled_callbacks > callback_threads &&
      callback_threads < tavo_environment->callback_threads)
    create_new_callback_thread();
  // Each looker takes one record before it can look or sleep again. Any thread asleep now went to
  // sleep before the record was queued, so the signal after the unlock still finds one.
  const bool wake = waiting > lookers;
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
