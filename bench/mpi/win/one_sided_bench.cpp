// One-sided transfers against the sends that would carry the same data, between two tasks: a
// stream of large puts in one fence epoch against as many sends and one acknowledgement, and a
// thousand small puts against a thousand small sends. Beside them, two one-sided paths against
// another of their own: lock, put of 8 bytes and unlock toward a task that waits in a barrier
// against the same put in a post/start/complete/wait epoch, and a stream of large accumulates
// against the puts of the same bytes, in an epoch of each kind. Each pair is measured in
// alternating rounds and the best round of each counts.
//
//   mpiexec -n 2 --hosts 127.0.0.1:2 one_sided_bench
//   mpiexec -n 2 --hosts 127.0.0.1:1,127.0.0.2:1 one_sided_bench --between-nodes
//
// The second names its rows for the link they cross.
//
// Task 0 runs the benchmarks and tells task 1, by a message before each round, which round to
// join.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "mpi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t large = 4 << 20;
constexpr int large_count = 20, small_count = 1000, epoch_count = 200;
constexpr int control_tag = 3;

enum class Round : int {
  large_sends,
  large_puts,
  small_sends,
  small_puts,
  lock_epochs,
  active_epochs,
  large_accumulates,
  stop
};
// How the large puts and accumulates open and close their one epoch.
enum class Sync : int { fence, post_start, lock };

int me = 0;
std::vector<char> buffer(2 * large, 1), window(2 * large, 0);
MPI_Win win = MPI_WIN_NULL;
MPI_Group other = MPI_GROUP_NULL;  // the other task, for post and start

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Task 0 sends `count` messages of `bytes` to task 1, which acknowledges the last. The receiver
// alternates between the two halves of its buffer, as the puts alternate between the halves of
// the window: both move through as much memory, whatever of it the caches hold.
double sends(std::size_t bytes, int count) {
  MPI_Barrier(MPI_COMM_WORLD);
  const auto start = Clock::now();
  char ack = 0;
  for (int k = 0; k < count; ++k) {
    if (me == 0) MPI_Send(buffer.data(), int(bytes), MPI_BYTE, 1, 1, MPI_COMM_WORLD);
    if (me == 1)
      MPI_Recv(buffer.data() + k % 2 * bytes, int(bytes), MPI_BYTE, 0, 1, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
  }
  if (me == 1) MPI_Send(&ack, 1, MPI_BYTE, 0, 2, MPI_COMM_WORLD);
  if (me == 0) MPI_Recv(&ack, 1, MPI_BYTE, 1, 2, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  return seconds_since(start);
}

// Task 0 issues its operations in one epoch toward task 1 of the kind `sync`, and the time runs
// until both tasks have closed it: the operations are done at the target.
template <class Issue>
double epoch(Sync sync, Issue issue) {
  if (sync == Sync::fence) MPI_Win_fence(0, win);
  MPI_Barrier(MPI_COMM_WORLD);
  const auto start = Clock::now();
  switch (sync) {
    case Sync::fence:
      if (me == 0) issue();
      MPI_Win_fence(0, win);
      break;
    case Sync::post_start:
      if (me == 0) {
        MPI_Win_start(other, 0, win);
        issue();
        MPI_Win_complete(win);
      } else {
        MPI_Win_post(other, 0, win);
        MPI_Win_wait(win);
      }
      MPI_Barrier(MPI_COMM_WORLD);
      break;
    case Sync::lock:
      if (me == 0) {
        MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 1, 0, win);
        issue();
        MPI_Win_unlock(1, win);
      }
      MPI_Barrier(MPI_COMM_WORLD);
      break;
  }
  return seconds_since(start);
}

// Task 0 puts `count` blocks of `bytes` into task 1's window in one epoch.
double puts(std::size_t bytes, int count, Sync sync) {
  return epoch(sync, [&] {
    for (int k = 0; k < count; ++k)
      MPI_Put(buffer.data(), int(bytes), MPI_BYTE, 1, MPI_Aint(k % 2 * bytes), int(bytes), MPI_BYTE,
              win);
  });
}

// The same blocks accumulated as MPI_INT sums.
double accumulates(std::size_t bytes, int count, Sync sync) {
  const int ints = int(bytes / sizeof(int));
  return epoch(sync, [&] {
    for (int k = 0; k < count; ++k)
      MPI_Accumulate(buffer.data(), ints, MPI_INT, 1, MPI_Aint(k % 2 * bytes), ints, MPI_INT,
                     MPI_SUM, win);
  });
}

// Task 0 locks task 1's window, puts 8 bytes and unlocks, `count` times, while task 1 waits in
// the barrier that ends the round: the target takes no part. Seconds per epoch.
double lock_epochs(int count) {
  MPI_Barrier(MPI_COMM_WORLD);
  const auto start = Clock::now();
  if (me == 0)
    for (int k = 0; k < count; ++k) {
      MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 1, 0, win);
      MPI_Put(buffer.data(), 8, MPI_BYTE, 1, 0, 8, MPI_BYTE, win);
      MPI_Win_unlock(1, win);
    }
  MPI_Barrier(MPI_COMM_WORLD);
  return seconds_since(start) / count;
}

// The same puts, each in an epoch that task 1 exposes with post and wait.
double active_epochs(int count) {
  MPI_Barrier(MPI_COMM_WORLD);
  const auto start = Clock::now();
  for (int k = 0; k < count; ++k) {
    if (me == 0) {
      MPI_Win_start(other, 0, win);
      MPI_Put(buffer.data(), 8, MPI_BYTE, 1, 0, 8, MPI_BYTE, win);
      MPI_Win_complete(win);
    } else {
      MPI_Win_post(other, 0, win);
      MPI_Win_wait(win);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  return seconds_since(start) / count;
}

double run(Round round, Sync sync) {
  switch (round) {
    case Round::large_sends: return sends(large, large_count);
    case Round::large_puts: return puts(large, large_count, sync);
    case Round::small_sends: return sends(8, small_count);
    case Round::small_puts: return puts(8, small_count, Sync::fence);
    case Round::lock_epochs: return lock_epochs(epoch_count);
    case Round::active_epochs: return active_epochs(epoch_count);
    case Round::large_accumulates: return accumulates(large, large_count, sync);
    case Round::stop: break;
  }
  return 0;
}

// Task 0 starts a round on both tasks.
double lead(Round round, Sync sync = Sync::fence) {
  const int words[2] = {int(round), int(sync)};
  MPI_Send(words, 2, MPI_INT, 1, control_tag, MPI_COMM_WORLD);
  return run(round, sync);
}

void follow() {
  for (;;) {
    int words[2];
    MPI_Recv(words, 2, MPI_INT, 0, control_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (Round(words[0]) == Round::stop) return;
    run(Round(words[0]), Sync(words[1]));
  }
}

// The best of the rounds of each, with the ratio `make bench` puts in its table: a rate that
// must stay at least `bound` of the sends' (or a time at most `bound` of theirs).
enum class Bound { at_most, at_least };
void compare(benchmark::State& state, Round limit_round, Round our_round, double units,
             const char* label, Bound kind, double bound, Sync sync = Sync::fence) {
  lead(limit_round, sync);  // warm up both paths
  lead(our_round, sync);
  double best_limit = 1e30, best_ours = 1e30;
  for (auto _ : state) {
    best_limit = std::min(best_limit, lead(limit_round, sync));
    best_ours = std::min(best_ours, lead(our_round, sync));
  }
  // Rates in units per second, times in microseconds.
  const double limit = kind == Bound::at_least ? units / best_limit : best_limit * 1e6;
  const double ours = kind == Bound::at_least ? units / best_ours : best_ours * 1e6;
  state.counters["ours"] = ours;
  state.counters["limit"] = limit;
  state.counters["ratio"] = ours / limit;
  state.counters[kind == Bound::at_most ? "at_most" : "at_least"] = bound;
  state.SetLabel(label);
}

void Put4MiB(benchmark::State& state) {
  compare(state, Round::large_sends, Round::large_puts, double(large) * large_count / 1e9,
          "GB/s; 4 MiB sends", Bound::at_least, 0.9);
}
void Put8Bytes1000(benchmark::State& state) {
  compare(state, Round::small_sends, Round::small_puts, 0, "us; 1000 sends", Bound::at_most, 1.0);
}

void LockPut8(benchmark::State& state) {
  compare(state, Round::active_epochs, Round::lock_epochs, 0,
          "us an epoch; post/start/complete/wait", Bound::at_most, 3.0);
}
void Accumulate4MiB(benchmark::State& state, Sync sync, const char* label) {
  compare(state, Round::large_puts, Round::large_accumulates, double(large) * large_count / 1e9,
          label, Bound::at_least, 0.3, sync);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int n;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  if (n != 2) {
    if (me == 0) std::fprintf(stderr, "one_sided_bench runs on two tasks\n");
    MPI_Finalize();
    return 1;
  }
  std::string prefix;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--between-nodes")
      prefix = "Tcp";
    else
      rest.push_back(argv[i]);
  }
  MPI_Win_create(window.data(), MPI_Aint(window.size()), 1, MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  MPI_Group world;
  MPI_Comm_group(MPI_COMM_WORLD, &world);
  const int peer = 1 - me;
  MPI_Group_incl(world, 1, &peer, &other);
  MPI_Group_free(&world);
  if (me == 1) {
    follow();
  } else {
    benchmark::RegisterBenchmark((prefix + "Put4MiB").c_str(), Put4MiB)->Iterations(5);
    benchmark::RegisterBenchmark((prefix + "Put8Bytes1000").c_str(), Put8Bytes1000)->Iterations(5);
    benchmark::RegisterBenchmark((prefix + "LockPut8").c_str(), LockPut8)->Iterations(5);
    const struct {
      const char* name;
      Sync sync;
      const char* label;
    } accumulate_rows[] = {
        {"Accumulate4MiB/fence", Sync::fence, "GB/s; 4 MiB puts, fence"},
        {"Accumulate4MiB/post-start", Sync::post_start, "GB/s; 4 MiB puts, post/start"},
        {"Accumulate4MiB/lock", Sync::lock, "GB/s; 4 MiB puts, lock"}};
    for (const auto& row : accumulate_rows)
      benchmark::RegisterBenchmark((prefix + row.name).c_str(), Accumulate4MiB, row.sync, row.label)
          ->Iterations(5);
    int count = int(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    std::cout.flush();
    lead(Round::stop);
  }
  MPI_Group_free(&other);
  MPI_Win_free(&win);
  MPI_Finalize();
  return 0;
}
