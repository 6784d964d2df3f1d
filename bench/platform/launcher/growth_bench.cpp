// How a job grows with its task count: the start-up time (from mpiexec's start to the return of
// MPI_Init in the last task), the time of one barrier and the resident memory of a task at
// finalize, at 2 to 128 tasks on one node and over loopback hosts; the two targets of a whole
// 8-task job that only starts and finalizes: its time and each task's memory; and the memory of a
// task in a job of 64 whose tasks all talk to each other, over shared memory and TCP.
//
// Every figure is the median of several jobs, each started as a user starts one.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double whole_job_limit_seconds = 0.2;
constexpr double task_memory_limit_mib = 16;
constexpr double talking_memory_limit_mib = 8;
constexpr double kib_per_mib = 1024;
constexpr double ns_per_ms = 1e6;
constexpr double ns_per_us = 1e3;

long long now_ns() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// What one job measured: the whole job's time and, over its tasks, the latest start-up, the
// slowest barrier and the largest memory.
struct JobFigures {
  bool ok = false;
  double seconds = 0;
  double start_up_ns = 0;
  double barrier_ns = 0;
  double rss_kib = 0;
  double hwm_kib = 0;
  double pss_kib = 0;
};

// "127.0.0.1:<per>,127.0.0.2:<per>,...": `nodes` loopback hosts.
std::string loopback_hosts(int nodes, int per_node) {
  std::string hosts;
  for (int n = 1; n <= nodes; ++n) {
    char host[32];
    std::snprintf(host, sizeof host, "%s127.0.0.%d:%d", n > 1 ? "," : "", n, per_node);
    hosts += host;
  }
  return hosts;
}

JobFigures run_job(int tasks, int nodes, int barriers, bool talk) {
  JobFigures figures;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return figures;
  const std::string count = std::to_string(tasks);
  const std::string hosts = loopback_hosts(nodes, tasks / nodes);
  const std::string rounds = std::to_string(barriers);
  const long long started = now_ns();
  const std::string start = std::to_string(started);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execl(MPIEXEC, MPIEXEC, "-n", count.c_str(), "--hosts", hosts.c_str(), GROWTH_TASK,
            start.c_str(), rounds.c_str(), talk ? "talk" : "quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) != 0;)
    if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  figures.seconds = static_cast<double>(now_ns() - started) / 1e9;

  int reported = 0;
  std::istringstream lines{text};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words{line};
    std::string key;
    long long task, start_up, barrier, rss, hwm, pss;
    if (!(words >> key >> task >> start_up >> barrier >> rss >> hwm >> pss) || key != "growth")
      continue;
    ++reported;
    figures.start_up_ns = std::max(figures.start_up_ns, static_cast<double>(start_up));
    figures.barrier_ns = std::max(figures.barrier_ns, static_cast<double>(barrier));
    figures.rss_kib = std::max(figures.rss_kib, static_cast<double>(rss));
    figures.hwm_kib = std::max(figures.hwm_kib, static_cast<double>(hwm));
    figures.pss_kib = std::max(figures.pss_kib, static_cast<double>(pss));
  }
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && reported == tasks;
  return figures;
}

// The machine's load over the last minute: on a shared machine it says how far to trust a row.
double load_average() {
  double load = 0;
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = 0;
    std::fclose(file);
  }
  return load;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The medians of `jobs` jobs; false when one failed.
bool run_jobs(benchmark::State& state, int tasks, int nodes, int barriers, int jobs,
              JobFigures& medians, bool talk = false) {
  std::vector<double> seconds, start_up, barrier, rss, hwm, pss;
  for (int j = 0; j < jobs; ++j) {
    const JobFigures f = run_job(tasks, nodes, barriers, talk);
    if (!f.ok) {
      state.SkipWithError("a job failed");
      return false;
    }
    seconds.push_back(f.seconds);
    start_up.push_back(f.start_up_ns);
    barrier.push_back(f.barrier_ns);
    rss.push_back(f.rss_kib);
    hwm.push_back(f.hwm_kib);
    pss.push_back(f.pss_kib);
  }
  medians = {.ok = true,
             .seconds = median(seconds),
             .start_up_ns = median(start_up),
             .barrier_ns = median(barrier),
             .rss_kib = median(rss),
             .hwm_kib = median(hwm),
             .pss_kib = median(pss)};
  return true;
}

// The barrier count that keeps a job short whatever its size.
int barriers_for(int tasks) { return std::max(50, 4000 / tasks); }

// One row a placement: the start-up as its time, the rest in its label.
void growth(benchmark::State& state, int tasks, int nodes, int jobs) {
  for (auto _ : state) {
    JobFigures f;
    if (!run_jobs(state, tasks, nodes, barriers_for(tasks), jobs, f)) return;
    state.SetIterationTime(f.start_up_ns / 1e9);
    char label[160];
    std::snprintf(label, sizeof label, "barrier %.1f us, VmRSS %.1f MiB, VmHWM %.1f MiB, load %.0f",
                  f.barrier_ns / ns_per_us, f.rss_kib / kib_per_mib, f.hwm_kib / kib_per_mib,
                  load_average());
    state.SetLabel(label);
  }
}

void set_target(benchmark::State& state, double ours, double limit, const char* label) {
  state.counters["ours"] = ours;
  state.counters["limit"] = limit;
  state.counters["ratio"] = ours / limit;
  state.counters["at_most"] = 1;
  state.SetLabel(label);
}

constexpr int whole_job_tasks = 8;
constexpr int whole_jobs = 9;

void whole_job_time(benchmark::State& state) {
  for (auto _ : state) {
    JobFigures f;
    if (!run_jobs(state, whole_job_tasks, 1, 0, whole_jobs, f)) return;
    state.SetIterationTime(f.seconds);
    set_target(state, f.seconds, whole_job_limit_seconds, "s; start+finalize");
  }
}

void whole_job_memory(benchmark::State& state) {
  for (auto _ : state) {
    JobFigures f;
    if (!run_jobs(state, whole_job_tasks, 1, 0, whole_jobs, f)) return;
    state.SetIterationTime(f.seconds);
    set_target(state, f.hwm_kib / kib_per_mib, task_memory_limit_mib, "MiB; VmHWM of a task");
  }
}

constexpr int talking_tasks = 64;
constexpr int talking_nodes = 8;
constexpr int talking_jobs = 3;

void talking_job_memory(benchmark::State& state) {
  for (auto _ : state) {
    JobFigures f;
    if (!run_jobs(state, talking_tasks, talking_nodes, 0, talking_jobs, f, true)) return;
    state.SetIterationTime(f.seconds);
    set_target(state, f.pss_kib / kib_per_mib, talking_memory_limit_mib, "MiB; Pss of a task");
  }
}

struct Placement {
  const char* name;
  int tasks;
  int nodes;
  int jobs;
};
constexpr Placement placements[] = {
    {"start-up/2 tasks", 2, 1, 5},
    {"start-up/8 tasks", 8, 1, 5},
    {"start-up/32 tasks", 32, 1, 5},
    {"start-up/128 tasks", 128, 1, 3},
    {"start-up/128 tasks on 16 nodes", 128, 16, 3},
};

}  // namespace

int main(int argc, char** argv) {
  for (const Placement& p : placements)
    benchmark::RegisterBenchmark(p.name, growth, p.tasks, p.nodes, p.jobs)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("whole job/8 tasks", whole_job_time)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("memory/8-task job", whole_job_memory)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("memory/64 tasks all talking", talking_job_memory)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
