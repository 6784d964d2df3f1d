// The kill run: job after job over a mix of placements, one random task of each killed with
// SIGKILL at a random moment, from before MPI_Init to inside MPI_Finalize. Every job must end
// within 2 seconds of the kill with the signal's status and one line that names the task, its
// host and the signal, and leave no process and no shared-memory segment behind.
//
// TAVO_KILL_RUNS sets the number of jobs (default 20) and TAVO_KILL_SEED the first seed; a failed
// job is reported with its seed, which alone reproduces its placement, victim and moment.
//
// The test adopts every orphan of the job (it is a child subreaper), so a process left behind is
// one of its own children. Where it may, it runs in System V IPC and mount namespaces of its own,
// with a private /dev/shm, so that every segment and shared-memory file it sees is the job's.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr long long end_limit_ms = 2000;    // from the kill to the job's end, leftovers gone
constexpr long long find_limit_ms = 20000;  // for the victim to appear
constexpr long long poll_pause_us = 1000;
constexpr int killed_status = 128 + SIGKILL;
constexpr int default_runs = 20;
constexpr int startup_ms = 30;

long long now_ms() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

struct PlacementCase {
  int tasks;
  const char* hosts;
};
constexpr PlacementCase placements[] = {
    {4, "127.0.0.1:4"},              // one node
    {4, "127.0.0.1:2,127.0.0.2:2"},  // even
    {4, "127.0.0.1:1,127.0.0.2:3"},  // uneven
    {4, "127.0.0.1,127.0.0.2"},      // interleaved, one at a time
    {5, "127.0.0.1:2,127.0.0.2:1,127.0.0.3:2"},
    {3, "127.0.0.1:3"},
    {8, "127.0.0.1:2,127.0.0.2:2,127.0.0.3:2,127.0.0.4:2"},  // node leaders over TCP
};

// What the test may see of the machine: only the job's segments and files, or everybody's.
struct Isolation {
  bool own_ipc = false;
  bool own_dev_shm = false;
};

Isolation isolate() {
  Isolation isolation;
  isolation.own_ipc = ::unshare(CLONE_NEWIPC) == 0;
  if (::unshare(CLONE_NEWNS) == 0 &&
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
    isolation.own_dev_shm = ::mount("kill_run", "/dev/shm", "tmpfs", 0, "mode=1777") == 0;
  return isolation;
}

struct ProcessInfo {
  pid_t pid;
  pid_t parent;
  char state;
};

std::vector<ProcessInfo> processes() {
  std::vector<ProcessInfo> all;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return all;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat{std::string{"/proc/"} + entry->d_name + "/stat"};
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest{line.substr(close + 1)};
    ProcessInfo info{std::atoi(entry->d_name), -1, '?'};
    if (rest >> info.state >> info.parent) all.push_back(info);
  }
  ::closedir(proc);
  return all;
}

std::vector<pid_t> descendants_of(pid_t root, const std::vector<ProcessInfo>& all) {
  std::vector<pid_t> found{root};
  for (std::size_t at = 0; at < found.size(); ++at)
    for (const ProcessInfo& p : all)
      if (p.parent == found[at]) found.push_back(p.pid);
  found.erase(found.begin());
  return found;
}

// The task number of a task of the job, from the link its daemon gave it; -1 for any other
// process (a daemon, or a task not yet running its program).
int task_of(pid_t pid) {
  char exe[4096];
  const std::string proc = "/proc/" + std::to_string(pid);
  const ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0 || std::string{exe, static_cast<std::size_t>(n)} != BUSY_JOB) return -1;
  std::ifstream environ{proc + "/environ"};
  const std::string key = "ROQ_TASK_LINK=";
  for (std::string setting; std::getline(environ, setting, '\0');)
    if (setting.starts_with(key)) return std::atoi(setting.c_str() + key.size());
  return -1;
}

// The System V segments whose creator is among `creators`, or all of them when `creators` is
// empty.
std::vector<std::string> segments_of(const std::set<pid_t>& creators) {
  std::vector<std::string> found;
  std::ifstream table{"/proc/sysvipc/shm"};
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream words{line};
    long long key, id, mode, size, cpid;
    if (!(words >> key >> id >> mode >> size >> cpid)) continue;
    if (creators.empty() || creators.count(static_cast<pid_t>(cpid))) found.push_back(line);
  }
  return found;
}

std::vector<std::string> dev_shm_files() {
  std::vector<std::string> found;
  if (DIR* folder = ::opendir("/dev/shm")) {
    while (const dirent* entry = ::readdir(folder))
      if (std::string_view{entry->d_name} != "." && std::string_view{entry->d_name} != "..")
        found.emplace_back(entry->d_name);
    ::closedir(folder);
  }
  return found;
}

struct Draw {
  unsigned seed;
  PlacementCase placement;
  int victim;
  int busy_ms;
  int kill_after_ms;
};

Draw draw(unsigned seed) {
  std::mt19937 random{seed};
  auto pick = [&](int low, int high) { return std::uniform_int_distribution{low, high}(random); };
  Draw d{seed, placements[pick(0, std::size(placements) - 1)], 0, 0, 0};
  d.victim = pick(0, d.placement.tasks - 1);
  d.busy_ms = pick(0, 300);
  // Start-up takes some 30 ms and holds the most delicate moments (connections, the node's
  // segment), so half the kills fall in it; the others anywhere up to finalize.
  d.kill_after_ms = pick(0, 1) == 0 ? pick(0, startup_ms) : pick(0, d.busy_ms + startup_ms);
  return d;
}

std::string describe(const Draw& d) {
  return "seed " + std::to_string(d.seed) + " (" + std::to_string(d.placement.tasks) +
         " tasks on " + d.placement.hosts + ", task " + std::to_string(d.victim) +
         " killed after " + std::to_string(d.kill_after_ms) + " ms of a " +
         std::to_string(d.busy_ms) + " ms job)";
}

enum class Verdict { clean, missed, faulty };

struct RunResult {
  Verdict verdict = Verdict::faulty;
  long long end_ms = 0;  // from the kill to mpiexec's end
  std::string why;
};

class KillRun {
 public:
  explicit KillRun(const Isolation& isolation) : isolation_{isolation} {}
  RunResult run(const Draw& d);

 private:
  void start(const Draw& d);
  void read_errors();
  bool reap_mpiexec(int options);
  void end_leftovers();
  std::string leftovers();

  Isolation isolation_;
  pid_t mpiexec_ = -1;
  int errors_ = -1;
  int status_ = 0;
  std::string error_text_;
  std::set<pid_t> seen_;  // every process of the job found so far
};

void KillRun::start(const Draw& d) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) std::abort();
  const std::string tasks = std::to_string(d.placement.tasks);
  const std::string busy = std::to_string(d.busy_ms);
  mpiexec_ = ::fork();
  if (mpiexec_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execl(MPIEXEC, MPIEXEC, "-n", tasks.c_str(), "--hosts", d.placement.hosts, BUSY_JOB,
            busy.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err[1]);
  errors_ = err[0];
  ::fcntl(errors_, F_SETFL, O_NONBLOCK);
  error_text_.clear();
  seen_.clear();
}

void KillRun::read_errors() {
  char chunk[4096];
  for (ssize_t n; errors_ >= 0 && (n = ::read(errors_, chunk, sizeof chunk)) != 0;) {
    if (n < 0) return;
    error_text_.append(chunk, static_cast<std::size_t>(n));
  }
  if (errors_ >= 0) ::close(errors_);
  errors_ = -1;
}

// True once mpiexec has ended; reaps the job's orphans on the way.
bool KillRun::reap_mpiexec(int options) {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, options);
    if (pid <= 0) break;
    if (pid == mpiexec_) {
      status_ = status;
      mpiexec_ = -1;
    }
  }
  return mpiexec_ < 0;
}

std::string KillRun::leftovers() {
  std::string found;
  const pid_t self = ::getpid();
  for (const ProcessInfo& p : processes())
    if (p.parent == self && p.state != 'Z' && p.pid != mpiexec_)
      found += " process " + std::to_string(p.pid) + (seen_.count(p.pid) ? " of the job" : "");
  const std::vector<std::string> segments =
      segments_of(isolation_.own_ipc ? std::set<pid_t>{} : seen_);
  for (const std::string& s : segments) found += " segment [" + s + "]";
  if (isolation_.own_dev_shm)
    for (const std::string& f : dev_shm_files()) found += " /dev/shm/" + f;
  return found;
}

// Whatever is left goes, so that the next job starts on a clean machine.
void KillRun::end_leftovers() {
  const pid_t self = ::getpid();
  for (const ProcessInfo& p : processes())
    if (p.parent == self) {
      ::kill(-p.pid, SIGKILL);
      ::kill(p.pid, SIGKILL);
    }
  while (::waitpid(-1, nullptr, 0) > 0) {
  }
  for (const std::string& s : segments_of(isolation_.own_ipc ? std::set<pid_t>{} : seen_)) {
    std::istringstream words{s};
    long long key, id;
    if (words >> key >> id) ::shmctl(static_cast<int>(id), IPC_RMID, nullptr);
  }
  if (isolation_.own_dev_shm)
    for (const std::string& f : dev_shm_files()) ::unlink(("/dev/shm/" + f).c_str());
  mpiexec_ = -1;
}

RunResult KillRun::run(const Draw& d) {
  RunResult result;
  const long long started = now_ms();
  start(d);
  const pid_t launcher = mpiexec_;

  // The victim dies at the drawn moment, or as soon as it runs its program if it is not there yet.
  ::usleep(static_cast<useconds_t>(d.kill_after_ms) * 1000);
  long long killed_at = -1;
  while (killed_at < 0) {
    const std::vector<pid_t> job = descendants_of(launcher, processes());
    seen_.insert(job.begin(), job.end());
    for (pid_t pid : job)
      if (task_of(pid) == d.victim && ::kill(pid, SIGKILL) == 0) {
        killed_at = now_ms();
        break;
      }
    if (killed_at >= 0) break;
    read_errors();
    if (reap_mpiexec(WNOHANG)) {
      read_errors();
      if (WIFEXITED(status_) && WEXITSTATUS(status_) == 0) {
        result.verdict = Verdict::missed;  // the job was over before the moment came
        return result;
      }
      result.why = "the job ended before its task was killed, with status " +
                   std::to_string(status_) + ": " + error_text_;
      end_leftovers();
      return result;
    }
    if (now_ms() - started > find_limit_ms) {
      result.why = "task " + std::to_string(d.victim) + " never appeared";
      end_leftovers();
      return result;
    }
    ::usleep(poll_pause_us);
  }

  const long long deadline = killed_at + end_limit_ms;
  while (!reap_mpiexec(WNOHANG) && now_ms() < deadline) {
    pollfd p{errors_, POLLIN, 0};
    ::poll(&p, errors_ >= 0 ? 1 : 0, 1);
    read_errors();
  }
  result.end_ms = now_ms() - killed_at;
  if (mpiexec_ > 0) {
    result.why = "mpiexec had not ended " + std::to_string(end_limit_ms) + " ms after the kill";
    end_leftovers();
    return result;
  }
  read_errors();
  // The job's processes and segments may still be on their way out until the deadline.
  std::string left = leftovers();
  while (!left.empty() && now_ms() < deadline) {
    reap_mpiexec(WNOHANG);
    ::usleep(poll_pause_us);
    left = leftovers();
  }
  const int status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  const std::string start = "mpiexec: task " + std::to_string(d.victim) + " on ";
  bool named = false;
  std::istringstream lines{error_text_};
  for (std::string line; std::getline(lines, line);)
    named |= line.starts_with(start) && line.find(" was killed by signal 9") != std::string::npos;
  if (status != killed_status)
    result.why +=
        "status " + std::to_string(status) + " instead of " + std::to_string(killed_status) + "; ";
  if (!named) result.why += "no line of mpiexec's names the killed task and its signal; ";
  if (!left.empty()) result.why += "left behind:" + left + "; ";
  if (!result.why.empty()) {
    result.why += "mpiexec said: " + error_text_;
    end_leftovers();
    return result;
  }
  result.verdict = Verdict::clean;
  return result;
}

int setting(const char* name, int otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : otherwise;
}

TEST(KillRun, EveryJobEndsWithinTwoSecondsOfAKilledTaskAndLeavesNothing) {
  const int runs = setting("TAVO_KILL_RUNS", default_runs);
  const unsigned first_seed =
      static_cast<unsigned>(setting("TAVO_KILL_SEED", static_cast<int>(::time(nullptr) & 0xffff)));
  const Isolation isolation = isolate();
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  if (!isolation.own_ipc)
    std::printf("no IPC namespace of its own: only the job's own segments are looked for\n");
  if (!isolation.own_dev_shm)
    std::printf("no /dev/shm of its own: shared-memory files unchecked\n");

  KillRun kill_run{isolation};
  std::vector<std::string> failures;
  long long worst_ms = 0;
  int clean = 0;
  int missed = 0;
  for (unsigned seed = first_seed; clean + static_cast<int>(failures.size()) < runs; ++seed) {
    const Draw d = draw(seed);
    const RunResult r = kill_run.run(d);
    if (r.verdict == Verdict::missed) {
      ++missed;
      continue;
    }
    worst_ms = std::max(worst_ms, r.end_ms);
    if (r.verdict == Verdict::clean)
      ++clean;
    else
      failures.push_back(describe(d) + ": " + r.why);
  }
  std::printf(
      "kill run: %d/%d jobs ended cleanly, the slowest %lld ms after its kill; %d jobs "
      "ended before their moment came; first seed %u\n",
      clean, runs, worst_ms, missed, first_seed);
  EXPECT_THAT(failures, testing::IsEmpty());
}

}  // namespace
