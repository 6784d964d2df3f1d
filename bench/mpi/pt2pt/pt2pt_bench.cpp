// Sends and receives between two tasks of a job beside the machine's limits, measured in the same
// two processes in alternating rounds, with the library's default settings: on one node a flag
// bounced through shared memory and a bare two-copy ring; between nodes a busy-polled TCP
// connection. Each benchmark reports both figures and their ratio.
//
//   mpiexec -n 2 --hosts 127.0.0.1:2 pt2pt_bench
//   mpiexec -n 2 --hosts 127.0.0.1:1,127.0.0.2:1 pt2pt_bench --between-nodes
//
// Task 0 runs the benchmarks and tells task 1, by a message before each round, which side of
// which round to play.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/busy_tcp.h"
#include "bench/limit_report.h"
#include "bench/mpi/job_segment.h"
#include "bench/mpi/tcp_pair.h"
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
// Task 1's node address in the job across two nodes, where its listener waits.
constexpr const char* peer_address = "127.0.0.2";
constexpr int control_tag = 1, data_tag = 2, ack_tag = 3;

enum class Round : int { bounce, ring, tcp_latency, tcp_stream, latency, window, stream, stop };

// Memory the two tasks of one node share for the limits.
using bench::Line;
struct Shared {
  Line ping, pong;
  bench::Ring<ring_slots, chunk> ring;
};
Shared* shared = nullptr;
int tcp_fd = -1;
std::vector<std::byte> source(big, std::byte{1}), sink(big);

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

// Task 0 starts a round on task 1.
void call(Round round) {
  const int word = int(round);
  MPI_Send(&word, 1, MPI_INT, 1, control_tag, MPI_COMM_WORLD);
}

void follow() {
  for (;;) {
    int word;
    MPI_Recv(&word, 1, MPI_INT, 0, control_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    switch (Round(word)) {
      case Round::bounce: follow_bounce(); break;
      case Round::ring: follow_ring(); break;
      case Round::tcp_latency: follow_tcp_latency(); break;
      case Round::tcp_stream: follow_tcp_stream(); break;
      case Round::latency: follow_latency(); break;
      case Round::window: follow_window(); break;
      case Round::stream: follow_stream(); break;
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
void TcpSendRecvLatency8(benchmark::State& state) {
  compare<Round::tcp_latency, lead_tcp_us, Round::latency, lead_latency_us, Bound::at_most>(
      state, "us", "plain TCP", 1.2);
}
void TcpSendBandwidth4MiB(benchmark::State& state) {
  compare<Round::tcp_stream, lead_tcp_gbps, Round::stream, lead_stream_gbps, Bound::at_least>(
      state, "GB/s", "plain TCP", 0.85);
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
  bool between_nodes = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--between-nodes")
      between_nodes = true;
    else
      rest.push_back(argv[i]);
  }
  int status = 0;
  if (n != 2) {
    if (me == 0) std::fprintf(stderr, "pt2pt_bench runs on two tasks\n");
    status = 1;
  } else if (!(between_nodes ? connect_plain_tcp() : map_shared())) {
    if (me == 0)
      std::fprintf(stderr, "pt2pt_bench: cannot set up the %s to measure against\n",
                   between_nodes ? "TCP connection" : "shared memory");
    status = 1;
  } else if (me == 1) {
    follow();
  } else {
    if (between_nodes) {
      benchmark::RegisterBenchmark("TcpSendRecvLatency8", TcpSendRecvLatency8)->Iterations(20);
      benchmark::RegisterBenchmark("TcpSendBandwidth4MiB", TcpSendBandwidth4MiB)->Iterations(10);
    } else {
      benchmark::RegisterBenchmark("SendRecvLatency8", SendRecvLatency8)->Iterations(20);
      benchmark::RegisterBenchmark("IsendWindow64", IsendWindow64)->Iterations(20);
      benchmark::RegisterBenchmark("SendBandwidth4MiB", SendBandwidth4MiB)->Iterations(10);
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
