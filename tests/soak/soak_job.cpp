// The soak job: several threads of every task run seeded rounds of messages, collectives,
// windows and files, each thread on a communicator of its own, until the time is up. Every byte
// that arrives is checked against what the seed says was sent, and resident memory must not
// grow once the job has warmed up.
//
//   SOAK_SEED      the job's seed (default 1)
//   SOAK_SECONDS   how long the rounds run (default 10)
//   SOAK_THREADS   threads per task (default 2)
//   SOAK_PARTS     which parts run, from messages,collectives,windows,files (default all)
//   SOAK_FOLDER    where the files go; every task must see it (default /tmp)
//   SOAK_GROWTH    KiB by which resident memory may grow in the last third (default 8192: a
//                  short job may still see one pool step up there)
//   SOAK_TRACE     a folder for a line per step of each thread, one file per task
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/soak/soak.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Job {
  std::uint64_t seed;
  double seconds;
  int threads;
  std::string parts;
  std::string folder;
  long growth_kib;
  Clock::time_point start = Clock::now();
};

std::string setting(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : otherwise;
}

Job read_job() {
  return {std::strtoull(setting("SOAK_SEED", "1").c_str(), nullptr, 10),
          std::strtod(setting("SOAK_SECONDS", "10").c_str(), nullptr),
          std::atoi(setting("SOAK_THREADS", "2").c_str()),
          setting("SOAK_PARTS", "messages,collectives,windows,files"),
          setting("SOAK_FOLDER", "/tmp"),
          std::atol(setting("SOAK_GROWTH", "8192").c_str())};
}

double elapsed(const Job& job) {
  return std::chrono::duration<double>(Clock::now() - job.start).count();
}

// The sanitizers hold freed memory back and keep shadows of what is used: under them resident
// memory says nothing about the library's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool memory_counts = false;
#else
constexpr bool memory_counts = true;
#endif

// Buffered sends of all threads share one attached buffer.
constexpr int buffer_bytes_per_thread = 8 << 20;

// Resident memory while no thread of the task runs a round, with what the allocator keeps free
// handed back first, so that only what is held in use counts.
long settled_resident_kib() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs the thread's rounds from `number` on until task 0's clock reaches `until`.
void run_rounds(const Job& job, MPI_Comm comm, int thread, long& number, double until) {
  using namespace soak;
  int rank = 0, size = 0;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  const auto runs = [&](const char* part) { return job.parts.find(part) != std::string::npos; };
  for (;; ++number) {
    // Task 0's clock decides for all, so that every task runs the same rounds.
    int go = elapsed(job) < until;
    Round round{comm,     thread,
                number,   key_of(job.seed, std::uint64_t(thread), std::uint64_t(number)),
                Draws(0), "the round's start",
                rank,     size};
    round.draws = Draws(round.key);
    check_call(round, "MPI_Bcast", MPI_Bcast(&go, 1, MPI_INT, 0, comm));
    if (!go) return;
    trace(round, "");
    if (runs("messages") && round.draws.chance(80)) exchange_messages(round);
    if (runs("collectives") && round.draws.chance(80)) run_collectives(round);
    if (runs("windows") && round.draws.chance(40)) use_windows(round);
    if (runs("files") && round.draws.chance(30)) use_files(round, job.folder);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace soak;
  // One heap for all threads: the arenas the allocator opens for threads each keep their own
  // freed pages, and that spread would hide or feign growth that is the library's.
  mallopt(M_ARENA_MAX, 1);
  int provided = MPI_THREAD_SINGLE;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  Job job = read_job();
  Round whole{MPI_COMM_WORLD, -1, -1, job.seed, Draws(0), "the job"};
  MPI_Comm_rank(MPI_COMM_WORLD, &whole.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &whole.size);
  expect(job.threads >= 1 && (job.threads == 1 || provided == MPI_THREAD_MULTIPLE), whole,
         "MPI_Init_thread gave thread level " + std::to_string(provided) + " for " +
             std::to_string(job.threads) + " threads");

  make_layouts();
  std::vector<char> buffer(std::size_t(buffer_bytes_per_thread) * std::size_t(job.threads));
  check_call(whole, "MPI_Buffer_attach", MPI_Buffer_attach(buffer.data(), int(buffer.size())));
  std::vector<MPI_Comm> comms(std::size_t(job.threads));
  for (MPI_Comm& c : comms) check_call(whole, "MPI_Comm_dup", MPI_Comm_dup(MPI_COMM_WORLD, &c));

  // The time runs from here, however long the start took under a checker.
  check_call(whole, "MPI_Barrier", MPI_Barrier(MPI_COMM_WORLD));
  job.start = Clock::now();

  // The first third warms the library up; from then on its memory must stay as it is.
  std::vector<long> rounds(comms.size(), 0);
  const auto run_all = [&](double until) {
    std::vector<std::jthread> others;
    for (int t = 1; t < job.threads; ++t)
      others.emplace_back(
          [&, t] { run_rounds(job, comms[std::size_t(t)], t, rounds[std::size_t(t)], until); });
    run_rounds(job, comms[0], 0, rounds[0], until);
  };
  run_all(job.seconds / 3);
  const long warm_kib = settled_resident_kib();
  run_all(job.seconds * 2 / 3);
  const long middle_kib = settled_resident_kib();
  run_all(job.seconds);
  const long end_kib = settled_resident_kib();

  void* detached = nullptr;
  int detached_size = 0;
  MPI_Buffer_detach(&detached, &detached_size);
  for (MPI_Comm& c : comms) MPI_Comm_free(&c);
  free_layouts();

  // Pools and the allocator's arenas may still settle in the second third; the last one must not
  // grow at all, give or take the allowance.
  whole.part = "resident memory";
  expect(!memory_counts || end_kib <= middle_kib + job.growth_kib, whole,
         "grew from " + std::to_string(warm_kib) + " KiB after the first third to " +
             std::to_string(middle_kib) + " KiB after the second and " + std::to_string(end_kib) +
             " KiB at the end");
  const long growth[2] = {middle_kib - warm_kib, end_kib - middle_kib};
  long most[2] = {0, 0};
  MPI_Reduce(growth, most, 2, MPI_LONG, MPI_MAX, 0, MPI_COMM_WORLD);
  if (whole.rank == 0) {
    std::string per_thread;
    for (long r : rounds) {
      per_thread += ' ';
      per_thread += std::to_string(r);
    }
    std::printf(
        "soak: seed %llu: rounds per thread%s in %.1f s; resident memory of task 0 %ld, "
        "%ld, %ld KiB after each third; most growth of a task %ld KiB in the second "
        "third, %ld KiB in the last\n",
        (unsigned long long)job.seed, per_thread.c_str(), elapsed(job), warm_kib, middle_kib,
        end_kib, most[0], most[1]);
  }
  MPI_Finalize();
  return 0;
}
