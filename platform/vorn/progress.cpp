// Progress: the pass that moves everything, the dispatch lock, and the dispatch thread that runs
// handlers while the application computes (interrupt mode) or, with interrupts off, makes a pass
// every polling interval so that no peer waits on a task that is computing.
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/vorn/transport.h"

namespace vorn {
namespace {

// While messages wait for room at a peer, the dispatch thread looks this often.
constexpr std::uint64_t queued_look_ns = 50'000;
// The dispatch thread's dozes in interrupt mode while the application polls.
constexpr std::uint64_t shortest_doze_ns = 50'000;
constexpr std::uint64_t longest_doze_ns = 500'000;
// How long the dispatch thread in interrupt mode goes on looking after the last pass that moved
// something, before it sleeps again.
constexpr std::uint64_t linger_ns = 100'000;
// How long an interrupt-mode wait on TCP lasts before the node's mailbox gets a look.
constexpr int tcp_wait_ms = 1;
constexpr std::uint64_t interrupt_idle_ns = 100'000'000;
// How often the dispatch thread asks whether the node's peers still live, and the longest it
// sleeps while one could die unseen.
constexpr std::uint64_t lost_look_ns = 100'000'000;
constexpr std::uint64_t lost_look_sleep_ns = 1'000'000'000;

std::uint64_t now_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1'000'000'000 + std::uint64_t(now.tv_nsec);
}

long private_futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value,
                   const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value,
                 timeout, nullptr, 0);
}

void pause_briefly() {
  const timespec pause{.tv_sec = 0, .tv_nsec = long(queued_look_ns)};
  nanosleep(&pause, nullptr);
}

void idle_wait(Transport& t, bool fruitless) {
  // Read before the state that decides the wait: a thread that changes it (switches interrupt mode
  // on, queues a message) and then wakes us, after this load, makes the futex wait below return.
  const std::uint32_t seen = t.wakeup.load(std::memory_order_acquire);
  // Our own messages waiting for room at a peer must arrive without a further call by the
  // sender, and a connection under way must not wait a polling interval for its next step.
  const bool queued = t.sending_count.load(std::memory_order_acquire) > 0 ||
                      t.unsent_count.load(std::memory_order_acquire) > 0;
  const bool greeting = t.handshakes.load(std::memory_order_acquire) > 0;
  const bool tcp = t.epoll_fd >= 0;
  if (t.interrupt.load(std::memory_order_acquire)) {
    if (tcp) {
      tcp_wait(t, queued ? 0 : tcp_wait_ms, fruitless);
      if (queued) pause_briefly();
    } else {
      mailbox_wait(t, queued ? queued_look_ns : interrupt_idle_ns, fruitless);
    }
    return;
  }
  if (queued) return pause_briefly();
  if (greeting && tcp) {
    tcp_wait(t, tcp_wait_ms);
    return;
  }
  const std::uint64_t ns = t.mailboxes.empty()
                               ? t.polling_interval_ns
                               : std::min(t.polling_interval_ns, lost_look_sleep_ns);
  const timespec timeout{.tv_sec = time_t(ns / 1'000'000'000), .tv_nsec = long(ns % 1'000'000'000)};
  private_futex(&t.wakeup, FUTEX_WAIT, seen, &timeout);
}

// In interrupt mode: while an application thread keeps polling, it runs the handlers itself, and
// a dispatch thread that senders had to wake for every message would only cost them a system call
// and take processors and the dispatch lock from it. The thread dozes instead, beyond their reach,
// for longer and longer as the polls go on; once a whole doze passes without a poll it sleeps
// where senders wake it. True when it dozed.
bool dozed_beside_poller(Transport& t, std::uint64_t* polls_seen, std::uint64_t* doze_ns) {
  const std::uint64_t polls = t.application_polls.load(std::memory_order_relaxed);
  if (polls == *polls_seen || !t.interrupt.load(std::memory_order_acquire)) {
    *polls_seen = polls;
    *doze_ns = shortest_doze_ns;
    return false;
  }
  *polls_seen = polls;
  const timespec doze{.tv_sec = 0, .tv_nsec = long(*doze_ns)};
  nanosleep(&doze, nullptr);
  *doze_ns = std::min(*doze_ns * 2, longest_doze_ns);
  return true;
}

// Drains what a wake-up brought. In interrupt mode the thread then goes on looking for a while:
// what the handlers sent is often answered at once (a lock request by its unlock, a put by the
// next), and a thread asleep would have to be woken for each of them, which costs the sender a
// system call and the answer the time a sleeper takes to run. An application thread that starts
// to poll ends the lingering, since it runs the handlers itself. True when anything moved.
bool drain(Transport& t, std::uint64_t polls_seen) {
  bool moved_any = false;
  std::uint64_t quiet_since = 0;
  for (;;) {
    if (progress_pass(t)) {
      moved_any = true;
      quiet_since = 0;
    } else if (!moved_any) {
      return false;
    }
    if (!t.interrupt.load(std::memory_order_relaxed) ||
        t.stopping.load(std::memory_order_relaxed) ||
        t.application_polls.load(std::memory_order_relaxed) != polls_seen)
      return true;
    const std::uint64_t now = now_ns();
    if (quiet_since == 0)
      quiet_since = now;
    else if (now - quiet_since >= linger_ns)
      return true;
  }
}

void dispatch_loop(Transport* t) {
  std::uint64_t last_look = now_ns();
  bool fruitless = false;  // the passes after the last wake-up moved nothing
  std::uint64_t polls_seen = t->application_polls.load(std::memory_order_relaxed);
  std::uint64_t doze_ns = shortest_doze_ns;
  while (!t->stopping.load(std::memory_order_acquire)) {
    const bool dozed = dozed_beside_poller(*t, &polls_seen, &doze_ns);
    if (!dozed) idle_wait(*t, fruitless);
    if (t->stopping.load(std::memory_order_acquire)) break;
    // Under the dispatch lock, as the links report theirs: the error handler runs as a handler.
    if (!t->mailboxes.empty() && now_ns() - last_look >= lost_look_ns && t->dispatch.try_lock()) {
      look_for_lost_peers(*t);
      t->dispatch.unlock();
      last_look = now_ns();
    }
    if (dozed) {
      fruitless = false;  // what the pollers left is news to this thread
      continue;
    }
    fruitless = !drain(*t, polls_seen);
  }
}

}  // namespace

thread_local std::uint64_t idle_looks = 0;

DispatchLock::DispatchLock() { pthread_mutex_init(&waiting_, nullptr); }

void DispatchLock::acquire() {
  constexpr int spins = 100;
  std::uint32_t expected = 0;
  if (word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                    std::memory_order_relaxed))
    return;
  for (int i = 0; i < spins; ++i) {
    __builtin_ia32_pause();
    expected = 0;
    if (word_.load(std::memory_order_relaxed) == 0 &&
        word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                      std::memory_order_relaxed))
      return;
  }
  // Marked as slept on from here: whoever lets go next wakes one sleeper.
  while (word_.exchange(2, std::memory_order_acquire) != 0)
    private_futex(&word_, FUTEX_WAIT, 2, nullptr);
}

void DispatchLock::release() {
  if (word_.exchange(0, std::memory_order_release) == 2)
    private_futex(&word_, FUTEX_WAKE, 1, nullptr);
}

void DispatchLock::take_ownership(int depth) {
  owner_.store(pthread_self(), std::memory_order_relaxed);
  depth_ = depth;
}

// The word first: a thread that holds the lock finds it taken, and only then asks who it is.
void DispatchLock::lock() {
  std::uint32_t expected = 0;
  if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
    if (held_by_me()) {
      ++depth_;
      return;
    }
    acquire();
  }
  take_ownership(1);
}

bool DispatchLock::try_lock() {
  std::uint32_t expected = 0;
  if (word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
    take_ownership(1);
    return true;
  }
  if (!held_by_me()) return false;
  ++depth_;
  return true;
}

bool DispatchLock::try_lock_if_free() {
  if (word_.load(std::memory_order_relaxed) != 0) {
    if (!held_by_me()) return false;
    ++depth_;
    return true;
  }
  return try_lock();
}

void DispatchLock::unlock() {
  if (--depth_ > 0) return;
  owner_.store(pthread_t{}, std::memory_order_relaxed);
  release();
}

int DispatchLock::timed_wait(pthread_cond_t* condition, const timespec* deadline) {
  const int saved = depth_;
  pthread_mutex_lock(&waiting_);
  depth_ = 0;
  owner_.store(pthread_t{}, std::memory_order_relaxed);
  release();
  const int result = pthread_cond_timedwait(condition, &waiting_, deadline);
  pthread_mutex_unlock(&waiting_);
  acquire();
  take_ownership(saved);
  return result;
}

int DispatchLock::signal(pthread_cond_t* condition) {
  pthread_mutex_lock(&waiting_);
  const int result = pthread_cond_signal(condition);
  pthread_mutex_unlock(&waiting_);
  return result;
}

void DispatchLock::yield_if_held() {
  if (!held_by_me()) return;
  const int saved = depth_;
  owner_.store(pthread_t{}, std::memory_order_relaxed);
  depth_ = 0;
  release();
  sched_yield();
  acquire();
  take_ownership(saved);
}

bool progress_pass(Transport& t) {
  if (t.terminated.load(std::memory_order_acquire)) return false;
  const std::uint64_t before = moved(t);
  push_all(t);
  const bool tcp = t.tcp_peers.load(std::memory_order_relaxed) > 0 || t.listen_fd >= 0;
  // An idle pass only looks; at watched rings, under the lock, while no other thread holds it.
  if (arrivals_in_sight(t)) {
    if (t.dispatch.try_lock()) {
      if (tcp) tcp_progress(t);
      run_due(t);
      receive_all(t);
      t.dispatch.unlock();
    }
  } else if (!watching_rings(t)) {
    ++idle_looks;
  } else if (t.dispatch.try_lock_if_free()) {
    if (Peer* peer = watched_frame_in_sight(t))
      receive_watched(t, *peer);
    else
      ++idle_looks;
    t.dispatch.unlock();
  }
  return moved(t) != before;
}

void wake_dispatch_thread(Transport& t) {
  t.wakeup.fetch_add(1, std::memory_order_release);
  private_futex(&t.wakeup, FUTEX_WAKE, 1, nullptr);
  if (t.mailbox != nullptr && t.mailbox->sleeping.load(std::memory_order_relaxed)) mailbox_wake(t);
}

void start_dispatch_thread(Transport& t) {
  t.dispatch_thread = std::thread(dispatch_loop, &t);
  t.dispatch_thread_id = t.dispatch_thread.native_handle();
}

void stop_dispatch_thread(Transport& t) {
  t.stopping.store(true, std::memory_order_release);
  if (!t.dispatch_thread.joinable()) return;
  wake_dispatch_thread(t);
  if (pthread_equal(t.dispatch_thread_id, pthread_self()))
    t.dispatch_thread.detach();
  else
    t.dispatch_thread.join();
}

void report_lost(Transport& t, Peer& peer) {
  if (peer.lost_reported.exchange(true, std::memory_order_acq_rel)) return;
  peer.ended.store(true, std::memory_order_release);
  peer.send_lock.lock();
  drop_queue(t, peer);
  peer.send_lock.unlock();
  if (t.error_handler != nullptr && !t.stopping.load(std::memory_order_relaxed)) {
    int handle = t.handle, code = vorn::code(Err::peer_lost), type = int(AsyncError::peer_lost),
        task = peer.task, source = -1;
    t.error_handler(&handle, &code, &type, &task, &source);
  }
}

}  // namespace vorn
