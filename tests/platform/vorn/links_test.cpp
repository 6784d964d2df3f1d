// The transport between forked tasks, over shared memory, over TCP between nodes, and over TCP
// within a node when shared memory is switched off: order across transfer types and sizes, floods
// both ways, huge headers, sends to oneself, accumulates, late handlers, interrupt mode, threads,
// the lock functions, a lost peer, an ended peer and an intruder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/roq/job.h"
#include "platform/vorn/transport.h"
#include "platform/vorn/vorn.h"
#include "tests/platform/vorn/fixtures/job_double.h"
#include "tests/platform/vorn/fixtures/stamped_messages.h"

namespace vorn {
namespace {

using namespace vorn_test;

struct Link {
  const char* name;
  JobShape shape;
  bool shared_memory;
};

void PrintTo(const Link& link, std::ostream* out) { *out << link.name; }

class Links : public ::testing::TestWithParam<Link> {};

TEST_P(Links, KeepOrderAcrossTypesSizesAndTargetsSelfIncluded) {
  const Link link = GetParam();
  const int tasks = int(link.shape.node_of.size());
  constexpr int per_target = 48;
  run_job(link.shape, [&](int task) {
    received = new Received(tasks);
    const int handle = open_transport(link.shared_memory);
    ASSERT_EQ(VORN_Addr_set(handle, on_data, data_handler), 0);
    const vorn_layout_t spread = register_alternate(handle);
    std::atomic<int> done{0};
    for (std::uint32_t sequence = 0; sequence < per_target; ++sequence)
      for (int target = 0; target < tasks; ++target)
        send_stamped(handle, task, (task + target) % tasks, sequence, spread, &done);
    poll_until(handle, [&] {
      return received->completed.load() == per_target * tasks && done.load() == per_target * tasks;
    });
    EXPECT_EQ(received->errors.load(), 0);
    EXPECT_EQ(received->messages.load(), per_target * tasks);
    std::int64_t totals[stat_word::count];
    ASSERT_EQ(VORN_Qenv(handle, Query::statistics, totals), 0);
    EXPECT_EQ(totals[stat_word::packets_received], per_target * tasks);
    EXPECT_GT(totals[stat_word::bytes_sent], 0);
    EXPECT_GT(totals[stat_word::bytes_received], 0);
    int shared = -1;
    ASSERT_EQ(VORN_Qenv(handle, Query::shared_memory, &shared), 0);
    const auto& nodes = link.shape.node_of;
    const bool neighbours = std::count(nodes.begin(), nodes.end(), nodes[std::size_t(task)]) > 1;
    EXPECT_EQ(shared, link.shared_memory && neighbours ? 1 : 0);
    // The node's tasks, as the launcher placed them, rising.
    std::vector<int> same_node;
    for (int t = 0; t < tasks; ++t)
      if (nodes[std::size_t(t)] == nodes[std::size_t(task)]) same_node.push_back(t);
    int node_tasks = 0;
    ASSERT_EQ(VORN_Qenv(handle, Query::node_tasks, &node_tasks), 0);
    ASSERT_EQ(node_tasks, int(same_node.size()));
    std::vector<int> ids(same_node.size(), -1);
    ASSERT_EQ(VORN_Qenv(handle, Query::node_task_ids, ids.data()), 0);
    EXPECT_EQ(ids, same_node);
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

TEST_P(Links, FloodBothWaysWithoutWaitingAndProbeAloneDrains) {
  const Link link = GetParam();
  constexpr int messages = 400;
  constexpr std::uint64_t length = 64 * 1024;
  run_job(link.shape, [&](int task) {
    received = new Received(int(link.shape.node_of.size()));
    const int handle = open_transport(link.shared_memory);
    ASSERT_EQ(VORN_Addr_set(handle, on_data, data_handler), 0);
    const int peer = 1 - task;
    if (task > 1) {
      barrier();
      EXPECT_EQ(VORN_Term(handle), 0);
      return;
    }
    std::vector<std::uint8_t> header(sizeof(Stamp)), data(length);
    for (std::uint32_t sequence = 0; sequence < messages; ++sequence) {
      const Stamp stamp{task, sequence, length, std::uint32_t(XferType::am), 0};
      std::memcpy(header.data(), &stamp, sizeof stamp);
      for (std::uint64_t i = 0; i < length; ++i) data[i] = pattern(task, sequence, i);
      vorn_xfer_t cmd{.type = XferType::am,
                      .target = std::uint32_t(peer),
                      .handler = data_handler,
                      .header_length = sizeof stamp,
                      .header = header.data(),
                      .data = data.data(),
                      .data_length = length};
      ASSERT_EQ(VORN_Xfer(handle, &cmd), 0);
    }
    // Task 0 moves everything with probes alone.
    while (received->completed.load() < messages) {
      if (task == 0) {
        ASSERT_EQ(VORN_Probe(handle), 0);
      } else {
        vorn_poll_info_t info{};
        ASSERT_EQ(VORN_Msgpoll(handle, 100, &info), 0);
      }
    }
    EXPECT_EQ(received->errors.load(), 0);
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// Task 0 sends `messages` stamped messages of every type to task 1 and polls until all are done.
void send_stamps_to_task_one(int handle, vorn_layout_t spread, int messages) {
  std::atomic<int> done{0};
  for (std::uint32_t s = 0; s < std::uint32_t(messages); ++s)
    send_stamped(handle, 0, 1, s, spread, &done);
  poll_until(handle, [&] { return done.load() == messages; });
}

// Sends that are done, their completion run or their data copied, arrive while the sender stays
// away from the transport and its dispatch thread looks only once in a long while: every type and
// length.
TEST_P(Links, DoneSendsArriveWhileTheirSenderStaysAway) {
  const Link link = GetParam();
  constexpr int messages = 28;
  run_job(link.shape, [&](int task) {
    setenv("MP_POLLING_INTERVAL", "100000000", 1);
    received = new Received(int(link.shape.node_of.size()));
    const int handle = open_transport(link.shared_memory);
    ASSERT_EQ(VORN_Addr_set(handle, on_data, data_handler), 0);
    const vorn_layout_t spread = register_alternate(handle);
    barrier();
    if (task == 0) {
      send_stamps_to_task_one(handle, spread, messages);
    } else if (task == 1) {
      poll_until(handle, [&] { return received->completed.load() == messages; });
      EXPECT_EQ(received->errors.load(), 0);
    }
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// Threads on small stacks, as the library's callback threads are, poll and probe at once: on
// 96 KiB each they run every handler of every type and length.
struct Pollers {
  int handle;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
};

void* poll_on_a_small_stack(void* argument) {
  auto& p = *static_cast<Pollers*>(argument);
  for (int i = 0; !p.stop.load(); ++i) {
    vorn_poll_info_t info{};
    const int rc = i % 2 ? VORN_Probe(p.handle) : VORN_Msgpoll(p.handle, 100, &info);
    if (rc != 0) ++p.failures;
  }
  return nullptr;
}

TEST_P(Links, PollersOnSmallStacksRunEveryHandler) {
  const Link link = GetParam();
  constexpr int messages = 28, pollers = 3;
  constexpr std::size_t small_stack = 96 * 1024;
  run_job(link.shape, [&](int task) {
    received = new Received(int(link.shape.node_of.size()));
    const int handle = open_transport(link.shared_memory);
    ASSERT_EQ(VORN_Addr_set(handle, on_data, data_handler), 0);
    const vorn_layout_t spread = register_alternate(handle);
    barrier();
    if (task == 0) {
      send_stamps_to_task_one(handle, spread, messages);
    } else if (task == 1) {
      Pollers p{.handle = handle};
      pthread_attr_t attr;
      ASSERT_EQ(pthread_attr_init(&attr), 0);
      ASSERT_EQ(pthread_attr_setstacksize(&attr, small_stack), 0);
      pthread_t ids[pollers];
      for (pthread_t& id : ids) ASSERT_EQ(pthread_create(&id, &attr, poll_on_a_small_stack, &p), 0);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (received->completed.load() < messages && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
      p.stop = true;
      for (pthread_t id : ids) pthread_join(id, nullptr);
      pthread_attr_destroy(&attr);
      EXPECT_EQ(received->completed.load(), messages);
      EXPECT_EQ(received->errors.load(), 0);
      EXPECT_EQ(p.failures.load(), 0);
    }
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// A dense layout's data are the bytes from its lower bound on, whether the base is a buffer or
// null with the lower bound an address; short messages and long ones, to every task.
TEST_P(Links, DenseLayoutsSendTheBytesFromTheirLowerBound) {
  const Link link = GetParam();
  const int tasks = int(link.shape.node_of.size());
  constexpr std::int64_t lower = 40;
  constexpr std::uint64_t lengths[] = {8, 24, 4096, 300'000};
  run_job(link.shape, [&](int task) {
    received = new Received(tasks);
    const int handle = open_transport(link.shared_memory);
    ASSERT_EQ(VORN_Addr_set(handle, on_data, data_handler), 0);
    std::vector<std::uint8_t> buffer(std::size_t(lower) + lengths[std::size(lengths) - 1]);
    auto dense_from = [&](std::int64_t offset) {
      // Eight-byte items that touch, the first one `offset` bytes past the base. Registering
      // copies the program.
      std::uint32_t c[] = {std::uint32_t(Op::copy),
                           0,
                           8,
                           0,
                           std::uint32_t(std::uint64_t(offset)),
                           std::uint32_t(std::uint64_t(offset) >> 32),
                           std::uint32_t(Op::iterate),
                           std::uint32_t(-copy_words)};
      dgsp_descr_t descr{.code = c,
                         .code_words = 8,
                         .depth = 1,
                         .density = Density::dense,
                         .size = 8,
                         .extent = 8,
                         .left_extent = offset,
                         .right_extent = offset + 8};
      vorn_util_cmd_t cmd{};
      cmd.command = UtilCmd::register_layout;
      cmd.register_layout.descr = &descr;
      EXPECT_EQ(VORN_Util(handle, &cmd), 0);
      return cmd.register_layout.layout;
    };
    const std::int64_t address = std::int64_t(reinterpret_cast<std::uintptr_t>(buffer.data()));
    const struct {
      vorn_layout_t layout;
      const void* base;
    } forms[] = {{dense_from(lower), buffer.data()}, {dense_from(address + lower), nullptr}};
    std::uint32_t sequence = 0;
    for (const auto& form : forms)
      for (const std::uint64_t length : lengths) {
        for (int target = 0; target < tasks; ++target) {
          for (std::uint64_t i = 0; i < length; ++i)
            buffer[std::size_t(lower) + i] = pattern(task, sequence, i);
          const Stamp stamp{task, sequence, length, std::uint32_t(XferType::am_layout), 0};
          vorn_xfer_t x{.type = XferType::am_layout,
                        .target = std::uint32_t(target),
                        .handler = data_handler,
                        .header_length = sizeof stamp,
                        .header = &stamp,
                        .data = form.base,
                        .data_length = length,
                        .layout = form.layout};
          ASSERT_EQ(VORN_Xfer(handle, &x), 0);
          // Without a completion handler the data are taken before the call returns.
          std::fill(buffer.begin(), buffer.end(), 0xee);
        }
        ++sequence;
      }
    poll_until(handle, [&] { return received->completed.load() == int(sequence) * tasks; });
    EXPECT_EQ(received->errors.load(), 0);
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// ---------------------------------------------------------------------------------------------
// Sends to oneself: the send completion runs before the receive side sees the message.

std::atomic<int> self_sent{0}, self_seen{0}, self_order_errors{0};
void self_completion(int*, void*, vorn_completion_info_t*) { ++self_sent; }
void* self_header(int*, void*, std::uint32_t*, vorn_msg_info_t* info, vorn_completion_handler_t*,
                  void**) {
  if (self_sent.load() <= self_seen.load()) ++self_order_errors;
  ++self_seen;
  info->consumed = 1;
  return nullptr;
}

TEST(SelfSends, CompleteBeforeTheyArriveAtAnySize) {
  run_job(vorn_test::one_node(1), [](int) {
    const int handle = open_transport();
    ASSERT_EQ(VORN_Addr_set(handle, self_header, 3), 0);
    std::vector<std::uint8_t> data(5 * 1024 * 1024, 1);
    const std::uint64_t lengths[] = {0, 8, 70'000, data.size()};
    for (int round = 0; round < 8; ++round)
      for (std::uint64_t length : lengths) {
        std::uint64_t header = 42;
        vorn_xfer_t cmd = word_message(0, 3, &header, data.data(), length);
        cmd.completion = self_completion;
        ASSERT_EQ(VORN_Xfer(handle, &cmd), 0);
      }
    poll_until(handle, [] { return self_seen.load() == 32; });
    EXPECT_EQ(self_sent.load(), 32);
    EXPECT_EQ(self_order_errors.load(), 0);
    EXPECT_EQ(VORN_Term(handle), 0);
    EXPECT_EQ(VORN_Term(handle), code(Err::not_initialized));
  });
}

// ---------------------------------------------------------------------------------------------
// Accumulate: the receiver places by a program that starts with {4, op, type}.

std::int64_t add_ints(void* in, void* inout, std::int64_t bytes, int, int) {
  const std::int64_t n = bytes / 4;
  for (std::int64_t i = 0; i < n; ++i)
    static_cast<std::int32_t*>(inout)[i] += static_cast<std::int32_t*>(in)[i];
  return n * 4;
}

std::vector<std::int32_t>* window = nullptr;
vorn_layout_t accumulate_layout = nullptr;
std::atomic<int> accumulated{0};
void accumulate_done(int*, void*, vorn_completion_info_t*) { ++accumulated; }
void* on_accumulate(int*, void*, std::uint32_t*, vorn_msg_info_t* info,
                    vorn_completion_handler_t* completion, void**) {
  info->place_layout = accumulate_layout;
  info->place_bytes = info->data_length;
  *completion = accumulate_done;
  return window->data();
}

TEST_P(Links, AccumulateCombinesEveryElementOnce) {
  const Link link = GetParam();
  constexpr int ints = 300'001;
  run_job(link.shape, [&](int task) {
    const int handle = open_transport(link.shared_memory);
    vorn_util_cmd_t reg{};
    reg.command = UtilCmd::register_accumulate;
    reg.register_accumulate.function = add_ints;
    ASSERT_EQ(VORN_Util(handle, &reg), 0);
    // {4, sum, int}, then every other int of the window: element i goes to window[2i].
    static std::uint32_t code[] = {std::uint32_t(Op::accumulate),
                                   3,
                                   7,
                                   std::uint32_t(Op::copy),
                                   0,
                                   4,
                                   0,
                                   0,
                                   0,
                                   std::uint32_t(Op::iterate),
                                   std::uint32_t(-9)};
    dgsp_descr_t descr{.code = code,
                       .code_words = 11,
                       .depth = 1,
                       .density = Density::general,
                       .size = 4,
                       .extent = 8,
                       .left_extent = 0,
                       .right_extent = 4,
                       .element_size = 4};
    vorn_util_cmd_t cmd{};
    cmd.command = UtilCmd::register_layout;
    cmd.register_layout.descr = &descr;
    ASSERT_EQ(VORN_Util(handle, &cmd), 0);
    accumulate_layout = cmd.register_layout.layout;
    window = new std::vector<std::int32_t>(2 * ints, 5);
    ASSERT_EQ(VORN_Addr_set(handle, on_accumulate, 4), 0);
    barrier();
    std::vector<std::int32_t> mine(ints);
    for (int i = 0; i < ints; ++i) mine[std::size_t(i)] = i + task;
    const int tasks = int(link.shape.node_of.size());
    for (int target = 0; target < tasks; ++target) {
      std::uint64_t header = 0;
      vorn_xfer_t x = word_message(target, 4, &header, mine.data(), std::uint64_t(ints) * 4);
      ASSERT_EQ(VORN_Xfer(handle, &x), 0);
    }
    poll_until(handle, [&] { return accumulated.load() == tasks; });
    int bad = 0;
    for (int i = 0; i < ints; ++i) {
      const std::int32_t want = 5 + tasks * i + tasks * (tasks - 1) / 2;
      if ((*window)[std::size_t(2 * i)] != want || (*window)[std::size_t(2 * i + 1)] != 5) ++bad;
    }
    EXPECT_EQ(bad, 0);
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// ---------------------------------------------------------------------------------------------
// A handler registered late: what came for it waits, and what came after it waits behind it.

std::atomic<int> late_order{0}, late_errors{0};
void* on_late(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*, void**) {
  if (late_order++ != 0) ++late_errors;
  return nullptr;
}
void* after_late(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*,
                 void**) {
  if (late_order++ != 1) ++late_errors;
  return nullptr;
}

TEST_P(Links, MessagesWaitForTheirHandlerInOrder) {
  const Link link = GetParam();
  run_job(link.shape, [&](int task) {
    const int handle = open_transport(link.shared_memory);
    if (task == 1) {
      ASSERT_EQ(VORN_Addr_set(handle, after_late, reply_handler), 0);
    }
    barrier();
    if (task == 0) {
      ASSERT_EQ(send_word(handle, 1, late_handler, 1), 0);
      ASSERT_EQ(send_word(handle, 1, reply_handler, 1), 0);
    } else if (task == 1) {
      vorn_poll_info_t info{};
      for (int i = 0; i < 2000; ++i) ASSERT_EQ(VORN_Msgpoll(handle, 100, &info), 0);
      EXPECT_EQ(late_order.load(), 0);
      ASSERT_EQ(VORN_Addr_set(handle, on_late, late_handler), 0);
      poll_until(handle, [] { return late_order.load() == 2; });
      EXPECT_EQ(late_errors.load(), 0);
    }
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// ---------------------------------------------------------------------------------------------
// Interrupt mode: task 1 computes without calling the transport while its handlers answer, also
// right after a stretch in which it polled and ran them itself.

std::atomic<int> pings{0}, pongs{0};
std::atomic<bool> on_own_thread{false};
std::thread::id main_thread;
int ping_handle = -1;
void* on_ping(int*, void*, std::uint32_t*, vorn_msg_info_t* info, vorn_completion_handler_t*,
              void**) {
  ++pings;
  on_own_thread = std::this_thread::get_id() != main_thread;
  if (send_word(ping_handle, info->source, reply_handler, 2) != 0) ++pings;
  return nullptr;
}
void* on_pong(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*, void**) {
  ++pongs;
  return nullptr;
}

TEST_P(Links, InterruptModeAnswersWhileTheTaskComputes) {
  const Link link = GetParam();
  run_job(link.shape, [&](int task) {
    // With interrupts off the dispatch thread still looks every polling interval.
    setenv("MP_POLLING_INTERVAL", "20000", 1);
    main_thread = std::this_thread::get_id();
    ping_handle = open_transport(link.shared_memory);
    ASSERT_EQ(VORN_Addr_set(ping_handle, on_ping, data_handler), 0);
    ASSERT_EQ(VORN_Addr_set(ping_handle, on_pong, reply_handler), 0);
    if (task == 1) {
      ASSERT_EQ(VORN_Senv(ping_handle, Setting::interrupt, 1), 0);
      int on = 0;
      ASSERT_EQ(VORN_Qenv(ping_handle, Query::interrupt, &on), 0);
      EXPECT_EQ(on, 1);
    }
    barrier();
    constexpr int polled = 200, computed = 100;
    if (task == 0) {
      std::vector<double> round_ms;
      for (int round = 0; round < polled + computed; ++round) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(send_word(ping_handle, 1, data_handler, 1), 0);
        poll_until(ping_handle, [&] { return pongs.load() == round + 1; });
        if (round >= polled)
          round_ms.push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
      }
      // The dispatch thread sleeps between the pings; each one must wake it, not wait for its
      // next timed look. Where TCP links are open too, it sleeps on the sockets and looks at the
      // node's mailbox every millisecond.
      const auto& nodes = link.shape.node_of;
      const bool sockets_and_mailbox =
          link.shared_memory && nodes[0] == nodes[1] &&
          std::count(nodes.begin(), nodes.end(), nodes[0]) < std::ssize(nodes);
      std::nth_element(round_ms.begin(), round_ms.begin() + 50, round_ms.end());
      EXPECT_LT(round_ms[50], sockets_and_mailbox ? 3.0 : 0.5) << "median round trip in ms";
    } else if (task == 1) {
      vorn_poll_info_t info{};
      while (pings.load() < polled) ASSERT_EQ(VORN_Msgpoll(ping_handle, 100, &info), 0);
      while (pings.load() < polled + computed) std::this_thread::yield();  // computing
      EXPECT_TRUE(on_own_thread.load());
      ASSERT_EQ(VORN_Senv(ping_handle, Setting::interrupt, 0), 0);
    }
    barrier();
    if (task == 0) {
      // Interrupts off at task 1: its dispatch thread's pass every 20 ms still answers.
      ASSERT_EQ(send_word(ping_handle, 1, data_handler, 1), 0);
      poll_until(ping_handle, [&] { return pongs.load() == polled + computed + 1; });
    } else if (task == 1) {
      while (pings.load() < polled + computed + 1) std::this_thread::yield();
    }
    barrier();
    EXPECT_EQ(VORN_Term(ping_handle), 0);
  });
}

// A task that polls only while it holds the dispatch lock through the lock functions, as
// shared-lock mode does, hears every message, also once its source's ring is watched.
TEST_P(Links, PollingUnderTheLockFunctionsHearsEveryMessage) {
  const Link link = GetParam();
  constexpr int rounds = 50;
  run_job(link.shape, [&](int task) {
    pings = 0;
    pongs = 0;
    main_thread = std::this_thread::get_id();
    ping_handle = open_transport(link.shared_memory);
    ASSERT_EQ(VORN_Addr_set(ping_handle, on_ping, data_handler), 0);
    ASSERT_EQ(VORN_Addr_set(ping_handle, on_pong, reply_handler), 0);
    vorn_util_cmd_t locks{};
    locks.command = UtilCmd::lock_functions;
    ASSERT_EQ(VORN_Util(ping_handle, &locks), 0);
    barrier();
    if (task == 0) {
      for (int round = 0; round < rounds; ++round) {
        ASSERT_EQ(send_word(ping_handle, 1, data_handler, 1), 0);
        poll_until(ping_handle, [&] { return pongs.load() == round + 1; });
      }
    } else if (task == 1) {
      ASSERT_EQ(locks.lock_functions.lock(ping_handle), 0);
      poll_until(ping_handle, [&] { return pings.load() == rounds; });
      ASSERT_EQ(locks.lock_functions.unlock(ping_handle), 0);
    }
    barrier();
    EXPECT_EQ(VORN_Term(ping_handle), 0);
  });
}

// The dispatch thread's wait on the sockets after a wake-up that brought it nothing, as when a
// thread of the task held the dispatch lock and answered the message itself. A watched stream with
// bytes still unread is left to the timed look, or the wait would end at once, again and again; a
// watched stream with nothing to read is still waited on, so that its next message ends the wait.
TEST(SocketWaits, AfterAWakeUpThatBroughtNothingANewMessageStillEndsTheWait) {
  Transport t;
  t.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  ASSERT_GE(t.epoll_fd, 0);
  int quiet[2], unread[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, unread), 0);
  t.watched_sockets[0].fd = quiet[0];
  t.watched_sockets[1].fd = unread[0];
  const char byte = 1;
  ASSERT_EQ(write(unread[1], &byte, 1), 1);
  using Clock = std::chrono::steady_clock;

  Clock::time_point start = Clock::now();
  EXPECT_FALSE(tcp_wait(t, 50, true));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45)) << "the unread bytes ended it";

  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(write(quiet[1], &byte, 1), 1);
  });
  start = Clock::now();
  EXPECT_TRUE(tcp_wait(t, 3000, true));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000)) << "heard only at the look";
  writer.join();

  // An ordinary wait ends at once for the bytes unread.
  EXPECT_TRUE(tcp_wait(t, 3000, false));
  for (int fd : {quiet[0], quiet[1], unread[0], unread[1], t.epoll_fd}) close(fd);
  t.epoll_fd = -1;
  t.watched_sockets[0].fd = -1;
  t.watched_sockets[1].fd = -1;
}

// The utilities, queries and settings never take the dispatch lock: they all answer while
// another thread holds it through the lock functions, as shared-lock mode does. Were one of them
// to wait for it, the holder would give up after a long while and say so.
TEST(Calls, UtilitiesQueriesAndSettingsAnswerWhileAnotherThreadHoldsTheDispatchLock) {
  run_job(one_node(1), [](int) {
    const int handle = open_transport();
    vorn_util_cmd_t locks{};
    locks.command = UtilCmd::lock_functions;
    ASSERT_EQ(VORN_Util(handle, &locks), 0);
    std::atomic<bool> held{false}, answered{false}, gave_up{false};
    std::thread holder([&] {
      EXPECT_EQ(locks.lock_functions.lock(handle), 0);
      held = true;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!answered.load()) {
        if (std::chrono::steady_clock::now() > limit) {
          gave_up = true;
          break;
        }
        std::this_thread::yield();
      }
      EXPECT_EQ(locks.lock_functions.unlock(handle), 0);
    });
    while (!held.load()) std::this_thread::yield();

    const vorn_layout_t layout = register_alternate(handle);
    vorn_util_cmd_t cmd{};
    cmd.command = UtilCmd::reserve_layout;
    cmd.reserve_layout = {layout};
    EXPECT_EQ(VORN_Util(handle, &cmd), 0);
    const std::uint64_t in = 0x0102030405060708;
    std::uint64_t out = 0;
    cmd = {};
    cmd.command = UtilCmd::pack;
    cmd.pack = {VORN_BYTE, &in, sizeof in, &out, sizeof out, 0};
    EXPECT_EQ(VORN_Util(handle, &cmd), 0);
    EXPECT_EQ(out, in);
    for (int i = 0; i < 2; ++i) {
      cmd = {};
      cmd.command = UtilCmd::release_layout;
      cmd.release_layout = {layout, 0};
      EXPECT_EQ(VORN_Util(handle, &cmd), 0);
    }
    int tasks = 0;
    EXPECT_EQ(VORN_Qenv(handle, Query::tasks, &tasks), 0);
    std::int64_t totals[stat_word::count];
    EXPECT_EQ(VORN_Qenv(handle, Query::statistics, totals), 0);
    EXPECT_EQ(VORN_Senv(handle, Setting::interrupt, 1), 0);
    EXPECT_EQ(VORN_Senv(handle, Setting::interrupt, 0), 0);
    answered = true;
    holder.join();
    EXPECT_FALSE(gave_up.load());
    EXPECT_EQ(tasks, 1);
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// ---------------------------------------------------------------------------------------------
// A ring's bytes past the writer's head are a former lap's. Data whose every word is what a frame
// written one lap later would carry must not pass for one: a reader that took them so would wait
// for ever on a frame that is not there, or read rubbish as messages.

std::atomic<int> laps_seen{0}, laps_answered{0}, laps_bad{0};
std::vector<std::uint32_t> lap_landing;
void lap_landed(int*, void* argument, vorn_completion_info_t*) {
  const auto want = std::uint32_t(reinterpret_cast<std::uintptr_t>(argument));
  if (std::any_of(lap_landing.begin(), lap_landing.end(),
                  [&](std::uint32_t w) { return w != want; }))
    ++laps_bad;
  ++laps_seen;
}
void* on_lap_data(int*, void* header, std::uint32_t*, vorn_msg_info_t* info,
                  vorn_completion_handler_t* completion, void** argument) {
  std::uint32_t want;
  std::memcpy(&want, header, sizeof want);
  lap_landing.assign(info->data_length / 4, 0);
  info->place_layout = VORN_BYTE;
  info->place_bytes = info->data_length;
  info->return_flags = return_flag::completion;
  *completion = lap_landed;
  *argument = reinterpret_cast<void*>(std::uintptr_t(want));
  return lap_landing.data();
}
void* on_lap_answer(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*,
                    void**) {
  ++laps_answered;
  return nullptr;
}

TEST(Rings, FormerLapsThatLookLikeFramesAreNotRead) {
  run_job(one_node(2), [](int task) {
    const int handle = open_transport(true);
    ASSERT_EQ(VORN_Addr_set(handle, on_lap_data, data_handler), 0);
    ASSERT_EQ(VORN_Addr_set(handle, on_lap_answer, reply_handler), 0);
    barrier();
    constexpr int rounds = 3000;  // some laps of the ring at 3 KB a message
    constexpr int window = 4;     // messages under way, so that the ring stays watched
    if (task == 0) {
      std::vector<std::uint32_t> data;
      const ShmEnd& out = transport->peers[1].out;
      for (int round = 0; round < rounds; ++round) {
        // Every word is the lap mark of the ring position one lap on; the lengths vary, so that
        // the next lap's frames begin where this lap has data.
        std::uint32_t mark = std::uint32_t(out.index / out.capacity) + 2;
        data.assign(std::size_t(600 + 16 * (round % 37)), mark);
        vorn_xfer_t x{.type = XferType::am,
                      .target = 1,
                      .handler = data_handler,
                      .header_length = sizeof mark,
                      .header = &mark,
                      .data = data.data(),
                      .data_length = data.size() * 4};
        ASSERT_EQ(VORN_Xfer(handle, &x), 0);
        poll_until(handle, [&] { return laps_answered.load() + window > round; });
      }
      EXPECT_GT(out.index, 2 * out.capacity);
    } else {
      for (int round = 0; round < rounds; ++round) {
        poll_until(handle, [&] { return laps_seen.load() > round; });
        ASSERT_EQ(send_word(handle, 0, reply_handler, 1), 0);
      }
      EXPECT_EQ(laps_bad.load(), 0);
    }
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// ---------------------------------------------------------------------------------------------
// Threads: several senders and pollers at once, one of them polling under the dispatch lock
// taken through the lock functions, as shared-lock mode does.

TEST_P(Links, ThreadsSendAndPollAtOnce) {
  const Link link = GetParam();
  constexpr int threads = 4, per_thread = 200;
  run_job(link.shape, [&](int task) {
    received = new Received(int(link.shape.node_of.size()));
    const int handle = open_transport(link.shared_memory);
    ASSERT_EQ(VORN_Addr_set(handle, on_data, data_handler), 0);
    const vorn_layout_t spread = register_alternate(handle);
    vorn_util_cmd_t locks{};
    locks.command = UtilCmd::lock_functions;
    ASSERT_EQ(VORN_Util(handle, &locks), 0);
    barrier();
    if (task > 1) {
      barrier();
      EXPECT_EQ(VORN_Term(handle), 0);
      return;
    }
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w)
      workers.emplace_back([&, w] {
        for (std::uint32_t sequence = 0; sequence < per_thread; ++sequence) {
          // Stay under the light-weight limit and the big sizes: many small messages.
          send_stamped(handle, task, 1 - task, sequence, spread, &done, std::uint32_t(w), 8192);
          vorn_poll_info_t info{};
          if (w == 0) {
            ASSERT_EQ(locks.lock_functions.lock(handle), 0);
            ASSERT_EQ(VORN_Msgpoll(handle, 10, &info), 0);
            ASSERT_EQ(locks.lock_functions.unlock(handle), 0);
          } else {
            ASSERT_EQ(VORN_Msgpoll(handle, 10, &info), 0);
          }
        }
      });
    for (auto& worker : workers) worker.join();
    poll_until(handle, [&] {
      return received->messages.load() == threads * per_thread &&
             received->completed.load() == threads * per_thread &&
             done.load() == threads * per_thread;
    });
    EXPECT_EQ(received->errors.load(), 0) << "sequence numbers are per thread, not per task";
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

const Link all_links[] = {
    {"SharedMemory", vorn_test::one_node(3), true},
    {"Tcp", vorn_test::node_each(3), true},
    {"TcpWithinANode", vorn_test::one_node(3), false},
    {"Mixed", JobShape{{0, 0, 1}}, true},
};
INSTANTIATE_TEST_SUITE_P(, Links, ::testing::ValuesIn(all_links),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

using namespace vorn_test;

// ---------------------------------------------------------------------------------------------
// Ends: a task that ends in order, one that is lost, and a stranger at the door.

std::atomic<int> arrivals{0};
void* count_arrival(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*,
                    void**) {
  ++arrivals;
  return nullptr;
}
std::atomic<int> completions{0}, completion_errors{0};
void count_completion(int*, void*, vorn_completion_info_t* info) {
  ++completions;
  if (info->error != 0) ++completion_errors;
}

void send_note(int handle, int target, vorn_completion_handler_t completion = nullptr) {
  std::uint64_t header = 7;
  // With a completion handler the data are read until it runs, after this function returns.
  static const std::vector<std::uint8_t> data(100'000, 3);
  vorn_xfer_t x = word_message(target, data_handler, &header, data.data(), data.size());
  x.completion = completion;
  ASSERT_EQ(VORN_Xfer(handle, &x), 0);
}

void* ignore_note(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*,
                  void**) {
  return nullptr;
}

// A watched ring is read where its next frame will be; what lies there from the lap before is
// data, which must never pass for a frame, whatever words they hold.
TEST(Rings, DataLeftFromTheLapBeforeNeverPassForAFrame) {
  constexpr std::uint64_t length = 3 * 1024 * 1024 / 2;  // past the end of the ring, once
  for (const std::uint32_t word : {1u, 2u, 3u, 0x40u})
    run_job(one_node(2), [&](int task) {
      arrivals = 0;
      const int handle = open_transport();
      ASSERT_EQ(VORN_Addr_set(handle, count_arrival, data_handler), 0);
      ASSERT_EQ(VORN_Addr_set(handle, ignore_note, reply_handler), 0);
      barrier();
      std::uint64_t header = 1;
      std::vector<std::uint32_t> data(length / 4, word);
      vorn_xfer_t x = word_message(1, data_handler, &header, data.data(), length);
      if (task == 0) {
        ASSERT_EQ(VORN_Xfer(handle, &x), 0);
      }
      vorn_poll_info_t info{};
      if (task == 1) poll_until(handle, [] { return arrivals.load() == 1; });
      // Passes that look at the place where the next frame goes, each brought by a note to
      // oneself, then the frame itself.
      std::uint64_t note = 2;
      vorn_xfer_t to_self = word_message(task, reply_handler, &note);
      for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(VORN_Xfer(handle, &to_self), 0);
        ASSERT_EQ(VORN_Msgpoll(handle, 10, &info), 0);
      }
      barrier();
      x.data_length = 8;
      if (task == 0) {
        ASSERT_EQ(VORN_Xfer(handle, &x), 0);
      }
      if (task == 1) poll_until(handle, [] { return arrivals.load() == 2; });
      EXPECT_EQ(lost_task.load(), -1) << "words " << word;
      barrier();
      EXPECT_EQ(VORN_Term(handle), 0);
    });
}

// A frame found by its stamp is read before the writer stores the head that covers it. A look at
// the head in that moment, for the rest of a long message or at a ring no longer watched, finds
// it behind the reader's place: that is nothing new, not a lap's worth of bytes to read.
TEST(Rings, AHeadBehindTheReadersPlaceHoldsNothingToRead) {
  run_job(one_node(2), [](int task) {
    arrivals = 0;
    const int handle = open_transport();
    ASSERT_EQ(VORN_Addr_set(handle, count_arrival, data_handler), 0);
    barrier();
    if (task == 0) {
      // Too long for the line beside the ring, so that it goes by the ring.
      std::uint64_t header = 1;
      const std::uint64_t data[8] = {};
      vorn_xfer_t x = word_message(1, data_handler, &header, data, sizeof data);
      ASSERT_EQ(VORN_Xfer(handle, &x), 0);
    } else {
      poll_until(handle, [] { return arrivals.load() == 1; });
      std::lock_guard hold(transport->dispatch);
      Peer& source = transport->peers[0];
      std::atomic<std::uint64_t>& head = source.in.ring->head.value;
      const std::uint64_t published = head.load();
      ASSERT_EQ(source.in.index, published);
      // As the reader saw it had it found the message by its stamp alone.
      head.store(published - 64);
      const bool watched = source.watched;
      for (const bool watching : {true, false}) {
        source.watched = watching;
        EXPECT_TRUE(shm_link.readable(source, false).empty()) << "watched " << watching;
        EXPECT_TRUE(shm_link.readable(source, true).empty()) << "watched " << watching;
      }
      source.watched = watched;
      head.store(published);
      EXPECT_EQ(source.in.index, published);
    }
    barrier();
    EXPECT_EQ(lost_task.load(), -1);
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

TEST(Ends, SendsToATaskThatEndedInOrderAreDroppedSilently) {
  for (const Link& link :
       {Link{"SharedMemory", one_node(2), true}, Link{"Tcp", node_each(2), true}})
    run_job(link.shape, [&](int task) {
      const int handle = open_transport(link.shared_memory);
      ASSERT_EQ(VORN_Addr_set(handle, count_arrival, data_handler), 0);
      send_note(handle, 1 - task);
      poll_until(handle, [] { return arrivals.load() == 1; });
      barrier();
      if (task == 1) {
        EXPECT_EQ(VORN_Term(handle), 0);
        barrier();
        return;
      }
      barrier();
      for (int i = 0; i < 50; ++i) send_note(handle, 1, count_completion);
      poll_until(handle, [] { return completions.load() == 50; });
      vorn_poll_info_t info{};
      for (int i = 0; i < 100; ++i) ASSERT_EQ(VORN_Msgpoll(handle, 100, &info), 0);
      EXPECT_EQ(completion_errors.load(), 0);
      EXPECT_EQ(lost_task.load(), -1) << link.name;
      EXPECT_EQ(VORN_Term(handle), 0);
    });
}

TEST(Ends, APeerLostGoesToTheErrorHandler) {
  for (const JobShape& shape : {node_each(2), one_node(2)})
    run_job(shape, [](int task) {
      const int handle = open_transport();
      ASSERT_EQ(VORN_Addr_set(handle, count_arrival, data_handler), 0);
      send_note(handle, 1 - task);
      poll_until(handle, [] { return arrivals.load() == 1; });
      barrier();
      if (task == 1) _exit(0);  // gone without a word
      // Within a node the loss shows when what is sent to the peer finds its ring full for long.
      for (int i = 0; lost_task.load() != 1 && i < 100; ++i) send_note(handle, 1);
      poll_until(handle, [] { return lost_task.load() == 1; });
      send_note(handle, 1);  // dropped: the peer is gone
      EXPECT_EQ(VORN_Term(handle), 0);
    });
}

// A peer that goes while nothing is on its way to it: the task that waits for it, polling or
// computing with interrupts on, hears of the loss all the same.
TEST(Ends, APeerLostWhileIdleEndsTheWait) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    JobShape shape;
    bool interrupts;
  };
  for (const Case& c :
       {Case{"SharedMemoryPolling", one_node(2), false},
        Case{"SharedMemoryComputing", one_node(2), true}, Case{"TcpPolling", node_each(2), false},
        Case{"TcpComputing", node_each(2), true}})
    run_job(c.shape, [&](int task) {
      const int handle = open_transport();
      ASSERT_EQ(VORN_Addr_set(handle, count_arrival, data_handler), 0);
      send_note(handle, 1 - task);
      poll_until(handle, [] { return arrivals.load() == 1; });
      barrier();
      if (task == 1) _exit(0);  // gone without a word
      if (c.interrupts) {
        ASSERT_EQ(VORN_Senv(handle, Setting::interrupt, 1), 0);
        const auto start = std::chrono::steady_clock::now();
        while (lost_task.load() != 1 && std::chrono::steady_clock::now() - start < 20s)
          std::this_thread::sleep_for(10ms);
        EXPECT_EQ(lost_task.load(), 1) << c.name;
      } else {
        poll_until(handle, [] { return lost_task.load() == 1; });
      }
      EXPECT_EQ(VORN_Term(handle), 0);
    });
}

// VORN_Term in a forked child closes the child's copy alone: the job goes on as if it had not run.
// Called from a handler it ends the transport there and then: no handler runs after it, not even
// for a message already in sight, and the peer takes the task for ended, not lost.
int ending_handle = -1;
std::atomic<int> term_from_handler{-1};
void* end_on_arrival(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*,
                     void**) {
  if (++arrivals == 2) term_from_handler = VORN_Term(ending_handle);
  return nullptr;
}

TEST(Ends, TermInAForkedChildLeavesTheJobAndFromAHandlerEndsAtOnce) {
  for (const Link& link :
       {Link{"SharedMemory", one_node(2), true}, Link{"Tcp", node_each(2), true}})
    run_job(link.shape, [&](int task) {
      ending_handle = open_transport(link.shared_memory);
      ASSERT_EQ(VORN_Addr_set(ending_handle, end_on_arrival, data_handler), 0);
      std::uint64_t header = 1;
      vorn_xfer_t note = word_message(1 - task, data_handler, &header);
      // More than a ring holds, so that it waits for task 1, which reads only after the barrier.
      static const std::vector<std::uint8_t> data(2 * 1024 * 1024, 9);
      vorn_xfer_t big = note;
      big.data = data.data();
      big.data_length = data.size();
      // The pair's stream first, so that a child that closed it would be heard of.
      if (task == 1) {
        poll_until(ending_handle, [] { return arrivals.load() == 1; });
        const pid_t child = fork();
        if (child == 0) _exit(VORN_Term(ending_handle) == 0 ? 0 : 1);
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << link.name;
        ASSERT_EQ(VORN_Xfer(ending_handle, &note), 0);
        barrier();
        vorn_poll_info_t info{};
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (term_from_handler.load() == -1 && std::chrono::steady_clock::now() < limit)
          ASSERT_EQ(VORN_Msgpoll(ending_handle, 100, &info), 0);
        EXPECT_EQ(term_from_handler.load(), 0) << link.name;
        EXPECT_EQ(VORN_Msgpoll(ending_handle, 100, &info), code(Err::not_initialized));
        EXPECT_EQ(VORN_Xfer(ending_handle, &note), code(Err::not_initialized));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(arrivals.load(), 2) << link.name;
      } else {
        ASSERT_EQ(VORN_Xfer(ending_handle, &note), 0);
        poll_until(ending_handle, [] { return arrivals.load() == 1; });
        ASSERT_EQ(VORN_Xfer(ending_handle, &big), 0);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(VORN_Xfer(ending_handle, &note), 0);
        barrier();
      }
      barrier();
      if (task == 0) {
        vorn_poll_info_t info{};
        for (int i = 0; i < 100; ++i) ASSERT_EQ(VORN_Msgpoll(ending_handle, 100, &info), 0);
        EXPECT_EQ(lost_task.load(), -1) << link.name;
        EXPECT_EQ(VORN_Term(ending_handle), 0);
      }
      barrier();
    });
}

// A stranger who reaches a task's port: garbage, a wrong proof, or silence. None of them may
// disturb the job, and the first two are shown the door.
bool closed_by_peer(int fd) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  std::uint8_t sink[256];
  for (int waited = 0; waited < 10'000; waited += 10) {
    if (poll(&p, 1, 10) > 0) {
      const ssize_t n = recv(fd, sink, sizeof sink, 0);
      if (n <= 0) return true;
    }
  }
  return false;
}

int connect_to(std::uint64_t address) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = std::uint32_t(address);
  to.sin_port = std::uint16_t(address >> 32);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  return fd;
}

// A job within one node talks through shared memory alone and opens no port; across nodes a task
// listens on its node's address only.
TEST(Ends, OnlyAJobAcrossNodesListensAndOnlyOnTheNodeAddress) {
  run_job(one_node(2), [](int) {
    const int handle = open_transport();
    EXPECT_EQ(transport->listen_fd, -1);
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
  run_job(node_each(2), [](int task) {
    const int handle = open_transport();
    in_addr node{};
    ASSERT_EQ(inet_pton(AF_INET, roq::node_address(), &node), 1);
    EXPECT_NE(transport->listen_fd, -1);
    EXPECT_EQ(std::uint32_t(transport->addresses[std::size_t(task)]), node.s_addr);
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

TEST(Ends, AStrangerAtTheDoorIsDroppedAndTheJobGoesOn) {
  run_job(node_each(2), [](int task) {
    const int handle = open_transport();
    ASSERT_EQ(VORN_Addr_set(handle, count_arrival, data_handler), 0);
    if (task == 0) {
      poll_until(handle, [] { return arrivals.load() == 1; });
      send_note(handle, 1);
    } else {
      const std::uint64_t door = transport->addresses[0];
      const int silent = connect_to(door);
      const int garbage = connect_to(door);
      std::vector<std::uint8_t> junk(300, 0x5a);
      EXPECT_EQ(send(garbage, junk.data(), junk.size(), 0), ssize_t(junk.size()));
      EXPECT_TRUE(closed_by_peer(garbage));
      const int forger = connect_to(door);
      std::uint8_t challenge[greeting_bytes];
      EXPECT_EQ(recv(forger, challenge, sizeof challenge, MSG_WAITALL), ssize_t(sizeof challenge));
      std::uint8_t hello[hello_bytes] = {};
      std::memcpy(hello, challenge, 4);  // the right magic, from task 1 to task 0, a forged proof
      hello[4] = 1;
      std::memset(hello + 48, 0x77, 32);
      EXPECT_EQ(send(forger, hello, sizeof hello, 0), ssize_t(sizeof hello));
      EXPECT_TRUE(closed_by_peer(forger));
      // The real task 1 still gets through, with the stranger still silent at the door.
      send_note(handle, 0);
      poll_until(handle, [] { return arrivals.load() == 1; });
      close(silent);
      close(garbage);
      close(forger);
    }
    EXPECT_EQ(lost_task.load(), -1);
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// ---------------------------------------------------------------------------------------------
// Connections: a pair of tasks shares one, whichever of them dials first.

// No task connects to another before it first sends to it, and a pair that never talks never
// connects.
TEST(Connections, AreMadeOnFirstUse) {
  run_job(node_each(3), [](int task) {
    const int handle = open_transport();
    ASSERT_EQ(VORN_Addr_set(handle, count_arrival, data_handler), 0);
    vorn_poll_info_t info{};
    for (int i = 0; i < 100; ++i) ASSERT_EQ(VORN_Msgpoll(handle, 100, &info), 0);
    EXPECT_EQ(transport->tcp_peers.load(), 0) << "task " << task;
    barrier();
    if (task == 0) send_note(handle, 1);
    if (task == 1) {
      poll_until(handle, [] { return arrivals.load() == 1; });
    }
    barrier();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(VORN_Msgpoll(handle, 100, &info), 0);
    EXPECT_EQ(transport->tcp_peers.load(), task == 2 ? 0 : 1) << "task " << task;
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// Every task sends to every other at once after a barrier, so that pairs dial each other at the
// same moment: each pair ends with one connection, and nothing sent while the pair settled which
// one to keep is lost or out of order.
TEST(Connections, PairsThatDialAtOnceKeepOneAndLoseNothing) {
  constexpr int tasks = 4;
  constexpr std::uint32_t messages = 12;
  for (int round = 0; round < 6; ++round)
    run_job(node_each(tasks), [&](int task) {
      received = new Received(tasks);
      const int handle = open_transport();
      ASSERT_EQ(VORN_Addr_set(handle, on_data, data_handler), 0);
      const vorn_layout_t spread = register_alternate(handle);
      std::atomic<int> sent{0};
      barrier();
      for (std::uint32_t sequence = 0; sequence < messages; ++sequence)
        for (int k = 1; k < tasks; ++k)
          send_stamped(handle, task, (task + k) % tasks, sequence, spread, &sent, 0, 200'000);
      poll_until(handle, [&] {
        return received->completed.load() == int(messages) * (tasks - 1) &&
               sent.load() == int(messages) * (tasks - 1);
      });
      EXPECT_EQ(received->errors.load(), 0);
      EXPECT_EQ(transport->tcp_peers.load(), tasks - 1) << "round " << round;
      EXPECT_EQ(lost_task.load(), -1);
      barrier();
      EXPECT_EQ(VORN_Term(handle), 0);
    });
}

// Sends complete once their bytes are staged. Bytes staged behind a full socket by the task's own
// thread, which then stays away, go out by the dispatch thread, though it sleeps for a polling
// interval of 100 s.
std::atomic<std::uint64_t> burst_total{0};
void* on_burst(int*, void* header, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*,
               void**) {
  constexpr std::uint64_t last = std::uint64_t(1) << 63;
  std::uint64_t word;
  std::memcpy(&word, header, sizeof word);
  if (word & last) burst_total = word & ~last;
  ++arrivals;
  return nullptr;
}

TEST(Connections, BytesStagedForSendsAlreadyDoneGoOutWhileTheTaskStaysAway) {
  run_job(node_each(2), [](int task) {
    setenv("MP_POLLING_INTERVAL", "100000000", 1);
    arrivals = 0;
    const int handle = open_transport();
    ASSERT_EQ(VORN_Addr_set(handle, on_burst, data_handler), 0);
    std::vector<std::byte> data(4096);
    std::uint64_t header = 0;
    vorn_xfer_t x = word_message(1, data_handler, &header, data.data(), data.size());
    // The connection first, so that its handshake is not what keeps the dispatch thread awake.
    if (task == 0) {
      ASSERT_EQ(VORN_Xfer(handle, &x), 0);
    } else {
      poll_until(handle, [] { return arrivals.load() == 1; });
    }
    barrier();
    if (task == 0) {
      // Task 1 reads nothing yet: the sends fill its socket, then ours, then our staging. The
      // staging is seen once, as the send that made it returns: the dispatch thread may empty it
      // into room the kernel frees right after, before a second look.
      std::uint64_t sent = 1;
      bool staged = false;
      while (!staged && sent < 1'000'000) {
        ASSERT_EQ(VORN_Xfer(handle, &x), 0);
        ++sent;
        staged = transport->unsent_count.load() > 0;
      }
      ASSERT_TRUE(staged);
      ASSERT_EQ(transport->sending_count.load(), 0) << "a queued message wakes the thread anyway";
      header = (sent + 1) | std::uint64_t(1) << 63;
      x.data_length = 0;
      ASSERT_EQ(VORN_Xfer(handle, &x), 0);
    }
    barrier();
    if (task == 1)
      poll_until(handle, [] {
        return burst_total.load() != 0 && std::uint64_t(arrivals.load()) == burst_total.load();
      });
    barrier();
    EXPECT_EQ(lost_task.load(), -1);
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// The simulated nodes share this host, so whichever end dialled, every stream leaves its pacing to
// the receiver's window: a control that paces by its estimate of the path would hold a stream of
// back-to-back large messages to what a few microseconds of delay carry.
TEST(Connections, StreamsWithinThisHostArePacedByTheWindowAlone) {
  constexpr int tasks = 3;
  run_job(node_each(tasks), [](int task) {
    const int handle = open_transport();
    ASSERT_EQ(VORN_Addr_set(handle, count_arrival, data_handler), 0);
    for (int k = 1; k < tasks; ++k) send_note(handle, (task + k) % tasks);
    poll_until(handle, [] { return arrivals.load() == tasks - 1; });
    for (int k = 1; k < tasks; ++k) {
      const int other = (task + k) % tasks;
      char control[16] = {};
      socklen_t length = sizeof control - 1;
      ASSERT_EQ(getsockopt(transport->peers[std::size_t(other)].tcp->fd, IPPROTO_TCP,
                           TCP_CONGESTION, control, &length),
                0);
      EXPECT_STREQ(control, "reno") << "task " << task << " to " << other;
    }
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// A handler that places a message's data in one buffer and counts it once they are all there.
std::vector<std::byte> landing(8 * 1024 * 1024);
void* place_whole(int*, void*, std::uint32_t*, vorn_msg_info_t* info,
                  vorn_completion_handler_t* completion, void**) {
  info->place_layout = VORN_BYTE;
  info->place_bytes = info->data_length;
  *completion = count_completion;
  return landing.data();
}

// The kernel's TCP_INFO goes on past what the C library declares; its layout only ever grows.
struct TcpCounts : tcp_info {
  std::uint64_t pacing_rate, max_pacing_rate, bytes_acked, bytes_received;
  std::uint32_t segs_out, segs_in, notsent_bytes, min_rtt, data_segs_in, data_segs_out;
};

// A message leaves in one write, however its bytes go: a short second write waits in the kernel
// for the acknowledgement of the first, which made a message just over the staging cost ten
// times what its bytes cost. Within this host a write of up to a segment is one segment.
TEST(Connections, AMessageLeavesInOneWriteWhereverItsDataGo) {
  run_job(node_each(2), [](int task) {
    completions = 0;
    arrivals = 0;
    const int handle = open_transport();
    ASSERT_EQ(VORN_Addr_set(handle, place_whole, data_handler), 0);
    ASSERT_EQ(VORN_Addr_set(handle, count_arrival, reply_handler), 0);
    std::uint64_t header = 0;
    static const std::vector<std::byte> data(4 * tcp_staging_bytes, std::byte{5});
    // Staged whole, just over the staging, and long enough to go from the caller's buffer.
    const std::uint64_t lengths[] = {tcp_staging_bytes / 2, tcp_staging_bytes + 8,
                                     3 * direct_bytes};
    int round = 0;
    for (const std::uint64_t length : lengths) {
      for (int repeat = 0; repeat < 2; ++repeat, ++round) {
        if (task == 1) {
          poll_until(handle, [&] { return completions.load() == round + 1; });
          ASSERT_EQ(send_word(handle, 0, reply_handler, 0), 0);
          continue;
        }
        // The first round also makes the connection, whose handshake is on the same socket.
        TcpCounts before{};
        socklen_t size = sizeof before;
        const int fd = transport->peers[1].tcp->fd;
        if (round > 0) {
          ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &before, &size), 0);
        }
        vorn_xfer_t x = word_message(1, data_handler, &header, data.data(), length);
        x.completion = count_completion;
        ASSERT_EQ(VORN_Xfer(handle, &x), 0);
        poll_until(handle, [&] { return arrivals.load() == round + 1; });
        if (round == 0) continue;
        TcpCounts after{};
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &after, &size), 0);
        EXPECT_EQ(after.data_segs_out - before.data_segs_out, 1u) << length << " bytes";
      }
    }
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// ---------------------------------------------------------------------------------------------
// Dense layouts: a link may move their data as plain memory, from and to the lower bound.

// A layout of `items` blocks of `size` bytes, `extent` apart, from `lower` on.
struct Blocks {
  std::uint32_t code[8];
  dgsp_descr_t descr;
  Blocks(Density density, std::int64_t size, std::int64_t extent, std::int64_t lower,
         std::int64_t items)
      : code{std::uint32_t(Op::copy), 0, std::uint32_t(size),        0,
             std::uint32_t(lower),    0, std::uint32_t(Op::iterate), std::uint32_t(-copy_words)},
        descr{.code = code,
              .code_words = 8,
              .depth = 1,
              .density = density,
              .size = size,
              .extent = extent,
              .left_extent = lower,
              .right_extent = lower + (items - 1) * extent + size} {}
  vorn_layout_t registered(int handle) {
    vorn_util_cmd_t cmd{};
    cmd.command = UtilCmd::register_layout;
    cmd.register_layout.descr = &descr;
    EXPECT_EQ(VORN_Util(handle, &cmd), 0);
    return cmd.register_layout.layout;
  }
};

// Set by the test's thread and read by the dispatch thread's handler. What orders the two is the
// sender's message, which waits for the barrier after the setting; that order passes through the
// other task, where ThreadSanitizer cannot see it, so the two are atomic.
std::atomic<vorn_layout_t> place_layout{nullptr};
std::atomic<std::vector<std::uint8_t>*> place_buffer{nullptr};
std::atomic<int> placed{0};
void count_placed(int*, void*, vorn_completion_info_t*) { ++placed; }
void* place_by_layout(int*, void*, std::uint32_t*, vorn_msg_info_t* info,
                      vorn_completion_handler_t* completion, void**) {
  info->place_layout = place_layout.load(std::memory_order_acquire);
  info->place_bytes = info->data_length;
  info->return_flags = return_flag::completion;
  *completion = count_placed;
  return place_buffer.load(std::memory_order_acquire)->data();
}

TEST(DenseLayouts, DataLeaveFromAndLandAtTheLowerBound) {
  constexpr std::int64_t lower = 24, item = 96 * 1024, gap = 32 * 1024;
  struct Case {
    const char* name;
    std::uint64_t length;
  };
  const Case cases[] = {{"Short", 100}, {"PastTheDirectPath", 200'000}, {"Long", 3 * item}};
  for (const Link& link :
       {Link{"SharedMemory", one_node(2), true}, Link{"Tcp", node_each(2), true}})
    run_job(link.shape, [&](int task) {
      const int handle = open_transport(link.shared_memory);
      ASSERT_EQ(VORN_Addr_set(handle, place_by_layout, data_handler), 0);
      Blocks dense(Density::dense, 1, 1, lower, 1);
      // The receiver places items with gaps between them, the direct path item by item.
      Blocks spaced(Density::contiguous, item, item + gap, 0, 3);
      const vorn_layout_t send_layout = dense.registered(handle);
      place_layout.store(spaced.registered(handle), std::memory_order_release);
      for (const Case& c : cases) {
        placed = 0;
        std::vector<std::uint8_t> source(lower + c.length), landing(3 * (item + gap), 0);
        for (std::uint64_t i = 0; i < source.size(); ++i) source[i] = std::uint8_t(i * 7 + 1);
        place_buffer.store(&landing, std::memory_order_release);
        barrier();
        if (task == 0) {
          std::uint64_t header = 1;
          vorn_xfer_t x{.type = XferType::am_layout,
                        .target = 1,
                        .handler = data_handler,
                        .header_length = 8,
                        .header = &header,
                        .data = source.data(),
                        .data_length = c.length,
                        .completion = count_placed,
                        .layout = send_layout};
          ASSERT_EQ(VORN_Xfer(handle, &x), 0);
        }
        poll_until(handle, [] { return placed.load() == 1; });
        if (task == 1)
          for (std::uint64_t i = 0; i < c.length; ++i) {
            const std::uint64_t at = (i / item) * (item + gap) + i % item;
            ASSERT_EQ(landing[at], source[lower + i])
                << link.name << " " << c.name << " byte " << i;
          }
        barrier();
      }
      EXPECT_EQ(lost_task.load(), -1);
      EXPECT_EQ(VORN_Term(handle), 0);
    });
}

// A sender may release its layout as soon as VORN_Xfer returns: a send whose data are still read
// through the layout holds a reference of its own, and gives it back once they are out.
TEST(Layouts, ASendHoldsItsLayoutUntilItsDataAreOut) {
  // Sequence 5 of the stamped messages gathers 3 MiB, more than a ring takes at once, and has a
  // completion handler, so its data are read from the sender's buffer until it runs; a general
  // layout has them read through its program.
  constexpr int messages = 6;
  for (const Link& link :
       {Link{"SharedMemory", one_node(2), true}, Link{"Tcp", node_each(2), true}})
    run_job(link.shape, [&](int task) {
      received = new Received(2);
      const int handle = open_transport(link.shared_memory);
      ASSERT_EQ(VORN_Addr_set(handle, on_data, data_handler), 0);
      barrier();
      // Task 1 reads nothing until task 0 has sent all and released every layout.
      if (task == 0) {
        std::atomic<int> done{0};
        std::vector<vorn_layout_t> layouts;
        for (std::uint32_t sequence = 0; sequence < messages; ++sequence) {
          layouts.push_back(register_alternate(handle, Density::general));
          send_stamped(handle, 0, 1, sequence, layouts.back(), &done);
          vorn_util_cmd_t release{};
          release.command = UtilCmd::release_layout;
          release.release_layout = {layouts.back(), 0};
          ASSERT_EQ(VORN_Util(handle, &release), 0);
        }
        barrier();
        poll_until(handle, [&] { return done.load() == messages; });
        // Every reference given back: each layout is gone.
        for (vorn_layout_t layout : layouts) EXPECT_EQ(checked_layout(layout), nullptr);
      } else {
        barrier();
        poll_until(handle, [&] { return received->completed.load() == messages; });
        EXPECT_EQ(received->errors.load(), 0) << link.name;
      }
      barrier();
      EXPECT_EQ(VORN_Term(handle), 0);
    });
}

// ---------------------------------------------------------------------------------------------
// Codes, queries and settings.

// VORN_Msgpoll's status: 0 from polls in which nothing moved, 1 from the poll in which a message
// arrived. The dispatch thread, looking once a second, leaves the arrivals to the poller.
TEST(Calls, MsgpollSaysWhetherAnythingMoved) {
  run_job(one_node(2), [](int task) {
    setenv("MP_POLLING_INTERVAL", "100000000", 1);
    completions = 0;
    const int handle = open_transport();
    ASSERT_EQ(VORN_Addr_set(handle, place_whole, data_handler), 0);
    barrier();
    if (task == 1) {
      vorn_poll_info_t info{};
      for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(VORN_Msgpoll(handle, 1000, &info), 0);
        EXPECT_EQ(info.status, PollStatus::idle);
      }
    }
    barrier();
    if (task == 0) {
      send_note(handle, 1);
    } else {
      // The message's data may come over several polls, each of which moved something; once it
      // has all landed, nothing moves.
      vorn_poll_info_t info{};
      bool any_moved = false;
      while (completions.load() == 0) {
        ASSERT_EQ(VORN_Msgpoll(handle, 1000, &info), 0);
        any_moved = any_moved || info.status == PollStatus::moved;
      }
      EXPECT_TRUE(any_moved);
      ASSERT_EQ(VORN_Msgpoll(handle, 1000, &info), 0);
      EXPECT_EQ(info.status, PollStatus::idle);
    }
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

// A poll that takes a piece of a long message has moved something: a waiter above that took it
// for an idle one would stop polling for a while, with the rest of the message at the door.
TEST(Calls, MsgpollSaysMovedForEachPieceOfALongMessage) {
  run_job(node_each(2), [](int task) {
    setenv("MP_POLLING_INTERVAL", "100000000", 1);
    completions = 0;
    const int handle = open_transport();
    ASSERT_EQ(VORN_Addr_set(handle, place_whole, data_handler), 0);
    // The connection first, so that no handshake wakes the dispatch thread during the count.
    if (task == 0) send_note(handle, 1, count_completion);
    poll_until(handle, [] { return completions.load() == 1; });
    barrier();
    // The sender holds back what its socket did not take at once until the receiver has taken a
    // first piece, which is then never the whole message, however the tasks are scheduled.
    if (task == 0) {
      static const std::vector<std::byte> data(landing.size(), std::byte{6});
      std::uint64_t header = 0;
      vorn_xfer_t x = word_message(1, data_handler, &header, data.data(), data.size());
      x.completion = count_completion;
      ASSERT_EQ(VORN_Xfer(handle, &x), 0);
      {
        std::lock_guard hold(transport->peers[1].send_lock);
        barrier();
        barrier();
      }
      poll_until(handle, [] { return completions.load() == 2; });
    } else {
      const Arrival& arrival = transport->peers[0].arrival;
      auto landed = [&] {
        std::lock_guard guard(transport->dispatch);
        return std::pair(arrival.data_have, completions.load());
      };
      int pieces = 0, idle = 0;
      auto poll_while = [&](auto more) {
        while (more()) {
          const auto before = landed();
          vorn_poll_info_t info{};
          ASSERT_EQ(VORN_Msgpoll(handle, 1, &info), 0);
          if (landed() == before) continue;
          ++pieces;
          if (info.status != PollStatus::moved) ++idle;
        }
      };
      barrier();
      poll_while([&] { return pieces == 0; });
      EXPECT_LT(completions.load(), 2) << "the kernel took the whole message at once";
      barrier();
      poll_while([] { return completions.load() < 2; });
      EXPECT_EQ(idle, 0) << "of " << pieces << " polls that took a piece";
    }
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

TEST(Calls, ReportEachMisuseWithItsCode) {
  run_job(one_node(1), [](int) {
    vorn_poll_info_t poll{};
    EXPECT_EQ(VORN_Msgpoll(1, 1, &poll), code(Err::not_initialized));
    VORN_Send_hint(1, 0);  // a hint has no code: one that cannot be taken touches nothing
    const int handle = open_transport();
    for (int target : {-2, -1, 1}) VORN_Send_hint(handle, target);
    VORN_Send_hint(handle + 1, 0);
    int again = 0;
    vorn_init_info_t info{};
    EXPECT_EQ(VORN_Init(&again, &info), code(Err::already_initialized));
    EXPECT_EQ(VORN_Probe(handle + 1), code(Err::bad_handle));
    EXPECT_EQ(VORN_Addr_set(handle, count_arrival, 0), code(Err::bad_handler));
    EXPECT_EQ(VORN_Addr_set(handle, nullptr, 3), code(Err::bad_handler));

    std::vector<std::uint8_t> header(max_header + 1);
    vorn_xfer_t x{.type = XferType::am,
                  .target = 0,
                  .handler = 3,
                  .header_length = 8,
                  .header = header.data()};
    x.target = 1;
    EXPECT_EQ(VORN_Xfer(handle, &x), code(Err::bad_task));
    x.target = 0;
    x.handler = max_handlers + 1;
    EXPECT_EQ(VORN_Xfer(handle, &x), code(Err::bad_handler));
    x.handler = 3;
    x.header_length = max_header + 1;
    EXPECT_EQ(VORN_Xfer(handle, &x), code(Err::header_too_long));
    x.type = XferType(2);
    EXPECT_EQ(VORN_Xfer(handle, &x), code(Err::type_not_supported));
    x.type = XferType::am_layout;
    x.header_length = 8;
    x.data = header.data();
    x.data_length = 8;
    dgsp_descr_t foreign{};
    x.layout = &foreign;
    EXPECT_EQ(VORN_Xfer(handle, &x), code(Err::bad_layout));
    x.layout = VORN_BYTE;
    x.counters[1] = &foreign;
    EXPECT_EQ(VORN_Xfer(handle, &x), code(Err::bad_argument));

    vorn_util_cmd_t util{};
    util.command = UtilCmd(99);
    EXPECT_EQ(VORN_Util(handle, &util), code(Err::bad_command));
    util.command = UtilCmd(6);
    EXPECT_EQ(VORN_Util(handle, &util), code(Err::not_offered));
    EXPECT_EQ(VORN_Senv(handle, Setting::interrupt, 2), code(Err::bad_argument));
    EXPECT_EQ(VORN_Senv(handle, Setting::interrupt_delay, 0), 0);

    struct Expected {
      Query query;
      int value;
    };
    for (const Expected& e : {Expected{Query::tasks, 1}, Expected{Query::max_packet, 8192},
                              Expected{Query::copy_send_size, 8192}, Expected{Query::interrupt, 0},
                              Expected{Query::node_tasks, 1}, Expected{Query::bulk_transfer, 0},
                              Expected{Query::bulk_min_size, -1}}) {
      int value = -7;
      EXPECT_EQ(VORN_Qenv(handle, e.query, &value), 0);
      EXPECT_EQ(value, e.value) << int(e.query);
    }
    for (Query q : {Query::recv_fifo_size, Query::max_outstanding}) {
      int value = 0;
      EXPECT_EQ(VORN_Qenv(handle, q, &value), 0);
      EXPECT_NE(value, 0);
    }
    int value = 0;
    EXPECT_EQ(VORN_Qenv(handle, Query(99), &value), code(Err::bad_query));

    char text[msg_string_size];
    for (int c = 401; c <= 417; ++c) {
      EXPECT_EQ(VORN_Msg_string(c, text), 0);
      EXPECT_LT(std::strlen(text), msg_string_size);
    }
    EXPECT_EQ(VORN_Msg_string(476, text), 0);
    EXPECT_EQ(VORN_Msg_string(477, text), 0);
    EXPECT_NE(VORN_Msg_string(900, text), 0);
    EXPECT_EQ(VORN_Term(handle), 0);
    EXPECT_EQ(VORN_Xfer(handle, &x), code(Err::not_initialized));
    VORN_Send_hint(handle, 0);
  });
}

}  // namespace
}  // namespace vorn
