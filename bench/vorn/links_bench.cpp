// One-way latency and bandwidth of the transport beside the machine's limits, measured in the same
// two processes in alternating rounds: a flag bounced between them and a bare two-copy ring in
// shared memory within a node; a busy-polled TCP connection between nodes. Each benchmark reports
// both and their ratio. Packing a vector of single doubles is compared with a hand-written loop.
//
// Task 0 runs the benchmarks; task 1 serves whatever the shared command word asks for.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench/busy_tcp.h"
#include "bench/limit_report.h"
#include "bench/shared_memory_limits.h"
#include "bench/vorn/job_stand_in.h"
#include "platform/vorn/vorn.h"

namespace vorn_bench {
namespace {

using namespace vorn;
using Clock = std::chrono::steady_clock;

// Task 0 sends to the ping and stream handlers of task 1, which answers through pong and ack. The
// numbers must mean the same function in both tasks, because a sender names the handler that runs
// at the target.
constexpr int ping_handler = 1, pong_handler = 2, stream_handler = 3, ack_handler = 4;
constexpr std::uint64_t big = 4 * 1024 * 1024;
// A 4 MiB message is 128 chunks, eight times the 16 ring slots.
constexpr std::uint64_t chunk = 32 * 1024;
constexpr int ring_slots = 16;
constexpr int latency_rounds = 2000;
constexpr int bandwidth_rounds = 8;

// The values travel through the shared command word as integers. Idle has to stay zero, since a
// freshly mapped or cleared Shared must read as idle.
enum class Mode : int { idle, vorn, bounce, ring, tcp_latency, tcp_stream, stop };

// Memory shared by the two tasks, made before the fork.
using bench::Line;
// Task 0 writes the command and task 1 writes the acknowledgement; ping and pong likewise have one
// writer each, task 0 and task 1.
struct Shared {
  Line command, acknowledged, ping, pong;
  // Kept in network byte order: it goes from getsockname into connect without conversion.
  std::uint16_t tcp_port;
  bench::Ring<ring_slots, chunk> ring;
};
Shared* shared = nullptr;

// From here on the globals are private to each process, because they are set after the fork.
int handle = -1;
int task = 0;
std::atomic<int> pongs{0}, acks{0};
// Each stream message lands in this one buffer of 4 MiB, so a sender must wait for the ack before
// it sends the next.
std::vector<std::byte>* landing = nullptr;
int tcp_fd = -1;

// Runs in task 1 and sends the payload straight back from inside the handler, to whichever task
// sent it. No completion handler is set and no landing buffer returned, because the 8 bytes are
// used here through info->data.
void* on_ping(int*, void*, std::uint32_t*, vorn_msg_info_t* info, vorn_completion_handler_t*,
              void**) {
  std::uint64_t header = 0;
  vorn_xfer_t x{.type = XferType::lightweight,
                .target = std::uint32_t(info->source),
                .handler = pong_handler,
                .header_length = 8,
                .header = &header,
                .data = info->data,
                .data_length = info->data_length};
  VORN_Xfer(handle, &x);
  return nullptr;
}
// Handlers run one at a time, under the dispatch lock: the counters they raise have one writer.
void count(std::atomic<int>& counter) {
  // With a single writer, a load and a store replace the costlier atomic increment. Two concurrent
  // writers would lose counts, and the sender waiting for an exact number would spin for ever.
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void* on_pong(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*, void**) {
  count(pongs);
  return nullptr;
}
// Acknowledges a stream message once its data is in place; acking from on_stream would stop the
// sender's clock before the bytes had arrived. The argument is the source task number stored in a
// pointer, put there by on_stream.
void stream_landed(int*, void* argument, vorn_completion_info_t*) {
  std::uint64_t header = 0;
  vorn_xfer_t x{.type = XferType::am,
                .target = std::uint32_t(reinterpret_cast<std::uintptr_t>(argument)),
                .handler = ack_handler,
                .header_length = 8,
                .header = &header};
  VORN_Xfer(handle, &x);
}
void* on_stream(int*, void*, std::uint32_t*, vorn_msg_info_t* info,
                vorn_completion_handler_t* completion, void** argument) {
  // The data is placed as plain contiguous bytes, as many as were sent.
  info->place_layout = VORN_BYTE;
  info->place_bytes = info->data_length;
  *completion = stream_landed;
  *argument = reinterpret_cast<void*>(std::uintptr_t(info->source));
  return landing->data();
}
void* on_ack(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*, void**) {
  count(acks);
  return nullptr;
}

// Drives the transport for a bounded stretch and comes back even when nothing arrived, so that
// callers can look again at their counter or command word.
void poll() {
  vorn_poll_info_t info{};
  VORN_Msgpoll(handle, 1000, &info);
}

// Task 0 switches task 1 to a mode and waits until it is there.
void switch_peer(Mode mode) {
  // serve acknowledges and resets its counters just when the mode changes. Asking for the current
  // mode again therefore returns at once and leaves the counters where they were; the alternation
  // in compare makes each round a real change.
  shared->command.value.store(std::uint64_t(mode), std::memory_order_release);
  while (shared->acknowledged.value.load(std::memory_order_acquire) != std::uint64_t(mode))
    if (mode != Mode::bounce && mode != Mode::ring) poll();
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------------------------
// Task 0's rounds.

double bounce_oneway_us() {
  switch_peer(Mode::bounce);
  return bench::lead_bounce_us(shared->ping, shared->pong, latency_rounds);
}

double vorn_oneway_us(int peer) {
  switch_peer(Mode::vorn);
  std::uint64_t header = 0, data = 42;
  // Cleared before the first ping. No late pong can spoil the count, because an earlier call
  // returned only after its last pong.
  pongs = 0;
  const auto start = Clock::now();
  for (int i = 1; i <= latency_rounds; ++i) {
    vorn_xfer_t x{.type = XferType::lightweight,
                  .target = std::uint32_t(peer),
                  .handler = ping_handler,
                  .header_length = 8,
                  .header = &header,
                  .data = &data,
                  .data_length = 8};
    // One ping is in flight at a time, so the count must reach exactly i before the next is sent.
    VORN_Xfer(handle, &x);
    while (pongs.load(std::memory_order_relaxed) != i) poll();
  }
  // Half of a round trip: 2000 round trips in 4 ms give 1 us one way.
  return seconds_since(start) * 1e6 / (2.0 * latency_rounds);
}

double ring_gbps(const std::vector<std::byte>& source) {
  switch_peer(Mode::ring);
  return shared->ring.lead_gbps(source.data(), big, bandwidth_rounds);
}

double vorn_gbps(int peer, const std::vector<std::byte>& source) {
  switch_peer(Mode::vorn);
  acks = 0;
  std::uint64_t header = 0;
  const auto start = Clock::now();
  for (int round = 1; round <= bandwidth_rounds; ++round) {
    // The sender's own completion handler does nothing. The loop moves on with the peer's ack, so
    // the time covers the landing of the data and the way back.
    vorn_xfer_t x{.type = XferType::am,
                  .target = std::uint32_t(peer),
                  .handler = stream_handler,
                  .header_length = 8,
                  .header = &header,
                  .data = source.data(),
                  .data_length = big,
                  .completion = [](int*, void*, vorn_completion_info_t*) {}};
    VORN_Xfer(handle, &x);
    while (acks.load(std::memory_order_relaxed) != round) poll();
  }
  // Decimal gigabytes: 8 rounds of 4,194,304 bytes in 3.36 ms come to about 10 GB/s.
  return double(big) * bandwidth_rounds / seconds_since(start) / 1e9;
}

void tcp_wait_for(std::byte* to, std::size_t n) { bench::tcp_wait_for(tcp_fd, to, n); }
void tcp_send_all(const std::byte* from, std::size_t n) { bench::tcp_send_all(tcp_fd, from, n); }

double tcp_oneway_us() {
  switch_peer(Mode::tcp_latency);
  return bench::lead_tcp_bounce_us(tcp_fd, latency_rounds);
}

double tcp_gbps(const std::vector<std::byte>& source) {
  switch_peer(Mode::tcp_stream);
  return bench::lead_tcp_stream_gbps(tcp_fd, source.data(), big, bandwidth_rounds);
}

// ---------------------------------------------------------------------------------------------
// Task 1's service.

void serve() {
  // Takes the bytes of the ring and of the TCP stream; their content is not looked at.
  std::vector<std::byte> sink(big);
  Mode last = Mode::idle;
  std::uint64_t consumed = 0, expected_ping = 1;
  for (;;) {
    // The command is read again before each step, so a step that blocked without input would keep
    // task 1 from seeing the next mode.
    const Mode mode = Mode(shared->command.value.load(std::memory_order_acquire));
    if (mode != last) {
      last = mode;
      consumed = 0;
      expected_ping = 1;
      // Tells task 0 that this loop now serves the new mode. Stop is acknowledged too, before the
      // return below, or the last switch_peer would not end.
      shared->acknowledged.value.store(std::uint64_t(mode), std::memory_order_release);
    }
    switch (mode) {
      case Mode::stop: return;
      // Idle polls as well, so the transport makes progress before the first command.
      case Mode::idle:
      case Mode::vorn: poll(); break;
      case Mode::bounce:
        // Answers a ping once: the number expected next goes up by one, so the old value still in
        // the word no longer matches.
        if (shared->ping.value.load(std::memory_order_acquire) == expected_ping) {
          shared->pong.value.store(expected_ping, std::memory_order_release);
          ++expected_ping;
        }
        break;
      case Mode::ring: shared->ring.take(consumed, sink.data(), big); break;
      case Mode::tcp_latency: {
        std::byte message[8];
        // Peeks without waiting until all 8 bytes are there. A shorter arrival stays in the socket
        // and the loop remains free to notice a new mode; once complete, the message is read for
        // good and echoed.
        if (recv(tcp_fd, message, 8, MSG_DONTWAIT | MSG_PEEK) == 8) {
          tcp_wait_for(message, 8);
          tcp_send_all(message, 8);
        }
        break;
      }
      case Mode::tcp_stream: {
        // Asks for no more than the rest of the current message, so the count ends exactly on its
        // boundary. After 65,536 bytes, for instance, 4,128,768 are still wanted. Nothing to read
        // gives a negative result and leaves the count alone.
        const ssize_t got = recv(tcp_fd, sink.data(), big - consumed, MSG_DONTWAIT);
        if (got > 0 && (consumed += std::uint64_t(got)) == big) {
          consumed = 0;
          // One byte per finished message tells the sender that all of it was received.
          const std::byte ack[1] = {};
          tcp_send_all(ack, 1);
        }
        break;
      }
    }
  }
}

// Task 1 listens and task 0 connects, over loopback. Both must call this, as each blocks until the
// other has done its part.
void connect_plain_tcp() {
  const int one = 1;
  if (task == 1) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the kernel pick a free one; getsockname then reads back
    // which.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &at.sin_addr);
    bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(listener, 1);
    socklen_t length = sizeof at;
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    shared->tcp_port = at.sin_port;
    // All ones is no Mode, so it cannot be taken for an acknowledged command. The store comes
    // after listen and after the port is written: task 0, on seeing it, finds a valid port and a
    // socket ready to accept.
    shared->acknowledged.value.store(~std::uint64_t(0), std::memory_order_release);
    tcp_fd = accept(listener, nullptr, nullptr);
    close(listener);
  } else {
    while (shared->acknowledged.value.load(std::memory_order_acquire) != ~std::uint64_t(0)) {
    }
    tcp_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
    to.sin_port = shared->tcp_port;
    connect(tcp_fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Without this, the kernel may hold back a small message until earlier data is acknowledged,
  // which would distort the latency. Both ends set it, since both send small messages.
  setsockopt(tcp_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// ---------------------------------------------------------------------------------------------
// The benchmarks, each with the limit it is measured against.

using bench::Bound;

// Runs the limit's round and ours alternately and reports the means, in `unit`, beside the limit
// named.
template <class Limit, class Ours>
void compare(benchmark::State& state, const char* unit, const char* limit_name, Limit limit,
             Ours ours, Bound kind, double bound) {
  double sum_ours = 0, sum_limit = 0;
  for (auto _ : state) {
    // The limit goes first in each iteration, and the two sums see the same number of rounds. The
    // library's own clock covers both together, so the figures that count are those passed to
    // report.
    sum_limit += limit();
    sum_ours += ours();
  }
  const double n = double(state.iterations());
  bench::report(state, std::string(unit) + "; " + limit_name, sum_ours / n, sum_limit / n, kind,
                bound);
}

// The bound is a ratio to the limit: a flag bounce of 0.10 us allows 0.13 us.
void SharedMemoryLatency8(benchmark::State& state) {
  compare(
      state, "us", "flag bounce", bounce_oneway_us, [] { return vorn_oneway_us(1); },
      Bound::at_most, 1.3);
}

void SharedMemoryBandwidth4MiB(benchmark::State& state) {
  // Writing a value to each byte also touches the pages before the first measured round.
  const std::vector<std::byte> source(big, std::byte{1});
  // For bandwidth the bound is a floor: a ring at 10 GB/s asks for 8.5 GB/s.
  compare(
      state, "GB/s", "bare ring", [&] { return ring_gbps(source); },
      [&] { return vorn_gbps(1, source); }, Bound::at_least, 0.85);
}

void TcpLatency8(benchmark::State& state) {
  compare(
      state, "us", "plain TCP", tcp_oneway_us, [] { return vorn_oneway_us(1); }, Bound::at_most,
      1.15);
}

void TcpBandwidth4MiB(benchmark::State& state) {
  const std::vector<std::byte> source(big, std::byte{1});
  compare(
      state, "GB/s", "plain TCP", [&] { return tcp_gbps(source); },
      [&] { return vorn_gbps(1, source); }, Bound::at_least, 0.85);
}

// A vector of 100000 single doubles, one every other, packed by its layout and by hand.
void PackVectorOfDoubles(benchmark::State& state) {
  constexpr std::int64_t count = 100'000;
  static std::uint32_t code[] = {std::uint32_t(Op::gosub),
                                 12,
                                 10,
                                 0,
                                 std::uint32_t(count),
                                 0,
                                 0,
                                 0,
                                 16,
                                 0,
                                 std::uint32_t(Op::iterate),
                                 std::uint32_t(-10),
                                 std::uint32_t(Op::copy),
                                 0,
                                 8,
                                 0,
                                 0,
                                 0,
                                 std::uint32_t(Op::iterate),
                                 std::uint32_t(-6)};
  // The layout picks 800,000 bytes out of a span of 1,600,000: doubles of 8 bytes at a stride of
  // 16. The word count must match the 20 entries of the array above.
  dgsp_descr_t descr{.code = code,
                     .code_words = 20,
                     .depth = 2,
                     .density = Density::general,
                     .size = 8 * count,
                     .extent = 16 * count,
                     .left_extent = 0,
                     .right_extent = 16 * count};
  vorn_util_cmd_t reg{};
  reg.command = UtilCmd::register_layout;
  reg.register_layout.descr = &descr;
  // Done once, outside the timed part; the layout handle used by each pack below is read from this
  // command.
  VORN_Util(handle, &reg);
  std::vector<double> in(2 * count, 1.5), out(count);
  double ours = 0, hand = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    // Ten passes per clock reading, for the hand loop and the library alike, make the cost of the
    // clock small.
    for (int r = 0; r < 10; ++r) {
      const double* from = in.data();
      double* to = out.data();
      for (std::int64_t i = 0; i < count; ++i) to[i] = from[2 * i];
      // Keeps the compiler from dropping a loop whose result nobody reads.
      benchmark::DoNotOptimize(out.data());
    }
    hand += seconds_since(start);
    start = Clock::now();
    for (int r = 0; r < 10; ++r) {
      // A new command for each pass, so that packing starts at position 0 of the output again.
      vorn_util_cmd_t pack{};
      pack.command = UtilCmd::pack;
      pack.pack = {.layout = reg.register_layout.layout,
                   .in = in.data(),
                   .bytes = std::uint64_t(8 * count),
                   .out = out.data(),
                   .out_size = std::uint64_t(8 * count),
                   .position = 0};
      VORN_Util(handle, &pack);
      benchmark::DoNotOptimize(out.data());
    }
    ours += seconds_since(start);
  }
  // Seconds times 1000, over 10 passes per iteration, is the factor 100: 0.02 s over 20 iterations
  // is 0.1 ms per pass.
  bench::report(state, "ms; hand loop", ours * 100 / state.iterations(),
                hand * 100 / state.iterations(), Bound::at_most, 1.5);
}

void run(bool two_nodes) {
  run_pair(two_nodes, [&](int me) {
    task = me;
    vorn_init_info_t info{.flags = init_flag::thread_safe | init_flag::report_async_errors,
                          .level = interface_level};
    VORN_Init(&handle, &info);
    // Both tasks register the same handlers under the same numbers, before task 1 serves or task 0
    // sends.
    VORN_Addr_set(handle, on_ping, ping_handler);
    VORN_Addr_set(handle, on_pong, pong_handler);
    VORN_Addr_set(handle, on_stream, stream_handler);
    VORN_Addr_set(handle, on_ack, ack_handler);
    // Must exist before a stream message can arrive, as on_stream hands out its storage.
    landing = new std::vector<std::byte>(big);
    if (two_nodes) connect_plain_tcp();
    if (task == 1) {
      serve();
    } else {
      // Registered inside the child, so one run's benchmarks are unknown to the other run.
      if (two_nodes) {
        benchmark::RegisterBenchmark("TcpLatency8", TcpLatency8)->Iterations(20);
        benchmark::RegisterBenchmark("TcpBandwidth4MiB", TcpBandwidth4MiB)->Iterations(10);
      } else {
        benchmark::RegisterBenchmark("SharedMemoryLatency8", SharedMemoryLatency8)->Iterations(20);
        benchmark::RegisterBenchmark("SharedMemoryBandwidth4MiB", SharedMemoryBandwidth4MiB)
            ->Iterations(10);
        benchmark::RegisterBenchmark("PackVectorOfDoubles", PackVectorOfDoubles)->Iterations(20);
      }
      benchmark::RunSpecifiedBenchmarks();
      // The task ends with _exit, which leaves buffers as they are.
      std::fflush(stdout);
      std::cout.flush();
      // Comes last: task 1 leaves serve on this command, and then both tasks reach VORN_Term.
      switch_peer(Mode::stop);
    }
    VORN_Term(handle);
  });
}

}  // namespace
}  // namespace vorn_bench

int main(int argc, char** argv) {
  using namespace vorn_bench;
  // Before the pair forks, so that a flag that ends the run (--help) ends it for both tasks.
  benchmark::Initialize(&argc, argv);
  // Mapped before the forks, so that both tasks of a pair see the same pages.
  shared = static_cast<Shared*>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  run(false);
  // The first pair leaves the stop command behind; if it stayed, the next task 1 would leave serve
  // at once. Both earlier tasks have ended by now, so nobody is reading.
  std::memset(static_cast<void*>(shared), 0, sizeof(Shared));
  run(true);
  return 0;
}
