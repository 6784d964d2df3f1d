// The transport between forked tasks, over shared memory, over TCP between nodes, and over TCP
// within a node when shared memory is switched off: order across transfer types and sizes, floods
// both ways, huge headers, sends to oneself, accumulates, late handlers, interrupt mode, threads,
// the lock functions, a lost peer, an ended peer and an intruder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

#include "platform/vorn/transport.h"
#include "platform/vorn/vorn.h"
#include "tests/platform/vorn/fixtures/job_double.h"

namespace vorn {
namespace {

using vorn_test::barrier;
using vorn_test::JobShape;
using vorn_test::run_job;

constexpr int data_handler = 1;
constexpr int reply_handler = 2;
constexpr int late_handler = 6;

struct Link {
  const char* name;
  JobShape shape;
  bool shared_memory;
};

// What the error handler saw, in the task that runs it.
std::atomic<int> lost_task{-1};
void note_async_error(int*, int* code, int* type, int* task, int*) {
  if (*code == vorn::code(Err::peer_lost) && *type == int(AsyncError::peer_lost)) lost_task = *task;
}

int open_transport(bool shared_memory = true) {
  if (!shared_memory) setenv("MP_SHARED_MEMORY", "no", 1);
  vorn_init_info_t info{};
  info.flags = init_flag::thread_safe | init_flag::report_async_errors;
  info.level = interface_level;
  info.error_handler = note_async_error;
  int handle = -1;
  EXPECT_EQ(VORN_Init(&handle, &info), 0);
  return handle;
}

struct Received;
extern Received* received;
void describe_received();

// Polls until `done`; a job that makes no headway for a long time fails instead of hanging.
void poll_until(int handle, const std::function<bool()>& done) {
  constexpr auto limit = std::chrono::seconds(20);
  const auto start = std::chrono::steady_clock::now();
  vorn_poll_info_t info{};
  while (!done()) {
    ASSERT_EQ(VORN_Msgpoll(handle, 1000, &info), 0);
    if (std::chrono::steady_clock::now() - start > limit) {
      describe_received();
      FAIL() << "no end in sight";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Messages that say who sent them, in which order, and what their data must be.

struct Stamp {
  std::int32_t source;
  std::uint32_t sequence;
  std::uint64_t length;
  std::uint32_t type;
  std::uint32_t thread;
};

std::uint8_t pattern(int source, std::uint32_t sequence, std::uint64_t i) {
  return std::uint8_t(source * 31 + sequence * 7 + i * 13 + i / 4093);
}

struct Received {
  std::map<std::pair<int, std::uint32_t>, std::uint32_t> next;  // by (source, thread)
  std::vector<std::vector<std::uint8_t>> buffers;
  std::atomic<int> messages{0};
  std::atomic<int> completed{0};
  std::atomic<int> errors{0};
  std::vector<int> open_completion;  // by source: a completion still due
};
Received* received = nullptr;
void describe_received() {
  if (received == nullptr) return;
  std::fprintf(stderr, "messages %d completed %d errors %d\n", received->messages.load(),
               received->completed.load(), received->errors.load());
  for (auto& [key, next] : received->next)
    std::fprintf(stderr, "  from %d thread %u: next %u\n", key.first, key.second, next);
}

struct Landing {
  Stamp stamp;
  std::vector<std::uint8_t> data;
};

void check_landing(Landing* landing) {
  const Stamp& s = landing->stamp;
  for (std::uint64_t i = 0; i < s.length; ++i)
    if (landing->data[i] != pattern(s.source, s.sequence, i)) {
      ++received->errors;
      break;
    }
}

void landed(int*, void* argument, vorn_completion_info_t* info) {
  Landing* landing = static_cast<Landing*>(argument);
  if (info->error != 0) ++received->errors;
  check_landing(landing);
  received->open_completion[std::size_t(landing->stamp.source)] = 0;
  delete landing;
  ++received->completed;
}

void* on_data(int*, void* header, std::uint32_t* header_length, vorn_msg_info_t* info,
              vorn_completion_handler_t* completion, void** argument) {
  Stamp s;
  std::memcpy(&s, header, sizeof s);
  if (reinterpret_cast<std::uintptr_t>(header) % 8 != 0 || *header_length < sizeof s ||
      info->source != s.source || info->data_length != s.length || *completion != nullptr ||
      info->return_flags != 0 || info->consumed != 0)
    ++received->errors;
  // The tail of a long header carries the pattern too.
  const std::uint8_t* tail = static_cast<const std::uint8_t*>(header) + sizeof s;
  for (std::uint32_t i = 0; i + sizeof s < *header_length; ++i)
    if (tail[i] != pattern(s.source, s.sequence, i)) {
      ++received->errors;
      break;
    }
  std::uint32_t& next = received->next[{s.source, s.thread}];
  if (s.sequence != next) ++received->errors;
  next = s.sequence + 1;
  if (received->open_completion[std::size_t(s.source)]) ++received->errors;
  ++received->messages;
  if (s.type == std::uint32_t(XferType::lightweight) && s.length > 0 && info->data == nullptr)
    ++received->errors;
  if (s.length == 0) {
    if (info->data != nullptr) ++received->errors;
    ++received->completed;
    return nullptr;
  }
  Landing* landing = new Landing{s, std::vector<std::uint8_t>(s.length)};
  if (info->data != nullptr && s.sequence % 2 == 0) {
    // Take the data in place, then say so.
    std::memcpy(landing->data.data(), info->data, s.length);
    info->consumed = 1;
    check_landing(landing);
    delete landing;
    ++received->completed;
    return nullptr;
  }
  info->place_layout = VORN_BYTE;
  info->place_bytes = s.length;
  info->return_flags = return_flag::completion;
  *completion = landed;
  *argument = landing;
  received->open_completion[std::size_t(s.source)] = 1;
  return landing->data.data();
}

// A layout that gathers every other 1024-byte block of a buffer twice the data's size.
const dgsp_descr_t* alternate_blocks() {
  static std::uint32_t code[] = {
      std::uint32_t(Op::copy),   0, 1024, 0, 0, 0, std::uint32_t(Op::iterate),
      std::uint32_t(-copy_words)};
  static dgsp_descr_t descr{.code = code,
                            .code_words = 8,
                            .depth = 1,
                            .density = Density::contiguous,
                            .size = 1024,
                            .extent = 2048,
                            .left_extent = 0,
                            .right_extent = 1024};
  return &descr;
}

struct Sent {
  std::vector<std::uint8_t> buffer;
  std::atomic<int>* done;
};
void sent(int*, void* argument, vorn_completion_info_t* info) {
  Sent* s = static_cast<Sent*>(argument);
  if (info->error != 0) ++received->errors;
  s->done->fetch_add(1);
  delete s;
}

// Sends message `sequence` to `target`, choosing type, length and completion from the sequence.
void send_stamped(int handle, int task, int target, std::uint32_t sequence, vorn_layout_t spread,
                  std::atomic<int>* done, std::uint32_t thread = 0,
                  std::uint64_t max_length = ~std::uint64_t(0)) {
  static constexpr std::uint64_t lengths[] = {0, 1, 24, 8192, 100'000, 3 * 1024 * 1024 + 5};
  static constexpr XferType types[] = {XferType::am, XferType::am_layout, XferType::lightweight,
                                       XferType::am_layout_long};
  const XferType type = types[sequence % 4];
  std::uint64_t length = lengths[(sequence / 4 + sequence) % 6];
  if (type == XferType::lightweight) length = std::min<std::uint64_t>(length, 8192);
  length = std::min(length, max_length);
  const bool gathered = type == XferType::am_layout || type == XferType::am_layout_long;
  if (gathered && length % 1024 != 0) length -= length % 1024;
  const std::uint32_t header_length =
      type == XferType::am_layout_long ? 20'000 + sequence % 9 : sizeof(Stamp) + sequence % 5;
  std::vector<std::uint8_t> header(header_length);
  const Stamp stamp{task, sequence, length, std::uint32_t(type), thread};
  std::memcpy(header.data(), &stamp, sizeof stamp);
  for (std::uint32_t i = 0; i + sizeof stamp < header_length; ++i)
    header[sizeof stamp + i] = pattern(task, sequence, i);
  Sent* s = new Sent{std::vector<std::uint8_t>(gathered ? 2 * length : length), done};
  for (std::uint64_t i = 0; i < length; ++i) {
    const std::uint64_t at = gathered ? (i / 1024) * 2048 + i % 1024 : i;
    s->buffer[at] = pattern(task, sequence, i);
  }
  const bool with_completion = sequence % 3 != 0 && type != XferType::lightweight;
  vorn_xfer_t cmd{};
  cmd.type = type;
  cmd.target = std::uint32_t(target);
  cmd.handler = data_handler;
  cmd.header_length = header_length;
  cmd.header = header.data();
  cmd.data = length > 0 ? s->buffer.data() : nullptr;
  cmd.data_length = length;
  cmd.layout = gathered ? spread : nullptr;
  cmd.completion = with_completion ? sent : nullptr;
  cmd.argument = s;
  ASSERT_EQ(VORN_Xfer(handle, &cmd), 0);
  // The header is the caller's again, and so are the data without a completion handler.
  std::fill(header.begin(), header.end(), 0xee);
  if (!with_completion) {
    std::fill(s->buffer.begin(), s->buffer.end(), 0xee);
    done->fetch_add(1);
    delete s;
  }
}

vorn_layout_t register_alternate(int handle) {
  vorn_util_cmd_t cmd{};
  cmd.command = UtilCmd::register_layout;
  cmd.register_layout.descr = alternate_blocks();
  EXPECT_EQ(VORN_Util(handle, &cmd), 0);
  return cmd.register_layout.layout;
}

class Links : public ::testing::TestWithParam<Link> {};

TEST_P(Links, KeepOrderAcrossTypesSizesAndTargetsSelfIncluded) {
  const Link link = GetParam();
  const int tasks = int(link.shape.node_of.size());
  constexpr int per_target = 48;
  EXPECT_TRUE(run_job(link.shape, [&](int task) {
    received = new Received;
    received->open_completion.assign(std::size_t(tasks), 0);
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
    int shared = -1;
    ASSERT_EQ(VORN_Qenv(handle, Query::shared_memory, &shared), 0);
    EXPECT_EQ(
        shared,
        link.shared_memory && tasks > 1 && link.shape.node_of[0] == link.shape.node_of[1] ? 1 : 0);
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  }));
}

TEST_P(Links, FloodBothWaysWithoutWaitingAndProbeAloneDrains) {
  const Link link = GetParam();
  constexpr int messages = 400;
  constexpr std::uint64_t length = 64 * 1024;
  EXPECT_TRUE(run_job(link.shape, [&](int task) {
    received = new Received;
    received->open_completion.assign(link.shape.node_of.size(), 0);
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
  }));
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
  EXPECT_TRUE(run_job(vorn_test::one_node(1), [](int) {
    const int handle = open_transport();
    ASSERT_EQ(VORN_Addr_set(handle, self_header, 3), 0);
    std::vector<std::uint8_t> data(5 * 1024 * 1024, 1);
    const std::uint64_t lengths[] = {0, 8, 70'000, data.size()};
    for (int round = 0; round < 8; ++round)
      for (std::uint64_t length : lengths) {
        std::uint64_t header = 42;
        vorn_xfer_t cmd{.type = XferType::am,
                        .target = 0,
                        .handler = 3,
                        .header_length = sizeof header,
                        .header = &header,
                        .data = data.data(),
                        .data_length = length,
                        .completion = self_completion};
        ASSERT_EQ(VORN_Xfer(handle, &cmd), 0);
      }
    poll_until(handle, [] { return self_seen.load() == 32; });
    EXPECT_EQ(self_sent.load(), 32);
    EXPECT_EQ(self_order_errors.load(), 0);
    EXPECT_EQ(VORN_Term(handle), 0);
    EXPECT_EQ(VORN_Term(handle), code(Err::not_initialized));
  }));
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
  EXPECT_TRUE(run_job(link.shape, [&](int task) {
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
      vorn_xfer_t x{.type = XferType::am,
                    .target = std::uint32_t(target),
                    .handler = 4,
                    .header_length = sizeof header,
                    .header = &header,
                    .data = mine.data(),
                    .data_length = std::uint64_t(ints) * 4};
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
  }));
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
  EXPECT_TRUE(run_job(link.shape, [&](int task) {
    const int handle = open_transport(link.shared_memory);
    if (task == 1) {
      ASSERT_EQ(VORN_Addr_set(handle, after_late, reply_handler), 0);
    }
    barrier();
    if (task == 0) {
      std::uint64_t header = 1;
      vorn_xfer_t x{.type = XferType::am,
                    .target = 1,
                    .handler = late_handler,
                    .header_length = 8,
                    .header = &header};
      ASSERT_EQ(VORN_Xfer(handle, &x), 0);
      x.handler = reply_handler;
      ASSERT_EQ(VORN_Xfer(handle, &x), 0);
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
  }));
}

// ---------------------------------------------------------------------------------------------
// Interrupt mode: task 1 computes without calling the transport while its handlers answer.

std::atomic<int> pings{0}, pongs{0};
std::atomic<bool> on_own_thread{false};
std::thread::id main_thread;
int ping_handle = -1;
void* on_ping(int*, void*, std::uint32_t*, vorn_msg_info_t* info, vorn_completion_handler_t*,
              void**) {
  ++pings;
  on_own_thread = std::this_thread::get_id() != main_thread;
  std::uint64_t header = 2;
  vorn_xfer_t x{.type = XferType::am,
                .target = std::uint32_t(info->source),
                .handler = reply_handler,
                .header_length = 8,
                .header = &header};
  if (VORN_Xfer(ping_handle, &x) != 0) ++pings;
  return nullptr;
}
void* on_pong(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*, void**) {
  ++pongs;
  return nullptr;
}

TEST_P(Links, InterruptModeAnswersWhileTheTaskComputes) {
  const Link link = GetParam();
  EXPECT_TRUE(run_job(link.shape, [&](int task) {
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
    if (task == 0) {
      for (int round = 0; round < 100; ++round) {
        std::uint64_t header = 1;
        vorn_xfer_t x{.type = XferType::am,
                      .target = 1,
                      .handler = data_handler,
                      .header_length = 8,
                      .header = &header};
        ASSERT_EQ(VORN_Xfer(ping_handle, &x), 0);
        poll_until(ping_handle, [&] { return pongs.load() == round + 1; });
      }
    } else if (task == 1) {
      while (pings.load() < 100) std::this_thread::yield();  // computing
      EXPECT_TRUE(on_own_thread.load());
      ASSERT_EQ(VORN_Senv(ping_handle, Setting::interrupt, 0), 0);
    }
    barrier();
    if (task == 0) {
      // Interrupts off at task 1: its dispatch thread's pass every 20 ms still answers.
      std::uint64_t header = 1;
      vorn_xfer_t x{.type = XferType::am,
                    .target = 1,
                    .handler = data_handler,
                    .header_length = 8,
                    .header = &header};
      ASSERT_EQ(VORN_Xfer(ping_handle, &x), 0);
      poll_until(ping_handle, [&] { return pongs.load() == 101; });
    } else if (task == 1) {
      while (pings.load() < 101) std::this_thread::yield();
    }
    barrier();
    EXPECT_EQ(VORN_Term(ping_handle), 0);
  }));
}

// ---------------------------------------------------------------------------------------------
// Threads: several senders and pollers at once, one of them polling under the dispatch lock
// taken through the lock functions, as shared-lock mode does.

TEST_P(Links, ThreadsSendAndPollAtOnce) {
  const Link link = GetParam();
  constexpr int threads = 4, per_thread = 200;
  EXPECT_TRUE(run_job(link.shape, [&](int task) {
    received = new Received;
    received->open_completion.assign(link.shape.node_of.size(), 0);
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
  }));
}

const Link all_links[] = {
    {"SharedMemory", vorn_test::one_node(3), true},
    {"Tcp", vorn_test::node_each(3), true},
    {"TcpWithinANode", vorn_test::one_node(3), false},
};
INSTANTIATE_TEST_SUITE_P(, Links, ::testing::ValuesIn(all_links),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
