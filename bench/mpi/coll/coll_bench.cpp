// Collectives of the tasks of one node, with the library's default settings.
//
//   mpiexec -n 8 --hosts 127.0.0.1:8 coll_bench
//       MPI_Barrier and an 8-byte MPI_Allreduce against a flag bounced between two of the tasks,
//       the broadcast and allreduce of 8 bytes and of 1 MiB, the nonblocking allreduce of 8 bytes
//       waited for at once, and the allgather of 1 MiB blocks;
//   MP_S_SHARED_MEMORY=yes mpiexec -n 8 --hosts 127.0.0.1:8 coll_bench --messages-only
//       the same calls with the shared-memory paths off, for reference;
//   mpiexec -n 16 --hosts 127.0.0.1:16 coll_bench --crowded
//       every task kept to the first 8 cores: the 8-byte allreduce of all 16 against that of the
//       first 8 while the others sleep;
//   mpiexec -n 8 --hosts 127.0.0.1:4,127.0.0.2:4 coll_bench --two-nodes
//       the 8-byte allreduce across two nodes against that of 64 bytes and against the one-way
//       time of a busy-polled TCP connection between the nodes.
//
// Task 0 runs the benchmarks and tells the others, by a broadcast before each round, which round
// to play; every task then makes the same calls.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/busy_tcp.h"
#include "bench/mpi/job_segment.h"
#include "bench/mpi/tcp_pair.h"
#include "mpi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int small_rounds = 2000;
constexpr int large_rounds = 40;
constexpr int crowded_rounds = 200;
constexpr std::size_t large_bytes = 1024 * 1024;
constexpr int crowded_cores = 8;
constexpr std::size_t medium_bytes = 64;
// The address of the second node of a two-node job, where its first task listens.
constexpr const char* second_node = "127.0.0.2";
constexpr int tcp_tag = 1;

enum class Round : int {
  bounce,
  barrier,
  bcast_small,
  bcast_large,
  allreduce_small,
  iallreduce_small,
  allreduce_medium,
  allreduce_large,
  tcp_bounce,
  allgather_large,
  allreduce_half,
  stop
};

// What the tasks share beside the library: the bounce's flags between tasks 0 and 1, and the
// word that wakes the sleeping half of a crowded job.
struct Shared {
  bench::Line ping, pong;
  bench::Line half_done;
};
Shared* shared = nullptr;

int me = 0, tasks = 0;
int tcp_fd = -1;  // between task 0 and the first task of the second node, in a two-node job
MPI_Comm first_half = MPI_COMM_NULL;
std::vector<double> out(large_bytes / sizeof(double), 1.0), in(large_bytes / sizeof(double));
std::vector<double> gathered;  // a block of every task

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every round ends in a barrier, so that the time of task 0 covers the calls of all tasks.
template <class Call>
double per_call_us(int rounds, Call call) {
  MPI_Barrier(MPI_COMM_WORLD);
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) call();
  MPI_Barrier(MPI_COMM_WORLD);
  return seconds_since(start) * 1e6 / rounds;
}

double bcast_us(std::size_t bytes, int rounds) {
  return per_call_us(rounds, [&] {
    MPI_Bcast(out.data(), int(bytes / sizeof(double)), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  });
}

double allreduce_us(std::size_t bytes, int rounds, MPI_Comm comm) {
  return per_call_us(rounds, [&] {
    MPI_Allreduce(out.data(), in.data(), int(bytes / sizeof(double)), MPI_DOUBLE, MPI_SUM, comm);
  });
}

// The nonblocking form, waited for at once: what a blocking wait on a schedule costs.
double iallreduce_us(std::size_t bytes, int rounds) {
  return per_call_us(rounds, [&] {
    MPI_Request r;
    MPE_Iallreduce(out.data(), in.data(), int(bytes / sizeof(double)), MPI_DOUBLE, MPI_SUM,
                   MPI_COMM_WORLD, &r);
    MPI_Wait(&r, MPI_STATUS_IGNORE);
  });
}

double allgather_us(std::size_t bytes, int rounds) {
  const int count = int(bytes / sizeof(double));
  return per_call_us(rounds, [&] {
    MPI_Allgather(out.data(), count, MPI_DOUBLE, gathered.data(), count, MPI_DOUBLE,
                  MPI_COMM_WORLD);
  });
}

// The first half of a crowded job reduces among itself; the second half sleeps until it is done.
double half_allreduce_us() {
  double us = 0;
  if (first_half != MPI_COMM_NULL) {
    const auto start = Clock::now();
    for (int i = 0; i < crowded_rounds; ++i)
      MPI_Allreduce(out.data(), in.data(), 1, MPI_DOUBLE, MPI_SUM, first_half);
    us = seconds_since(start) * 1e6 / crowded_rounds;
    MPI_Barrier(first_half);
    if (me == 0) shared->half_done.value.fetch_add(1, std::memory_order_release);
  } else {
    const std::uint64_t seen = shared->half_done.value.load(std::memory_order_acquire);
    const timespec nap{0, 100'000};
    while (shared->half_done.value.load(std::memory_order_acquire) == seen)
      nanosleep(&nap, nullptr);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  return us;
}

// Task 0 bounces 8 bytes off the first task of the other node; the one-way time.
double tcp_bounce_us() {
  if (me == 0) return bench::lead_tcp_bounce_us(tcp_fd, small_rounds);
  if (tcp_fd >= 0) {
    std::byte message[8];
    for (int i = 0; i < small_rounds; ++i) {
      bench::tcp_wait_for(tcp_fd, message, sizeof message);
      bench::tcp_send_all(tcp_fd, message, sizeof message);
    }
  }
  return 0;
}

// One round on every task; task 0's figure is returned.
double play(Round round) {
  switch (round) {
    case Round::bounce:
      if (me == 0) return bench::lead_bounce_us(shared->ping, shared->pong, small_rounds);
      if (me == 1) bench::follow_bounce(shared->ping, shared->pong, small_rounds);
      return 0;
    case Round::barrier: return per_call_us(small_rounds, [] { MPI_Barrier(MPI_COMM_WORLD); });
    case Round::bcast_small: return bcast_us(sizeof(double), small_rounds);
    case Round::bcast_large: return bcast_us(large_bytes, large_rounds);
    case Round::allreduce_small:
      return allreduce_us(sizeof(double), tasks > crowded_cores ? crowded_rounds : small_rounds,
                          MPI_COMM_WORLD);
    case Round::iallreduce_small: return iallreduce_us(sizeof(double), small_rounds);
    case Round::allreduce_medium: return allreduce_us(medium_bytes, small_rounds, MPI_COMM_WORLD);
    case Round::allreduce_large: return allreduce_us(large_bytes, large_rounds, MPI_COMM_WORLD);
    case Round::tcp_bounce: return tcp_bounce_us();
    case Round::allgather_large: return allgather_us(large_bytes, large_rounds);
    case Round::allreduce_half: return half_allreduce_us();
    case Round::stop: return 0;
  }
  return 0;
}

double round_of(Round round) {
  int word = int(round);
  MPI_Bcast(&word, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return play(round);
}

void follow() {
  for (;;) {
    int word;
    MPI_Bcast(&word, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (Round(word) == Round::stop) return;
    play(Round(word));
  }
}

// ---------------------------------------------------------------------------------------------
// The benchmarks.

// The ratio ours / limit must stay at most `bound`; the form `make bench` puts in its table.
void compare(benchmark::State& state, Round limit_round, Round our_round, const char* limit_name,
             double bound) {
  round_of(limit_round);  // warm up both: the first calls meet cold caches and pages
  round_of(our_round);
  double sum_ours = 0, sum_limit = 0;
  for (auto _ : state) {
    sum_limit += round_of(limit_round);
    sum_ours += round_of(our_round);
  }
  const double n = double(state.iterations());
  state.counters["ours"] = sum_ours / n;
  state.counters["limit"] = sum_limit / n;
  state.counters["ratio"] = sum_ours / sum_limit;
  state.counters["at_most"] = bound;
  state.SetLabel(std::string("us; ") + limit_name);
}

// A row of its own time per call, named for the paths it ran through.
void timed(benchmark::State& state, Round round, const char* paths) {
  for (auto _ : state) state.SetIterationTime(round_of(round) * 1e-6);
  state.SetLabel(paths);
}

// A row that holds one of our rounds to a bound on its ratio to a limit round.
struct Comparison {
  const char* name;
  Round limit, ours;
  const char* limit_name;
  double bound;
  int iterations;
};

void register_comparisons(std::initializer_list<Comparison> rows) {
  for (const Comparison& c : rows)
    benchmark::RegisterBenchmark(c.name, compare, c.limit, c.ours, c.limit_name, c.bound)
        ->Iterations(c.iterations);
}

void register_benchmarks(bool messages_only, bool crowded, bool two_nodes) {
  if (two_nodes) {
    return register_comparisons({{"Allreduce8/4+4 tasks/64 bytes", Round::allreduce_medium,
                                  Round::allreduce_small, "allreduce of 64 bytes", 1.0, 10},
                                 {"Allreduce8/4+4 tasks/TCP", Round::tcp_bounce,
                                  Round::allreduce_small, "TCP one way", 3.0, 10}});
  }
  if (crowded) {
    return register_comparisons({{"Allreduce8/16 tasks on 8 cores", Round::allreduce_half,
                                  Round::allreduce_small, "8 tasks", 50.0, 5}});
  }
  if (!messages_only) {
    register_comparisons(
        {{"Barrier/8 tasks", Round::bounce, Round::barrier, "flag bounce", 10.0, 10},
         {"Allreduce8/8 tasks", Round::bounce, Round::allreduce_small, "flag bounce", 20.0, 10}});
  }
  const char* paths = messages_only ? "messages only" : "shared memory";
  const struct {
    const char* name;
    Round round;
  } rows[] = {{"Bcast8/8 tasks", Round::bcast_small},
              {"Bcast1MiB/8 tasks", Round::bcast_large},
              {"Allreduce8/8 tasks", Round::allreduce_small},
              {"Iallreduce8/8 tasks", Round::iallreduce_small},
              {"Allreduce1MiB/8 tasks", Round::allreduce_large},
              {"Allgather1MiB/8 tasks", Round::allgather_large}};
  for (const auto& row : rows) {
    const std::string name = std::string(row.name) + "/" + paths;
    benchmark::RegisterBenchmark(name.c_str(), timed, row.round, paths)
        ->Iterations(10)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

// Keeps this task to the first `cores` processors of the machine.
bool keep_to_cores(int cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 0; c < cores; ++c) CPU_SET(c, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  MPI_Comm_size(MPI_COMM_WORLD, &tasks);
  gathered.resize(std::size_t(tasks) * large_bytes / sizeof(double));
  bool messages_only = false, crowded = false, two_nodes = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--messages-only")
      messages_only = true;
    else if (arg == "--crowded")
      crowded = true;
    else if (arg == "--two-nodes")
      two_nodes = true;
    else
      rest.push_back(argv[i]);
  }
  int kept = crowded ? keep_to_cores(crowded_cores) : 1, all_kept = 0;
  MPI_Allreduce(&kept, &all_kept, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (crowded) MPI_Comm_split(MPI_COMM_WORLD, me < tasks / 2 ? 0 : MPI_UNDEFINED, me, &first_half);
  shared = static_cast<Shared*>(bench::map_job_segment(sizeof(Shared), "coll-bench"));
  int status = 0;
  const bool connected =
      !two_nodes || bench::connect_tcp_pair(tasks / 2, 0, second_node, tcp_tag, &tcp_fd);
  if (tasks < 2 || shared == nullptr || !all_kept || !connected) {
    if (me == 0)
      std::fprintf(stderr, "coll_bench: needs two tasks or more on one node%s\n",
                   crowded     ? " and the first 8 cores"
                   : two_nodes ? " and a TCP connection between the nodes"
                               : "");
    status = 1;
  } else if (me != 0) {
    follow();
  } else {
    register_benchmarks(messages_only, crowded, two_nodes);
    int count = int(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    std::cout.flush();
    round_of(Round::stop);
  }
  if (first_half != MPI_COMM_NULL) MPI_Comm_free(&first_half);
  if (shared) munmap(shared, sizeof(Shared));
  if (tcp_fd >= 0) close(tcp_fd);
  MPI_Finalize();
  return status;
}
