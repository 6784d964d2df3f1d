// Sends and receives between two tasks of a job beside the machine's limits, measured in the same
// two processes in alternating rounds, with the library's default settings: on one node a flag
// bounced through shared memory and a bare two-copy ring; between nodes, or on one node without
// shared memory, a busy-polled TCP connection. Each benchmark reports both figures and their
// ratio. The ping-pong sweeps go from 1 byte to 4 MiB (bench/size_sweep.h says which sizes), each
// size beside a bare ping-pong of the same bytes (a two-copy one through shared memory, or over
// TCP), and beside UCX's ucx_perftest where it is installed; a 4 MiB ping-pong on a node stands
// beside UCX's tagged stream of the same messages on the same two cores.
//
//   mpiexec -n 2 --hosts 127.0.0.1:2 pt2pt_bench
//   mpiexec -n 2 --hosts 127.0.0.1:1,127.0.0.2:1 pt2pt_bench --between-nodes
//   MP_SHARED_MEMORY=NO mpiexec -n 2 --hosts 127.0.0.1:2 pt2pt_bench --tcp-on-node
//
// Task 0 runs the benchmarks and tells task 1, by a message before each round, which side of
// which round to play and with how many bytes.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/busy_tcp.h"
#include "bench/limit_report.h"
#include "bench/mpi/job_segment.h"
#include "bench/mpi/tcp_pair.h"
#include "bench/size_sweep.h"
#include "bench/ucx_peer.h"
#include "mpi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t big = 4 * 1024 * 1024;
constexpr std::size_t chunk = 32 * 1024;
constexpr int ring_slots = 16;
constexpr int latency_rounds = 2000;
constexpr int window = 64;
constexpr int window_rounds = 200;
constexpr int bandwidth_rounds = 8;
// Task 1's node address, where the plain connection's listener waits: 127.0.0.2 in the job across
// two nodes.
const char* peer_address = "127.0.0.1";
constexpr int control_tag = 1, data_tag = 2, ack_tag = 3;
// The cores that the two tasks keep to in the 4 MiB ping-pong, and UCX's server and client in its
// run of the same messages.
constexpr int lead_core = 2, follow_core = 3;
constexpr int ucx_iterations = 400;

enum class Round : int {
  bounce,
  ring,
  tcp_latency,
  tcp_stream,
  latency,
  window,
  stream,
  shared_ping_pong,
  tcp_ping_pong,
  ping_pong,
  big_ping_pong,
  park,
  stop
};

// Memory the two tasks of one node share for the limits, and the word that ends task 1's sleep
// while UCX runs.
using bench::Line;
struct Shared {
  Line ping, pong;
  Line parks_ended;
  bench::Ring<ring_slots, chunk> ring;
  bench::PingPong<bench::sweep_largest> ping_pong;
};
Shared* shared = nullptr;
int tcp_fd = -1;
std::vector<std::byte> source(big, std::byte{1}), sink(big);
// The message of a ping-pong round, its size, and this task's counts of the shared lanes.
std::vector<std::byte> message(bench::sweep_largest, std::byte{1});
std::size_t message_bytes = 0;
std::uint64_t lane_counts[2] = {};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void ack_recv(int from) {
  char ack;
  MPI_Recv(&ack, 1, MPI_CHAR, from, ack_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}
void ack_send(int to) {
  const char ack = 0;
  MPI_Send(&ack, 1, MPI_CHAR, to, ack_tag, MPI_COMM_WORLD);
}

void tcp_wait_for(std::byte* to, std::size_t n) { bench::tcp_wait_for(tcp_fd, to, n); }
void tcp_send_all(const std::byte* from, std::size_t n) { bench::tcp_send_all(tcp_fd, from, n); }

// ---------------------------------------------------------------------------------------------
// The two sides of each round: `lead` runs on task 0 and returns what it measured, `follow` on
// task 1.

double lead_bounce_us() {
  return bench::lead_bounce_us(shared->ping, shared->pong, latency_rounds);
}
void follow_bounce() { bench::follow_bounce(shared->ping, shared->pong, latency_rounds); }

double lead_ring_gbps() { return shared->ring.lead_gbps(source.data(), big, bandwidth_rounds); }
void follow_ring() {
  const std::uint64_t chunks = std::uint64_t(bandwidth_rounds) * (big / chunk);
  for (std::uint64_t taken = 0; taken < chunks;) shared->ring.take(taken, sink.data(), big);
}

double lead_tcp_us() { return bench::lead_tcp_bounce_us(tcp_fd, latency_rounds); }
void follow_tcp_latency() {
  std::byte message[8];
  for (int i = 0; i < latency_rounds; ++i) {
    tcp_wait_for(message, sizeof message);
    tcp_send_all(message, sizeof message);
  }
}

double lead_tcp_gbps() {
  return bench::lead_tcp_stream_gbps(tcp_fd, source.data(), big, bandwidth_rounds);
}
void follow_tcp_stream() {
  const std::byte ack[1] = {};
  for (int round = 0; round < bandwidth_rounds; ++round) {
    tcp_wait_for(sink.data(), big);
    tcp_send_all(ack, 1);
  }
}

double lead_latency_us() {
  double message = 0;
  const auto start = Clock::now();
  for (int i = 0; i < latency_rounds; ++i) {
    MPI_Send(&message, 1, MPI_DOUBLE, 1, data_tag, MPI_COMM_WORLD);
    MPI_Recv(&message, 1, MPI_DOUBLE, 1, data_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  return seconds_since(start) * 1e6 / (2.0 * latency_rounds);
}
void follow_latency() {
  double message;
  for (int i = 0; i < latency_rounds; ++i) {
    MPI_Recv(&message, 1, MPI_DOUBLE, 0, data_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Send(&message, 1, MPI_DOUBLE, 0, data_tag, MPI_COMM_WORLD);
  }
}

// Windows of 64 eight-byte messages, each window acknowledged; the time per message.
double lead_window_us() {
  double messages[window] = {};
  MPI_Request requests[window];
  const auto start = Clock::now();
  for (int round = 0; round < window_rounds; ++round) {
    for (int k = 0; k < window; ++k)
      MPI_Isend(&messages[k], 1, MPI_DOUBLE, 1, data_tag, MPI_COMM_WORLD, &requests[k]);
    MPI_Waitall(window, requests, MPI_STATUSES_IGNORE);
    ack_recv(1);
  }
  return seconds_since(start) * 1e6 / (double(window) * window_rounds);
}
void follow_window() {
  double messages[window];
  MPI_Request requests[window];
  for (int round = 0; round < window_rounds; ++round) {
    for (int k = 0; k < window; ++k)
      MPI_Irecv(&messages[k], 1, MPI_DOUBLE, 0, data_tag, MPI_COMM_WORLD, &requests[k]);
    MPI_Waitall(window, requests, MPI_STATUSES_IGNORE);
    ack_send(0);
  }
}

double lead_stream_gbps() {
  const auto start = Clock::now();
  for (int round = 0; round < bandwidth_rounds; ++round) {
    MPI_Send(source.data(), int(big), MPI_BYTE, 1, data_tag, MPI_COMM_WORLD);
    ack_recv(1);
  }
  return double(big) * bandwidth_rounds / seconds_since(start) / 1e9;
}
void follow_stream() {
  for (int round = 0; round < bandwidth_rounds; ++round) {
    MPI_Recv(sink.data(), int(big), MPI_BYTE, 0, data_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    ack_send(0);
  }
}

// Keeps this thread to one core while it lives.
class OnCore {
 public:
  explicit OnCore(int core) {
    kept_ = sched_getaffinity(0, sizeof before_, &before_) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    kept_ = kept_ && sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OnCore() {
    if (kept_) sched_setaffinity(0, sizeof before_, &before_);
  }
  OnCore(const OnCore&) = delete;
  OnCore& operator=(const OnCore&) = delete;

 private:
  cpu_set_t before_;
  bool kept_ = false;
};

// Each message crosses in half a round trip.
double lead_big_ping_pong_gbps() {
  OnCore core(lead_core);
  const auto start = Clock::now();
  for (int round = 0; round < bandwidth_rounds; ++round) {
    MPI_Send(source.data(), int(big), MPI_BYTE, 1, data_tag, MPI_COMM_WORLD);
    MPI_Recv(sink.data(), int(big), MPI_BYTE, 1, data_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  return 2.0 * double(big) * bandwidth_rounds / seconds_since(start) / 1e9;
}
void follow_big_ping_pong() {
  OnCore core(follow_core);
  for (int round = 0; round < bandwidth_rounds; ++round) {
    MPI_Recv(sink.data(), int(big), MPI_BYTE, 0, data_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Send(source.data(), int(big), MPI_BYTE, 0, data_tag, MPI_COMM_WORLD);
  }
}

// Task 1 sleeps, off the cores, until task 0 has run UCX.
void follow_park() {
  static std::uint64_t parks = 0;
  ++parks;
  const timespec nap{0, 1'000'000};
  while (shared->parks_ended.value.load(std::memory_order_acquire) < parks)
    nanosleep(&nap, nullptr);
}

// Ping-pongs of `message_bytes`, sweep_rounds of them: the bare ones and ours.
int ping_pong_rounds() { return bench::sweep_rounds(message_bytes); }

double lead_shared_ping_pong_us() {
  return shared->ping_pong.lead_us(message.data(), message_bytes, ping_pong_rounds(), lane_counts);
}
void follow_shared_ping_pong() {
  shared->ping_pong.follow(message.data(), message_bytes, ping_pong_rounds(), lane_counts);
}

double lead_tcp_ping_pong_us() {
  return bench::lead_tcp_ping_pong_us(tcp_fd, message.data(), message_bytes, ping_pong_rounds());
}
void follow_tcp_ping_pong() {
  bench::follow_tcp_ping_pong(tcp_fd, message.data(), message_bytes, ping_pong_rounds());
}

double lead_ping_pong_us() {
  const int rounds = ping_pong_rounds();
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    MPI_Send(message.data(), int(message_bytes), MPI_BYTE, 1, data_tag, MPI_COMM_WORLD);
    MPI_Recv(message.data(), int(message_bytes), MPI_BYTE, 1, data_tag, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
  }
  return seconds_since(start) * 1e6 / (2.0 * rounds);
}
void follow_ping_pong() {
  const int rounds = ping_pong_rounds();
  for (int i = 0; i < rounds; ++i) {
    MPI_Recv(message.data(), int(message_bytes), MPI_BYTE, 0, data_tag, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    MPI_Send(message.data(), int(message_bytes), MPI_BYTE, 0, data_tag, MPI_COMM_WORLD);
  }
}

// Task 0 starts a round on task 1, with the size of its messages.
void call(Round round) {
  const int words[2] = {int(round), int(message_bytes)};
  MPI_Send(words, 2, MPI_INT, 1, control_tag, MPI_COMM_WORLD);
}

void follow() {
  for (;;) {
    int words[2];
    MPI_Recv(words, 2, MPI_INT, 0, control_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    message_bytes = std::size_t(words[1]);
    switch (Round(words[0])) {
      case Round::bounce: follow_bounce(); break;
      case Round::ring: follow_ring(); break;
      case Round::tcp_latency: follow_tcp_latency(); break;
      case Round::tcp_stream: follow_tcp_stream(); break;
      case Round::latency: follow_latency(); break;
      case Round::window: follow_window(); break;
      case Round::stream: follow_stream(); break;
      case Round::shared_ping_pong: follow_shared_ping_pong(); break;
      case Round::tcp_ping_pong: follow_tcp_ping_pong(); break;
      case Round::ping_pong: follow_ping_pong(); break;
      case Round::big_ping_pong: follow_big_ping_pong(); break;
      case Round::park: follow_park(); break;
      case Round::stop: return;
    }
  }
}

template <double (*lead)()>
double round_of(Round round) {
  call(round);
  return lead();
}

// ---------------------------------------------------------------------------------------------
// The benchmarks, each with the limit it is measured against.

using bench::Bound;

template <Round limit_round, double (*limit)(), Round our_round, double (*ours)(), Bound kind>
void compare(benchmark::State& state, const char* unit, const char* limit_name, double bound) {
  double sum_ours = 0, sum_limit = 0;
  for (auto _ : state) {
    sum_limit += round_of<limit>(limit_round);
    sum_ours += round_of<ours>(our_round);
  }
  const double n = double(state.iterations());
  bench::report(state, std::string(unit) + "; " + limit_name, sum_ours / n, sum_limit / n, kind,
                bound);
}

void SendRecvLatency8(benchmark::State& state) {
  compare<Round::bounce, lead_bounce_us, Round::latency, lead_latency_us, Bound::at_most>(
      state, "us", "flag bounce", 2.0);
}
void IsendWindow64(benchmark::State& state) {
  compare<Round::bounce, lead_bounce_us, Round::window, lead_window_us, Bound::at_most>(
      state, "us", "flag bounce", 1.25);
}
void SendBandwidth4MiB(benchmark::State& state) {
  compare<Round::ring, lead_ring_gbps, Round::stream, lead_stream_gbps, Bound::at_least>(
      state, "GB/s", "bare ring", 0.8);
}
// UCX runs once, while task 1 sleeps; its stream is at least as fast as its ping-pong would be.
void PingPong4MiB(benchmark::State& state) {
  call(Round::park);
  const std::optional<double> ucx = bench::ucx_figure(
      {bench::UcxTest::tag_bandwidth, big, ucx_iterations, "", lead_core, follow_core});
  shared->parks_ended.value.fetch_add(1, std::memory_order_release);
  double sum = 0;
  for (auto _ : state) sum += round_of<lead_big_ping_pong_gbps>(Round::big_ping_pong);
  const double ours = sum / double(state.iterations());
  if (ucx) {
    bench::report(state, "GB/s; UCX tag_bw", ours, *ucx, Bound::at_least, 1.0);
    return;
  }
  char label[128];
  std::snprintf(label, sizeof label, "ours %.3f GB/s; no UCX figure: %s", ours,
                bench::ucx_installed() ? "ucx_perftest did not run" : "ucx_perftest is missing");
  state.SetLabel(label);
}
void TcpSendRecvLatency8(benchmark::State& state) {
  compare<Round::tcp_latency, lead_tcp_us, Round::latency, lead_latency_us, Bound::at_most>(
      state, "us", "plain TCP", 1.2);
}
void TcpSendBandwidth4MiB(benchmark::State& state) {
  compare<Round::tcp_stream, lead_tcp_gbps, Round::stream, lead_stream_gbps, Bound::at_least>(
      state, "GB/s", "plain TCP", 0.85);
}

// UCX's tagged ping-pong of the same size, once per row.
std::optional<double> ucx_ping_pong_us(std::size_t bytes, const char* transports) {
  return bench::ucx_figure({.test = bench::UcxTest::tag_latency,
                            .bytes = bytes,
                            .iterations = 4 * bench::sweep_rounds(bytes),
                            .transports = transports});
}

// A ping-pong of the size in the benchmark's argument: through shared memory beside the bare
// two-copy one, over TCP beside plain TCP, which ours must keep within 1.5 times.
void PingPong(benchmark::State& state) {
  message_bytes = std::size_t(state.range(0));
  compare<Round::shared_ping_pong, lead_shared_ping_pong_us, Round::ping_pong, lead_ping_pong_us,
          Bound::at_most>(state, "us", "shm ping-pong", 0);
  bench::report_ucx(state, ucx_ping_pong_us(message_bytes, ""));
}
void TcpPingPong(benchmark::State& state) {
  message_bytes = std::size_t(state.range(0));
  compare<Round::tcp_ping_pong, lead_tcp_ping_pong_us, Round::ping_pong, lead_ping_pong_us,
          Bound::at_most>(state, "us", "plain TCP", 1.5);
  bench::report_ucx(state, ucx_ping_pong_us(message_bytes, "tcp"));
}

// ---------------------------------------------------------------------------------------------
// Setting up the limits.

bool map_shared() {
  shared = static_cast<Shared*>(bench::map_job_segment(sizeof(Shared), "pt2pt-bench"));
  return shared != nullptr;
}

// Task 1 listens on its node's address.
bool connect_plain_tcp() {
  return bench::connect_tcp_pair(1, 0, peer_address, control_tag, &tcp_fd);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int me, n;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  bool between_nodes = false, tcp_on_node = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--between-nodes")
      between_nodes = true;
    else if (std::string_view(argv[i]) == "--tcp-on-node")
      tcp_on_node = true;
    else
      rest.push_back(argv[i]);
  }
  const bool over_tcp = between_nodes || tcp_on_node;
  if (between_nodes) peer_address = "127.0.0.2";
  int status = 0;
  if (n != 2) {
    if (me == 0) std::fprintf(stderr, "pt2pt_bench runs on two tasks\n");
    status = 1;
  } else if (!(over_tcp ? connect_plain_tcp() : map_shared())) {
    if (me == 0)
      std::fprintf(stderr, "pt2pt_bench: cannot set up the %s to measure against\n",
                   over_tcp ? "TCP connection" : "shared memory");
    status = 1;
  } else if (me == 1) {
    follow();
  } else {
    if (tcp_on_node) {
      for (const std::uint64_t n : bench::sweep_sizes())
        benchmark::RegisterBenchmark("NodeTcpPingPong", TcpPingPong)
            ->Arg(std::int64_t(n))
            ->Iterations(5);
    } else if (between_nodes) {
      benchmark::RegisterBenchmark("TcpSendRecvLatency8", TcpSendRecvLatency8)->Iterations(20);
      benchmark::RegisterBenchmark("TcpSendBandwidth4MiB", TcpSendBandwidth4MiB)->Iterations(10);
      for (const std::uint64_t n : bench::sweep_sizes())
        benchmark::RegisterBenchmark("TcpPingPong", TcpPingPong)
            ->Arg(std::int64_t(n))
            ->Iterations(5);
    } else {
      benchmark::RegisterBenchmark("SendRecvLatency8", SendRecvLatency8)->Iterations(20);
      benchmark::RegisterBenchmark("IsendWindow64", IsendWindow64)->Iterations(20);
      benchmark::RegisterBenchmark("SendBandwidth4MiB", SendBandwidth4MiB)->Iterations(10);
      benchmark::RegisterBenchmark("PingPong4MiB", PingPong4MiB)->Iterations(10);
      for (const std::uint64_t n : bench::sweep_sizes())
        benchmark::RegisterBenchmark("PingPong", PingPong)->Arg(std::int64_t(n))->Iterations(5);
    }
    int count = int(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    std::cout.flush();
    call(Round::stop);
  }
  if (tcp_fd >= 0) close(tcp_fd);
  if (shared) munmap(shared, sizeof(Shared));
  MPI_Finalize();
  return status;
}
