// The transport in real jobs started by mpiexec: every task talks to every task, itself included,
// over shared memory within a node and TCP between nodes, and answers pings from its dispatch
// thread while it computes or waits with a probe now and then.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/roq/job.h"
#include "platform/vorn/vorn.h"
#include "tests/platform/vorn/fixtures/stamped_messages.h"

namespace vorn_test {
namespace {

using namespace vorn;

constexpr int done_handler = 3;
constexpr int ping_handler = 4;
constexpr int pong_handler = 5;
constexpr int probed_ping_handler = 7;
constexpr int probed_pong_handler = 8;
constexpr int waiting_handler = 9;

int the_handle() {
  static const int handle = [] {
    received = new Received(roq::place().tasks);
    return open_transport();
  }();
  return handle;
}

// Done messages by round: a fast task may start the next round while others finish this one.
constexpr int rounds = 6;
std::atomic<int> dones[rounds], pings{0}, pongs{0};
// The pings of the probing task, those that a thread other than its own answered, and the answers.
std::atomic<int> probed_pings{0}, answered_elsewhere{0}, probed_pongs{0}, waiting{0};
pthread_t probing_thread;
void* on_done(int*, void* header, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*,
              void**) {
  std::uint64_t round;
  std::memcpy(&round, header, sizeof round);
  ++dones[round];
  return nullptr;
}
void* on_ping(int*, void*, std::uint32_t*, vorn_msg_info_t* info, vorn_completion_handler_t*,
              void**) {
  ++pings;
  EXPECT_EQ(send_word(the_handle(), info->source, pong_handler, 0), 0);
  return nullptr;
}
void* on_probed_ping(int*, void*, std::uint32_t*, vorn_msg_info_t* info, vorn_completion_handler_t*,
                     void**) {
  if (!pthread_equal(pthread_self(), probing_thread)) ++answered_elsewhere;
  ++probed_pings;
  EXPECT_EQ(send_word(the_handle(), info->source, probed_pong_handler, 0), 0);
  return nullptr;
}
void* on_probed_pong(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*,
                     void**) {
  ++probed_pongs;
  return nullptr;
}
void* on_waiting(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*,
                 void**) {
  ++waiting;
  return nullptr;
}
void* on_pong(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*, void**) {
  ++pongs;
  return nullptr;
}

// Tells every task that this one has sent all it had for this round, and waits for theirs.
void end_round(int handle, int round) {
  const int tasks = roq::place().tasks;
  for (int target = 0; target < tasks; ++target)
    ASSERT_EQ(send_word(handle, target, done_handler, std::uint64_t(round)), 0);
  poll_until(handle, [&] { return dones[round].load() == tasks; });
}

TEST(VornJob, EveryTaskTalksToEveryTaskInOrder) {
  const roq::Place& place = roq::place();
  const int handle = the_handle();
  ASSERT_EQ(VORN_Addr_set(handle, on_data, data_handler), 0);
  ASSERT_EQ(VORN_Addr_set(handle, on_done, done_handler), 0);
  ASSERT_EQ(VORN_Addr_set(handle, on_ping, ping_handler), 0);
  ASSERT_EQ(VORN_Addr_set(handle, on_pong, pong_handler), 0);
  ASSERT_EQ(VORN_Addr_set(handle, on_probed_ping, probed_ping_handler), 0);
  ASSERT_EQ(VORN_Addr_set(handle, on_probed_pong, probed_pong_handler), 0);
  ASSERT_EQ(VORN_Addr_set(handle, on_waiting, waiting_handler), 0);
  int node_tasks = 0, shared = -1;
  ASSERT_EQ(VORN_Qenv(handle, Query::node_tasks, &node_tasks), 0);
  ASSERT_EQ(VORN_Qenv(handle, Query::shared_memory, &shared), 0);
  EXPECT_EQ(node_tasks, int(place.node_tasks.size()));
  EXPECT_EQ(shared, node_tasks > 1 ? 1 : 0);
  std::vector<int> ids(static_cast<std::size_t>(node_tasks));
  ASSERT_EQ(VORN_Qenv(handle, Query::node_task_ids, ids.data()), 0);
  EXPECT_TRUE(std::equal(ids.begin(), ids.end(), place.node_tasks.begin()));

  constexpr int per_target = 36;
  const vorn_layout_t spread = register_alternate(handle);
  std::atomic<int> done{0};
  for (std::uint32_t sequence = 0; sequence < per_target; ++sequence)
    for (int target = 0; target < place.tasks; ++target)
      send_stamped(handle, place.task, (place.task + target) % place.tasks, sequence, spread,
                   &done);
  poll_until(handle, [&] {
    return received->completed.load() == per_target * place.tasks &&
           done.load() == per_target * place.tasks;
  });
  EXPECT_EQ(received->errors.load(), 0);
  end_round(handle, 1);
}

constexpr int pings_sent = 50;
int waits_announced = 0;  // the waiting rounds so far, on every task

// Task 0 sends the last task `pings_sent` pings on `ping`, each once the one before was answered,
// while the last task waits for them in interrupt mode as `wait` does. The pings start when the
// last task says it waits: one still polling at the round's end would answer them itself.
template <class Wait>
void ping_a_waiting_task(int round, int ping, const std::atomic<int>& pongs, Wait wait) {
  const roq::Place& place = roq::place();
  const int handle = the_handle();
  const int last = place.tasks - 1;
  const int announced = ++waits_announced;
  if (place.task == last) {
    ASSERT_EQ(VORN_Senv(handle, Setting::interrupt, 1), 0);
  }
  end_round(handle, round);
  if (place.task == 0 && last != 0) {
    poll_until(handle, [&] { return waiting.load() == announced; });
    for (int k = 0; k < pings_sent; ++k) {
      ASSERT_EQ(send_word(handle, last, ping, 0), 0);
      poll_until(handle, [&] { return pongs.load() == k + 1; });
    }
  } else if (place.task == last && last != 0) {
    ASSERT_EQ(send_word(handle, 0, waiting_handler, 0), 0);
    wait();
    ASSERT_EQ(VORN_Senv(handle, Setting::interrupt, 0), 0);
  }
  end_round(handle, round + 1);
}

// A task that waits with a probe now and then, as a long wait on shared memory does, does not run
// the handlers as messages come: its dispatch thread must, or every message waits for the next
// probe.
TEST(VornJob, TheDispatchThreadAnswersBetweenRareProbes) {
  // Closer together than a dispatch thread dozing beside a poller would look again.
  constexpr useconds_t between_probes_us = 20;
  probing_thread = pthread_self();
  ping_a_waiting_task(2, probed_ping_handler, probed_pongs, [] {
    while (probed_pings.load() < pings_sent) {
      ASSERT_EQ(VORN_Probe(the_handle()), 0);
      usleep(between_probes_us);
    }
  });
  // A probe may catch one now and then; answering most of them is the dispatch thread's.
  const roq::Place& place = roq::place();
  if (place.task == place.tasks - 1 && place.task != 0) {
    EXPECT_GT(answered_elsewhere.load(), pings_sent / 2);
  }
}

TEST(VornJob, TheDispatchThreadAnswersWhileTheTaskComputes) {
  ping_a_waiting_task(4, ping_handler, pongs, [] {
    while (pings.load() < pings_sent) std::this_thread::yield();  // computing, never polling
  });
  EXPECT_EQ(VORN_Term(the_handle()), 0);
}

}  // namespace
}  // namespace vorn_test
