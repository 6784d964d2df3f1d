// The node-aware collectives on one node, beside a flag bounced between two of its tasks through
// shared memory, measured in the same job in alternating rounds: the barrier and an 8-byte
// allreduce against the bounce, broadcasts and allreduces of 8 bytes and 1 MiB on their own (run
// again with the shared-memory paths off to compare), and on a node with more tasks than cores the
// 8-byte allreduce of all tasks against that of half of them.
//
//   mpiexec -n 8 --hosts 127.0.0.1:8 coll_bench
//   mpiexec -n 8 --hosts 127.0.0.1:8 coll_bench --no-shared-memory
//   mpiexec -n 16 --hosts 127.0.0.1:16 coll_bench --crowded
//
// Task 0 runs the benchmarks and broadcasts which round comes next; every task plays every round.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mpi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int bounce_rounds = 2000;
constexpr int small_rounds = 2000;
constexpr int large_rounds = 20;
constexpr int large_doubles = 131072;  // 1 MiB
// A flag bounce is counted as at least this, since it varies with where the cores are.
constexpr double min_bounce_us = 0.2;

enum class Round : int {
  bounce,
  barrier,
  allreduce8,
  allreduce8_half,
  bcast8,
  bcast1m,
  allreduce1m,
  stop
};

struct alignas(64) Line {
  std::atomic<std::uint64_t> value;
  char pad[56];
};
struct Shared {
  Line ping, pong;
};
Shared* shared = nullptr;
int me = 0;
MPI_Comm half = MPI_COMM_NULL;  // the first half of the tasks; null on the others
std::vector<double> big_in(large_doubles, 1.0), big_out(large_doubles);

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Tasks 0 and 1 bounce; the others wait in the barrier behind it.
double bounce_us() {
  const auto start = Clock::now();
  for (std::uint64_t i = 1; me <= 1 && i <= bounce_rounds; ++i) {
    if (me == 0) {
      shared->ping.value.store(i, std::memory_order_release);
      while (shared->pong.value.load(std::memory_order_acquire) != i) {
      }
    } else {
      while (shared->ping.value.load(std::memory_order_acquire) != i) {
      }
      shared->pong.value.store(i, std::memory_order_release);
    }
  }
  const double us = seconds_since(start) * 1e6 / (2.0 * bounce_rounds);
  MPI_Barrier(MPI_COMM_WORLD);
  if (me == 0) {
    shared->ping.value.store(0, std::memory_order_relaxed);
    shared->pong.value.store(0, std::memory_order_relaxed);
  }
  return std::max(min_bounce_us, us);
}

// Microseconds per call of `rounds` calls, started together.
template <class Call>
double per_call_us(MPI_Comm comm, int rounds, Call call) {
  if (comm == MPI_COMM_NULL) return 0;
  MPI_Barrier(comm);
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) call(comm);
  return seconds_since(start) * 1e6 / rounds;
}

double play(Round round) {
  double one = me, sum = 0;
  switch (round) {
    case Round::bounce: return bounce_us();
    case Round::barrier:
      return per_call_us(MPI_COMM_WORLD, small_rounds, [](MPI_Comm c) { MPI_Barrier(c); });
    case Round::allreduce8:
    case Round::allreduce8_half:
      return per_call_us(round == Round::allreduce8 ? MPI_COMM_WORLD : half, small_rounds,
                         [&](MPI_Comm c) { MPI_Allreduce(&one, &sum, 1, MPI_DOUBLE, MPI_SUM, c); });
    case Round::bcast8:
      return per_call_us(MPI_COMM_WORLD, small_rounds,
                         [&](MPI_Comm c) { MPI_Bcast(&one, 1, MPI_DOUBLE, 0, c); });
    case Round::bcast1m:
      return per_call_us(MPI_COMM_WORLD, large_rounds, [](MPI_Comm c) {
        MPI_Bcast(big_in.data(), large_doubles, MPI_DOUBLE, 0, c);
      });
    case Round::allreduce1m:
      return per_call_us(MPI_COMM_WORLD, large_rounds, [](MPI_Comm c) {
        MPI_Allreduce(big_in.data(), big_out.data(), large_doubles, MPI_DOUBLE, MPI_SUM, c);
      });
    case Round::stop: return 0;
  }
  return 0;
}

// Task 0 starts a round everywhere and plays its own part.
double round_of(Round round) {
  int word = int(round);
  MPI_Bcast(&word, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return play(round);
}

void follow() {
  for (;;) {
    int word = 0;
    MPI_Bcast(&word, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (Round(word) == Round::stop) return;
    play(Round(word));
  }
}

// ---------------------------------------------------------------------------------------------

void report(benchmark::State& state, const char* limit_name, double ours, double limit,
            double bound) {
  const double n = double(state.iterations());
  state.counters["ours"] = ours / n;
  state.counters["limit"] = limit / n;
  state.counters["ratio"] = ours / limit;
  state.counters["at_most"] = bound;
  state.SetLabel(std::string("us; ") + limit_name);
}

template <Round limit_round, Round our_round>
void compare(benchmark::State& state, const char* limit_name, double bound) {
  double ours = 0, limit = 0;
  for (auto _ : state) {
    limit += round_of(limit_round);
    ours += round_of(our_round);
  }
  report(state, limit_name, ours, limit, bound);
}

template <Round round>
void alone(benchmark::State& state, const char* label) {
  double us = 0;
  for (auto _ : state) us += round_of(round);
  state.counters["us"] = us / double(state.iterations());
  state.SetLabel(label);
}

void Barrier(benchmark::State& s) { compare<Round::bounce, Round::barrier>(s, "flag bounce", 10); }
void Allreduce8(benchmark::State& s) {
  compare<Round::bounce, Round::allreduce8>(s, "flag bounce", 20);
}
void Allreduce8Crowded(benchmark::State& s) {
  compare<Round::allreduce8_half, Round::allreduce8>(s, "half the tasks", 50);
}

void register_all(bool shared_memory, bool crowded, int n) {
  const std::string tasks = std::to_string(n) + " tasks";
  const std::string on = tasks + (shared_memory ? ", shared memory" : ", MP_S_SHARED_MEMORY set");
  const auto plain = [&](const char* name, void (*run)(benchmark::State&, const char*)) {
    static std::vector<std::string> labels;
    labels.push_back(on);
    const char* label = labels.back().c_str();
    benchmark::RegisterBenchmark(name, [run, label](benchmark::State& s) {
      run(s, label);
    })->Iterations(5);
  };
  if (crowded) {
    benchmark::RegisterBenchmark("Allreduce8Crowded", Allreduce8Crowded)->Iterations(5);
    return;
  }
  if (shared_memory) {
    benchmark::RegisterBenchmark("Barrier", Barrier)->Iterations(5);
    benchmark::RegisterBenchmark("Allreduce8", Allreduce8)->Iterations(5);
  } else {
    plain("Barrier", alone<Round::barrier>);
    plain("Allreduce8", alone<Round::allreduce8>);
  }
  plain("Bcast8", alone<Round::bcast8>);
  plain("Bcast1MiB", alone<Round::bcast1m>);
  plain("Allreduce1MiB", alone<Round::allreduce1m>);
}

// Task 0 makes the segment under a name no one else can guess and passes the name on; it is
// unlinked as soon as both tasks have it mapped.
bool map_shared() {
  char name[64] = {};
  int fd = -1;
  if (me == 0) {
    std::random_device entropy;
    std::snprintf(name, sizeof name, "/tavo-coll-bench-%d-%08x", int(getpid()), entropy());
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 && ftruncate(fd, sizeof(Shared)) != 0) {
      close(fd);
      shm_unlink(name);
      fd = -1;
    }
    if (fd < 0) name[0] = '\0';
  }
  MPI_Bcast(name, sizeof name, MPI_CHAR, 0, MPI_COMM_WORLD);
  if (name[0] == '\0') return false;
  if (me == 1) fd = shm_open(name, O_RDWR, 0600);
  void* at = fd < 0 || me > 1
                 ? MAP_FAILED
                 : mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (fd >= 0) close(fd);
  int mapped = me > 1 || at != MAP_FAILED, all = 0;
  MPI_Allreduce(&mapped, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (me == 0) shm_unlink(name);
  if (!all) return false;
  if (me <= 1) shared = static_cast<Shared*>(at);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool shared_memory = true, crowded = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--no-shared-memory") {
      shared_memory = false;
    } else if (std::string_view(argv[i]) == "--crowded") {
      crowded = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  // The settings are read at start-up.
  if (!shared_memory) setenv("MP_S_SHARED_MEMORY", "yes", 1);
  MPI_Init(&argc, &argv);
  int n;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  MPI_Comm_split(MPI_COMM_WORLD, me < n / 2 ? 0 : MPI_UNDEFINED, me, &half);
  int status = 0;
  if (n < 2) {
    if (me == 0) std::fprintf(stderr, "coll_bench runs on two tasks or more\n");
    status = 1;
  } else if (!map_shared()) {
    if (me == 0) std::fprintf(stderr, "coll_bench: cannot set up the shared memory\n");
    status = 1;
  } else if (me != 0) {
    follow();
  } else {
    register_all(shared_memory, crowded, n);
    int count = int(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    std::cout.flush();
    round_of(Round::stop);
  }
  if (half != MPI_COMM_NULL) MPI_Comm_free(&half);
  if (shared) munmap(shared, sizeof(Shared));
  MPI_Finalize();
  return status;
}
