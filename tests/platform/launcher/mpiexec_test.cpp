// Real jobs under mpiexec: placement, output, standard input, every way a job ends, bad command
// lines and the remote path, with job_actions as the tasks.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// No test job should take long; one that does has hung, and is killed before ctest gives up.
constexpr int job_limit_ms = 20000;
// Tasks asked to sleep this long are alive only if the launcher failed to end them.
constexpr const char* long_sleep = "sleep=60000";
// A job whose tasks are ended must be gone well before its sleepers would wake.
constexpr double ended_within_seconds = 10;
// How long gone() goes on probing a process before it calls it left behind.
constexpr int gone_within_ms = 2000;

// The monotonic clock keeps deadlines and durations right when the system's date is set while a
// test runs.
long long now_ms() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// `status` follows the shell's convention: the exit code, or 128 plus the signal number if mpiexec
// itself was killed. It stays -1 until finish() has reaped the process, and `seconds` runs from
// construction to that point.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

// mpiexec running with its standard streams in pipes.
class Running {
 public:
  // `words` is the whole command line with the program's path first, as execv() does not search
  // PATH. `settings` are NAME=value strings that are added to the environment of mpiexec alone,
  // not to that of the test.
  explicit Running(std::vector<std::string> words, std::string input = "",
                   std::vector<std::string> settings = {})
      : input_{std::move(input)}, start_{now_ms()} {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of mpiexec. If it inherited the write end of
    // its own standard input, it would never see end of file there. The copies that dup2() makes
    // do not carry the flag, so the three standard streams survive the exec.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) std::abort();
    std::vector<char*> argv;
    // The pointers lead into `words`, which must not change or go away before the exec. execv()
    // finds the end of the list by its null pointer.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      // putenv() stores the pointer and not a copy, which is enough here: the child's `settings`
      // stay in place until execv() passes the environment on.
      for (const std::string& setting : settings) ::putenv(const_cast<char*>(setting.c_str()));
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Only the parent's ends remain open here, so a read can reach end of file as soon as mpiexec
    // and all that inherited its output have closed theirs. The input end is made non-blocking so
    // that a full pipe cannot stall the reading of output.
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    ::fcntl(in_, F_SETFL, O_NONBLOCK);
    // Without input the pipe is closed at once, so that a reader gets end of file instead of
    // waiting.
    if (input_.empty()) close_input();
  }

  // A process is still there to kill only if finish() was not reached, as when an ASSERT leaves
  // the test early. The wait then keeps it from staying a zombie of the test program.
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) ::close(fd);
  }

  // Valid until finish(), which sets it to -1. A signal has to be sent before that, since kill()
  // takes -1 to mean every process it may signal.
  pid_t pid() const { return pid_; }
  const std::string& out() const { return outcome_.out; }

  // Reads until standard output holds `count` lines that begin with `prefix`.
  bool wait_for(const std::string& prefix, int count) {
    const long long deadline = now_ms() + job_limit_ms;
    while (now_ms() < deadline) {
      // The count starts afresh from the whole collected text in each round, so lines that an
      // earlier wait or round has already read are found too, and calls for different prefixes can
      // follow one another.
      int found = 0;
      std::istringstream lines{outcome_.out};
      for (std::string line; std::getline(lines, line);) found += line.starts_with(prefix);
      if (found >= count) return true;
      // The remaining time is the poll timeout, so a silent job ends the wait at the deadline.
      // Streams that have ended give false as well, because no further line can come.
      if (!pump(static_cast<int>(deadline - now_ms()))) return false;
    }
    return false;
  }

  // Collects output until both streams end, then reaps mpiexec. End of file comes only when the
  // last holder of a write end is gone, so a task that outlives mpiexec with its output still open
  // also keeps this waiting. To be called once, as it gives up the pid.
  Outcome finish() {
    const long long deadline = now_ms() + job_limit_ms;
    while ((out_ >= 0 || err_ >= 0) && now_ms() < deadline)
      pump(static_cast<int>(deadline - now_ms()));
    // The kill comes before the wait because waitpid() has no time limit and would block on a hung
    // mpiexec for good.
    int status = 0;
    if (out_ >= 0 || err_ >= 0) ::kill(pid_, SIGKILL);  // hung: the test fails on its status
    ::waitpid(pid_, &status, 0);
    // The reaped pid may be given to another process, so the destructor must not signal it.
    pid_ = -1;
    // A job that was killed by SIGKILL, signal 9, gives 128 + 9 = 137.
    outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome_.seconds = static_cast<double>(now_ms() - start_) / 1000;
    return outcome_;
  }

 private:
  // Resetting the descriptor makes a second call harmless and keeps pump() and the destructor from
  // using a number that may by then belong to another file.
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // One round of reading and writing; false when the streams have ended.
  bool pump(int timeout_ms) {
    // The list is built anew each round because any of the three may have been closed in the last
    // one. The input is listed only while some of it is unsent: an empty pipe is always writable,
    // and poll() would return at once over and over.
    std::vector<pollfd> fds;
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
    if (in_ >= 0) fds.push_back({in_, POLLOUT, 0});
    if (fds.empty()) return false;
    // A timeout and a failed poll() both count as no progress. finish() ignores this result and
    // goes by its own deadline, while wait_for() gives up on it.
    if (::poll(fds.data(), fds.size(), timeout_ms) <= 0) return false;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_) {
        // A pipe takes only as much as it has room for, so `written_` remembers where the next
        // round goes on.
        const ssize_t n = ::write(in_, input_.data() + written_, input_.size() - written_);
        if (n > 0) written_ += static_cast<std::size_t>(n);
        // Closing after the last byte is what gives the reader its end of file. After a failed
        // write the rest of the input is dropped.
        if (n < 0 || written_ == input_.size()) close_input();
        continue;
      }
      char chunk[65536];
      // A hang-up without data also sets `revents`. The read then returns 0, which leads to the
      // branch that closes the stream. Reading once per round cannot block, since poll() has just
      // reported the descriptor.
      const ssize_t n = ::read(p.fd, chunk, sizeof chunk);
      // Chosen before the branch below, which may set `out_` to -1 and so make this comparison
      // come out differently.
      std::string& to = p.fd == out_ ? outcome_.out : outcome_.err;
      if (n > 0) {
        to.append(chunk, static_cast<std::size_t>(n));
      } else {
        ::close(p.fd);
        (p.fd == out_ ? out_ : err_) = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  // The parent's ends of the pipes; -1 marks one that is closed.
  int in_ = -1, out_ = -1, err_ = -1;
  std::string input_;
  std::size_t written_ = 0;
  long long start_;
  Outcome outcome_;
};

// Builds the order mpiexec expects: its own options, the program, then the program's arguments. An
// option placed after JOB_ACTIONS would reach the tasks as a step.
std::vector<std::string> mpiexec_with(std::vector<std::string> options,
                                      std::vector<std::string> steps) {
  std::vector<std::string> words{MPIEXEC};
  words.insert(words.end(), options.begin(), options.end());
  words.push_back(JOB_ACTIONS);
  words.insert(words.end(), steps.begin(), steps.end());
  return words;
}

// Runs a job from start to end. The temporary Running lives until the full expression ends, so its
// destructor runs only after finish() has returned its copy of the outcome.
Outcome run(std::vector<std::string> options, std::vector<std::string> steps,
            std::string input = "", std::vector<std::string> settings = {}) {
  return Running{mpiexec_with(std::move(options), std::move(steps)), std::move(input),
                 std::move(settings)}
      .finish();
}

// The words after `key` on every line that begins with it, by the task number in the first word.
std::map<int, std::vector<std::string>> fields(const std::string& text, const std::string& key) {
  // The task number stays in the list as its first word: "place 3 4 1" is stored under 3 as {"3",
  // "4", "1"}. A second line for the same task replaces the first. The key must be the whole first
  // word, so labelled output, whose lines start with "3:", finds nothing here.
  std::map<int, std::vector<std::string>> found;
  std::istringstream lines{text};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words{line};
    std::string first;
    if (!(words >> first) || first != key) continue;
    std::vector<std::string> rest;
    for (std::string word; words >> word;) rest.push_back(word);
    if (!rest.empty()) found[std::stoi(rest.front())] = rest;
  }
  return found;
}

// Reads the number after `key` on each matching line, in order of output. Tests use it for shared
// memory ids as well as pids. The space added to the key keeps longer words with the same
// beginning from matching.
std::vector<pid_t> pids_in(const std::string& text, const std::string& key = "pid") {
  std::vector<pid_t> pids;
  std::istringstream lines{text};
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(key + " ")) pids.push_back(std::stoi(line.substr(key.size() + 1)));
  return pids;
}

// A process that has been reaped; a zombie still counts as left behind.
bool gone(pid_t pid) {
  const long long deadline = now_ms() + gone_within_ms;
  // Signal 0 delivers nothing and only asks whether the pid exists. Other errors do not count, as
  // a process that may not be signalled is still there. The loop allows for tasks that are reaped
  // a moment after mpiexec has ended.
  while (now_ms() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    ::usleep(10000);
  }
  return false;
}

// Counts the processors this process may run on, which can be fewer than the machine has. If that
// cannot be found out the answer is 1, so the result is never below 1 for a caller that sizes a
// job by it.
int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// ---------------------------------------------------------------------------------------------

struct PlacementCase {
  std::vector<std::string> options;
  // The length of this list is also the number of tasks the test expects, so it must agree with
  // the count in `options`.
  std::vector<int> node_of;  // by task
  int nodes;
};

class Placement : public testing::TestWithParam<PlacementCase> {};

// Each task's "place" line is compared with what `node_of` implies. In the case with node_of {0,
// 1, 0, 1, 0}, task 1 must begin with "1 5 1 2 1", then comes a word that is not compared, its
// node's address, and then its neighbours "1 3".
TEST_P(Placement, TasksLearnTheirNodeAndNeighbours) {
  const PlacementCase& c = GetParam();
  const int tasks = static_cast<int>(c.node_of.size());
  const Outcome job = run(c.options, {"place", "env=MP_COMMON_TASKS", "allgather"});
  ASSERT_EQ(job.status, 0) << job.err;
  const auto places = fields(job.out, "place");
  // The map has one entry per task number, so a task that reports twice cannot hide one that is
  // missing. It must hold here, because at() below throws for an absent task.
  ASSERT_EQ(static_cast<int>(places.size()), tasks) << job.out;
  for (int t = 0; t < tasks; ++t) {
    const std::vector<std::string>& p = places.at(t);
    std::vector<std::string> neighbours;
    for (int u = 0; u < tasks; ++u)
      if (c.node_of[u] == c.node_of[t]) neighbours.push_back(std::to_string(u));
    const std::vector<std::string> expected_head{std::to_string(t), std::to_string(tasks),
                                                 std::to_string(c.node_of[t]),
                                                 std::to_string(c.nodes), "1"};
    EXPECT_EQ(std::vector<std::string>(p.begin(), p.begin() + 5), expected_head) << "task " << t;
    EXPECT_EQ(std::vector<std::string>(p.begin() + 6, p.end()), neighbours) << "task " << t;
  }
  // Every task's MP_COMMON_TASKS is its node's list, and the exchange reached every task.
  std::istringstream lines{job.out};
  int common = 0, sums = 0;
  for (std::string line; std::getline(lines, line);) {
    common += line.starts_with("MP_COMMON_TASKS=");
    // The task numbers 0 to n-1 add up to n(n-1)/2, which is 10 for five tasks. The whole line is
    // compared, so a sum that merely begins with the right digits does not count.
    sums += line == "sum " + std::to_string(tasks * (tasks - 1) / 2);
  }
  EXPECT_EQ(common, tasks);
  EXPECT_EQ(sums, tasks);
}

// A host without a count has one slot, and tasks beyond the last slot start again at the first. In
// the last case the slots belong to .3, .3, .1 and .3: tasks 0 to 3 go to nodes 0, 0, 1, 0 and
// tasks 4 to 6 to 0, 0, 1. A host named twice is still one node, numbered by its first mention.
INSTANTIATE_TEST_SUITE_P(
    Launcher, Placement,
    testing::Values(
        PlacementCase{{"-n", "3"}, {0, 0, 0}, 1},
        PlacementCase{{"-n", "4", "--hosts", "127.0.0.1:2,127.0.0.2:2"}, {0, 0, 1, 1}, 2},
        PlacementCase{{"-n", "5", "--hosts", "127.0.0.1:2,127.0.0.2:3"}, {0, 0, 1, 1, 1}, 2},
        PlacementCase{{"-np", "5", "--hosts", "127.0.0.1,127.0.0.2"}, {0, 1, 0, 1, 0}, 2},
        PlacementCase{
            {"-n", "7", "--hosts=127.0.0.3:2,127.0.0.1,127.0.0.3"}, {0, 0, 1, 0, 0, 0, 1}, 2}));

// The "@2" after a step limits it to task 2. Tasks 0 and 1 share the first node and tasks 2 and 3
// the second, so the chosen tasks show what is equal within a node and what differs between nodes.
TEST(Launcher, EachNodeHasItsAddressAndItsOwnSegmentKey) {
  const Outcome job = run({"-n", "4", "--hosts", "127.0.0.1:2,127.0.0.2:2"},
                          {"env=MP_CHILD_INET_ADDR@0", "env=MP_CHILD_INET_ADDR@2",
                           "env=MP_I_PMD_PID@0", "env=MP_I_PMD_PID@1", "env=MP_I_PMD_PID@2",
                           "env=MP_PARTITION@0", "env=MP_PARTITION@3", "env=ROQ_TASK_LINK@0"});
  ASSERT_EQ(job.status, 0) << job.err;
  EXPECT_THAT(job.out, HasSubstr("MP_CHILD_INET_ADDR=127.0.0.1:lo\n"));
  EXPECT_THAT(job.out, HasSubstr("MP_CHILD_INET_ADDR=127.0.0.2:lo\n"));
  // The job link reads its variable and takes it away from what the program starts.
  EXPECT_THAT(job.out, HasSubstr("ROQ_TASK_LINK unset\n"));
  std::vector<std::string> keys, partitions;
  std::istringstream lines{job.out};
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("MP_I_PMD_PID=")) keys.push_back(line);
    if (line.starts_with("MP_PARTITION=")) partitions.push_back(line);
  }
  ASSERT_EQ(keys.size(), 3u);
  // std::unique() drops only neighbouring duplicates, hence the sort. Three lines from two nodes
  // must leave two different ones.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::unique(keys.begin(), keys.end()) - keys.begin(), 2) << "one key per node";
  ASSERT_EQ(partitions.size(), 2u);
  // Tasks 0 and 3 are on different nodes, so this value has to be common to the whole job.
  EXPECT_EQ(partitions[0], partitions[1]);
}

TEST(Launcher, OutputArrivesInWholeLabelledLines) {
  constexpr int lines = 300;
  const Outcome job = run({"-n", "4", "--hosts", "127.0.0.1:2,127.0.0.2:2", "--label"},
                          {"lines=" + std::to_string(lines), "partial"});
  ASSERT_EQ(job.status, 0) << job.err;
  for (const std::string* stream : {&job.out, &job.err}) {
    // The next line number due from each task, counted separately for the two streams. Lines of
    // different tasks may mix freely, but those of one task must arrive in order without gaps or
    // repeats.
    std::map<int, int> seen;
    std::istringstream in{*stream};
    for (std::string line; std::getline(in, line);) {
      int label, task, i;
      char partial[16];
      if (std::sscanf(line.c_str(), "%d: line %d %d", &label, &task, &i) == 3) {
        EXPECT_EQ(label, task) << line;
        EXPECT_EQ(i, seen[task]++) << line;
      } else if (std::sscanf(line.c_str(), "%d: %15s %d", &label, partial, &task) == 3) {
        EXPECT_EQ(std::string{partial}, "partial");
        EXPECT_EQ(label, task);
        EXPECT_EQ(stream, &job.out);
      } else {
        ADD_FAILURE() << "torn line: " << line;
      }
    }
    for (int t = 0; t < 4; ++t) EXPECT_EQ(seen[t], lines) << "task " << t;
  }
  // The text that a task leaves without a line end must still come out labelled and closed by a
  // newline.
  for (int t = 0; t < 4; ++t)
    EXPECT_THAT(job.out, HasSubstr(std::to_string(t) + ": partial " + std::to_string(t) + "\n"));
}

TEST(Launcher, StandardInputReachesTaskZeroAlone) {
  std::string input;
  // More than a Linux pipe holds by default, 65536 bytes, so the input can only pass if writing
  // and reading take turns all the way through.
  for (int i = 0; input.size() < 300000; ++i) input += "input line " + std::to_string(i) + "\n";
  const Outcome job = run({"-n", "3", "--hosts", "127.0.0.2,127.0.0.1"}, {"stdin"}, input);
  ASSERT_EQ(job.status, 0) << job.err;
  // Full equality also shows that the tasks other than 0 printed nothing and that no byte was lost
  // or moved.
  EXPECT_EQ(job.out, input);
}

// ---------------------------------------------------------------------------------------------

struct EndingCase {
  // Becomes the end of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  std::string name;
  std::vector<std::string> steps;  // every task prints its pid first and sleeps last
  int status;
  std::string line;  // what mpiexec says; empty for nothing
};

class Ending : public testing::TestWithParam<EndingCase> {};

TEST_P(Ending, EndsEveryTaskAndSaysWhy) {
  const EndingCase& c = GetParam();
  // Every task is known, and has written an unfinished line, before any ends the job.
  std::vector<std::string> steps{"pid", "barrier", "partial", "barrier"};
  // The case's own steps follow the second barrier, and the long sleep follows them. Tasks that no
  // step ends are therefore asleep when the job fails, and only the launcher can end them in time.
  steps.insert(steps.end(), c.steps.begin(), c.steps.end());
  steps.push_back(long_sleep);
  const Outcome job = run({"-n", "4", "--hosts", "127.0.0.1:2,127.0.0.2:2"}, steps);
  EXPECT_EQ(job.status, c.status) << job.err;
  EXPECT_LT(job.seconds, ended_within_seconds);
  if (c.line.empty()) {
    EXPECT_THAT(job.err, IsEmpty());
  } else {
    EXPECT_THAT(job.err, HasSubstr("mpiexec: " + c.line + "\n"));
    // One newline in all: the tasks that the launcher then ends itself must not be reported as
    // further failures.
    EXPECT_EQ(std::count(job.err.begin(), job.err.end(), '\n'), 1) << job.err;
  }
  for (int t = 0; t < 4; ++t)
    EXPECT_THAT(job.out, HasSubstr("partial " + std::to_string(t) + "\n")) << "output was lost";
  const std::vector<pid_t> pids = pids_in(job.out);
  EXPECT_EQ(pids.size(), 4u);
  for (pid_t pid : pids) EXPECT_TRUE(gone(pid)) << "task process " << pid << " was left";
}

// The values given to "stop" map to the job's status like this: 192 stays 192; 259 is 256 + 3 and
// gives 3; 256 has a low byte of 0, which would look like success, so the job ends with 1; 821 is
// 512 + 309, reported as error 309, whose low byte is 309 - 256 = 53. A task killed by signal 9
// gives 128 + 9 = 137.
INSTANTIATE_TEST_SUITE_P(
    Launcher, Ending,
    testing::Values(
        EndingCase{"Exit", {"exit=3@2"}, 3, "task 2 on 127.0.0.2 exited with status 3"},
        EndingCase{
            "Killed", {"signal=9@1"}, 137, "task 1 on 127.0.0.1 was killed by signal 9 (Killed)"},
        EndingCase{"Unfinalized",
                   {"started", "exit=0@3"},
                   1,
                   "task 3 on 127.0.0.2 exited with status 0 after starting MPI without finalizing "
                   "it"},
        EndingCase{"Stop",
                   {"stop=192@3"},
                   192,
                   "task 3 on 127.0.0.2 stopped the job after a fatal error: the job ends with "
                   "status 192"},
        // A fatal stop is often a peer's echo of a death: the death is what the job ended of.
        EndingCase{"StopEchoesADeath",
                   {"stop=192@1", "sleep=50@2", "signal=9@2"},
                   137,
                   "task 2 on 127.0.0.2 was killed by signal 9 (Killed)"},
        EndingCase{"Abort",
                   {"stop=259@0"},
                   3,
                   "task 0 on 127.0.0.1 called MPI_Abort: the job ends with status 3, the low "
                   "byte of its error code"},
        EndingCase{"AbortWithZero",
                   {"stop=256@1"},
                   1,
                   "task 1 on 127.0.0.1 called MPI_Abort: the job ends with status 1, as the low "
                   "byte of its error code is 0"},
        // A handler that ends the job with the error code, whatever the code's range.
        EndingCase{"StopOnError",
                   {"stop=821@2"},
                   53,
                   "task 2 on 127.0.0.2 stopped the job on error 309: the job ends with status "
                   "53"},
        EndingCase{"LeftTheExchange",
                   {"exit=0@2", "allgather"},
                   1,
                   "task 2 on 127.0.0.2 ended before it joined the others' start-up exchange"}),
    [](const auto& info) { return info.param.name; });

// A task that stops because it lost a peer leaves its report to mpiexec: the failure that follows
// within a moment is the news, and the loss is folded into its line; with none, the report is
// all there is, and it comes before mpiexec's last line.
TEST(Launcher, ALostPeerIsAConsequenceOfWhatFollows) {
  struct Case {
    std::vector<std::string> steps;
    int status;
    std::string err;
  };
  const char* stopped =
      "task 3 on 127.0.0.2 stopped the job after a fatal error: the job ends "
      "with status 192";
  // The short sleeps fix the order of events: the loss is reported first and the real failure
  // follows shortly after. In the third case tasks 2 and 3 lose a peer one after the other, which
  // must give a single line naming both.
  for (const Case& c : {
           Case{{"lost@3"}, 192, std::string{"task 3 lost a peer\nmpiexec: "} + stopped + "\n"},
           Case{{"lost@3", "sleep=50@1", "signal=9@1"},
                137,
                "mpiexec: task 1 on 127.0.0.1 was killed by signal 9 (Killed); task 3 stopped in "
                "consequence, having lost a peer\n"},
           Case{{"lost@2", "sleep=20@3", "lost@3", "sleep=50@0", "exit=3@0"},
                3,
                "mpiexec: task 0 on 127.0.0.1 exited with status 3; tasks 2 and 3 stopped in "
                "consequence, having lost a peer\n"},
           // A fatal stop explains more than a loss; the task printed its error itself.
           Case{{"lost@3", "sleep=50@1", "stop=192@1"},
                192,
                "mpiexec: task 1 on 127.0.0.1 stopped the job after a fatal error: the job ends "
                "with status 192; task 3 stopped in consequence, having lost a peer\n"},
       }) {
    // No task reports a loss before all of them are running.
    std::vector<std::string> steps{"barrier"};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    steps.push_back(long_sleep);
    const Outcome job = run({"-n", "4", "--hosts", "127.0.0.1:2,127.0.0.2:2"}, steps);
    EXPECT_EQ(job.status, c.status) << c.steps[0] << ": " << job.err;
    // The whole of standard error is compared, so a loss that was folded into mpiexec's line must
    // not appear a second time as a report of its own.
    EXPECT_EQ(job.err, c.err) << c.steps[0];
  }
}

// Task 1 leaves with 4 after finalizing: the job takes over that status, but nothing is reported
// and the others are not ended. Their sleep gives a launcher that wrongly ended the job time to do
// so before "place" is printed, and two such lines prove that tasks 0 and 2 got through.
TEST(Launcher, AFinalizedTaskMayLeaveWithAnyStatus) {
  const Outcome job = run({"-n", "3", "--hosts", "127.0.0.1,127.0.0.2"},
                          {"started", "finalizing", "exit=4@1", "sleep=300", "place"});
  EXPECT_EQ(job.status, 4) << job.err;
  EXPECT_THAT(job.err, IsEmpty());
  EXPECT_EQ(fields(job.out, "place").size(), 2u) << "the others finish";
}

TEST(Launcher, NothingOutlivesAJob) {
  // Task 0 sleeps before it fails so that task 1 has time to make its segment and its orphan. Both
  // must have been printed, or there would be nothing to look for afterwards.
  const Outcome job = run({"-n", "2"}, {"segment@0", "segment=quiet@1", "orphan@1", "sleep=200@0",
                                        "exit=1@0", long_sleep});
  EXPECT_EQ(job.status, 1);
  const auto orphans = pids_in(job.out, "orphan");
  ASSERT_EQ(orphans.size(), 1u) << job.out;
  EXPECT_TRUE(gone(orphans[0]));
  const auto segments = pids_in(job.out, "segment");
  ASSERT_EQ(segments.size(), 2u) << job.out;
  // IPC_STAT fails once the id no longer names a segment, so success here means that it was left.
  for (int id : segments) {
    shmid_ds status;
    EXPECT_NE(::shmctl(id, IPC_STAT, &status), 0) << "segment " << id << " left";
  }
}

TEST(Launcher, SignalsToMpiexecEndTheJob) {
  // SIGKILL cannot be caught, so mpiexec has no chance to say anything or to tidy up. The tasks
  // must be gone all the same.
  for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
    Running job{
        mpiexec_with({"-n", "4", "--hosts", "127.0.0.1:2,127.0.0.2:2"}, {"pid", long_sleep})};
    // The signal must meet a job that is fully running, and the four pids are needed to check that
    // each task is gone.
    ASSERT_TRUE(job.wait_for("pid ", 4)) << job.out();
    ::kill(job.pid(), signal);
    const Outcome outcome = job.finish();
    // 130, 143 and 137 for the three signals. An mpiexec that exits with 128 plus the number and
    // one that dies of the signal look the same here, because finish() maps both to this value.
    EXPECT_EQ(outcome.status, 128 + signal);
    if (signal != SIGKILL) {
      EXPECT_THAT(outcome.err,
                  HasSubstr("mpiexec: ending the job on signal " + std::to_string(signal)));
    }
    for (pid_t pid : pids_in(outcome.out)) EXPECT_TRUE(gone(pid)) << "signal " << signal;
  }
}

TEST(Launcher, ALostDaemonEndsTheJob) {
  // Task 3 makes a segment that nobody removes: its daemon dies before it could.
  Running job{mpiexec_with({"-n", "4", "--hosts", "127.0.0.1:2,127.0.0.2:2"},
                           {"pid", "env=MP_I_PMD_PID@2", "segment=quiet@3", long_sleep})};
  // The daemon may be killed only when all three kinds of line are in: the pids, the daemon's own
  // pid and the segment id. Without the last, the loop over segments at the end could pass with
  // nothing to check.
  ASSERT_TRUE(job.wait_for("pid ", 4));
  ASSERT_TRUE(job.wait_for("MP_I_PMD_PID=", 1));
  ASSERT_TRUE(job.wait_for("segment ", 1));
  const std::string out = job.out();
  // 13 is the length of "MP_I_PMD_PID=", and stoi() stops at the line's end. The value comes from
  // task 2, which shares its node with task 3, so the daemon that dies is the one responsible for
  // the segment.
  const pid_t daemon = std::stoi(out.substr(out.find("MP_I_PMD_PID=") + 13));
  ::kill(daemon, SIGKILL);
  const Outcome outcome = job.finish();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, HasSubstr("mpiexec: lost the daemon of host 127.0.0.2\n"));
  for (pid_t pid : pids_in(outcome.out)) EXPECT_TRUE(gone(pid));
  shmid_ds status;
  for (int id : pids_in(outcome.out, "segment"))
    EXPECT_NE(::shmctl(id, IPC_STAT, &status), 0) << "segment " << id << " left";
}

// ---------------------------------------------------------------------------------------------

struct RefusalCase {
  std::string name;
  std::vector<std::string> words;  // after mpiexec
  int status;
  // Only the beginning of the message has to match, as the test adds no newline to it.
  std::string line;
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

// The command line is built here without mpiexec_with(), because a case may leave out the program
// or put the fault in the program's place.
TEST_P(Refusal, SaysWhyInOneLine) {
  const RefusalCase& c = GetParam();
  std::vector<std::string> words{MPIEXEC};
  words.insert(words.end(), c.words.begin(), c.words.end());
  const Outcome job = Running{words}.finish();
  EXPECT_EQ(job.status, c.status);
  EXPECT_LT(job.seconds, ended_within_seconds);
  EXPECT_THAT(job.err, HasSubstr("mpiexec: " + c.line));
  EXPECT_EQ(std::count(job.err.begin(), job.err.end(), '\n'), 1) << job.err;
}

// The status tells the two kinds of refusal apart: 2 for a command line that cannot be understood,
// 1 for a job that could not be started. For the unreachable host the remote shell is `false`,
// which fails at once whatever it is asked to run.
INSTANTIATE_TEST_SUITE_P(
    Launcher, Refusal,
    testing::Values(
        RefusalCase{"UnknownOption", {"--frobnicate", "true"}, 2, "unknown option '--frobnicate'"},
        RefusalCase{"OtherLaunchersHost",
                    {"-host", "a,b", "true"},
                    2,
                    "unknown option '-host': use --hosts H[:count],..."},
        RefusalCase{"OtherLaunchersEnvironment",
                    {"-x", "OMP_NUM_THREADS", "true"},
                    2,
                    "unknown option '-x': there is none: set the variable in mpiexec's own "
                    "environment"},
        RefusalCase{"OtherLaunchersAttachedValue",
                    {"--machinefile=hosts", "true"},
                    2,
                    "unknown option '--machinefile=hosts': use --hostfile F"},
        RefusalCase{"SecondProgram",
                    {"-n", "1", "true", ":", "-n", "3", "false"},
                    2,
                    "a lone ':' would start a second program, and mpiexec runs one program on all "
                    "tasks"},
        RefusalCase{"BadCount", {"-n", "0", "true"}, 2, "'0' is not a task count"},
        RefusalCase{"NoProgram", {"-n", "2"}, 2, "no program to run"},
        RefusalCase{"HostLikeAnOption",
                    {"--hosts", "-oProxyCommand=evil", "true"},
                    2,
                    "'-oProxyCommand=evil' is not a host name"},
        RefusalCase{"MissingProgram",
                    {"-n", "2", "no-such-program-here"},
                    1,
                    "cannot run no-such-program-here on host localhost: no such program in PATH"},
        RefusalCase{"UnreachableHost",
                    {"--hosts", "node-a", "--remote-shell", "false", "true"},
                    1,
                    "cannot start the daemon on host node-a"}),
    [](const auto& info) { return info.param.name; });

TEST(Launcher, RemoteDaemonsGetEverythingOverTheirStreams) {
  const Outcome job =
      run({"-n", "4", "--hosts", "node-a:3,127.0.0.1", "--remote-shell", STAND_IN_SHELL, "--label"},
          {"place", "allgather", "env=MP_REMOTE_CHECK@1", "env=HOME@1", "stdin@0"},
          "to task zero\n", {"MP_REMOTE_CHECK=carried"});
  ASSERT_EQ(job.status, 0) << job.err;
  EXPECT_EQ(job.err, "Welcome to node-a\n") << "the login's greeting, passed over";
  EXPECT_THAT(job.out, HasSubstr("1: place 1 4 0 2 1 "));
  EXPECT_THAT(job.out, HasSubstr("3: place 3 4 1 2 1 127.0.0.1 3\n"));
  EXPECT_THAT(job.out, HasSubstr("1: sum 6\n"));
  EXPECT_THAT(job.out, HasSubstr("1: MP_REMOTE_CHECK=carried\n"));
  // The remote daemon's environment is the stand-in's bare one, not mpiexec's.
  EXPECT_THAT(job.out, HasSubstr("1: HOME=/\n"));
  EXPECT_THAT(job.out, HasSubstr("0: to task zero\n"));
}

// Where a task was placed changes nothing of what it finds in its environment: two hosts of two
// tasks, both reached through the stand-in remote shell and its bare login environment.
TEST(Launcher, EveryTaskGetsMpiexecsEnvironment) {
  // The second value contains a space and another '=', so it arrives whole only if nothing on the
  // way splits or reinterprets it.
  const std::vector<std::string> only_in_mpiexec = {"OMP_NUM_THREADS=3",
                                                    "SOLVER_SETTINGS=tol=1e-9 depth=4"};
  const std::vector<std::string> of_mpiexecs_login = {"DISPLAY=:7", "SSH_CONNECTION=10.0.0.1 22",
                                                      "HOSTNAME=mpiexecs-host"};
  std::vector<std::string> steps, settings;
  for (const auto* group : {&only_in_mpiexec, &of_mpiexecs_login})
    for (const std::string& setting : *group) {
      // Cut at the first '=' only: "SOLVER_SETTINGS=tol=1e-9 depth=4" yields the name
      // SOLVER_SETTINGS.
      steps.push_back("env=" + setting.substr(0, setting.find('=')));
      settings.push_back(setting);
    }
  steps.push_back("env=HOME");
  steps.push_back("env=PWD");
  // mpiexec is forked from this process and inherits its directory, so this is the PWD the tasks
  // should report.
  char directory[4096];
  ASSERT_NE(::getcwd(directory, sizeof directory), nullptr);

  const Outcome job =
      run({"-n", "4", "--hosts", "node-a:2,node-b:2", "--remote-shell", STAND_IN_SHELL, "--label"},
          steps, "", settings);
  ASSERT_EQ(job.status, 0) << job.err;
  for (int task = 0; task < 4; ++task) {
    const std::string label = std::to_string(task) + ": ";
    for (const std::string& setting : only_in_mpiexec)
      EXPECT_THAT(job.out, HasSubstr(label + setting + "\n"));
    // What describes mpiexec's login stays behind; each host's login keeps its own.
    for (const std::string& setting : of_mpiexecs_login)
      EXPECT_THAT(job.out, HasSubstr(label + setting.substr(0, setting.find('=')) + " unset\n"));
    EXPECT_THAT(job.out, HasSubstr(label + "HOME=/\n"));
    EXPECT_THAT(job.out, HasSubstr(label + "PWD=" + directory + "\n"));
  }
}

TEST(Launcher, IoNodeFileListsTheTasksOnItsHosts) {
  // The pid in the name keeps test programs that run at the same time from sharing the file.
  const std::string file = testing::TempDir() + "io_nodes." + std::to_string(::getpid());
  // The unnamed stream is closed at the end of this statement, so the text is in the file before
  // mpiexec starts.
  std::ofstream{file} << "127.0.0.2\n# a comment\n127.0.0.9\n";
  const Outcome job = run({"-n", "5", "--hosts", "127.0.0.1,127.0.0.2"}, {"env=MP_IOTASKLIST@4"},
                          "", {"MP_IONODEFILE=" + file});
  // Removed before the checks, since a failing ASSERT leaves the test at once.
  std::remove(file.c_str());
  ASSERT_EQ(job.status, 0) << job.err;
  EXPECT_EQ(job.out, "MP_IOTASKLIST=2:1:3\n");
}

TEST(Launcher, MoreTasksThanProcessorsAskTasksToYield) {
  // One task more than there are processors is the smallest job that counts as crowded.
  const int tasks = usable_processors() + 1;
  const Outcome crowded =
      run({"-n", std::to_string(tasks)}, {"env=MP_S_SHMCC_POLLING_TIME@0", "env=MP_CSS_INTERRUPT@0",
                                          "env=MP_S_SHMCC@0", "env=KENDRBATCH@0"});
  ASSERT_EQ(crowded.status, 0) << crowded.err;
  EXPECT_EQ(crowded.out,
            "MP_S_SHMCC_POLLING_TIME=10\nMP_CSS_INTERRUPT unset\nMP_S_SHMCC unset\n"
            "KENDRBATCH unset\n");
  // A value that is already in mpiexec's environment wins over the launcher's own.
  const Outcome chosen = run({"-n", std::to_string(tasks)}, {"env=MP_S_SHMCC_POLLING_TIME@0"}, "",
                             {"MP_S_SHMCC_POLLING_TIME=500"});
  EXPECT_EQ(chosen.out, "MP_S_SHMCC_POLLING_TIME=500\n");
  // One task never outnumbers the processors, so the variable is left alone.
  const Outcome roomy = run({"-n", "1"}, {"env=MP_S_SHMCC_POLLING_TIME"});
  EXPECT_EQ(roomy.out, "MP_S_SHMCC_POLLING_TIME unset\n");
}

TEST(Launcher, ProgramsThatNeverTalkToTheLauncherRunToo) {
  // No shell stands between the test and mpiexec, so `$MP_COMMON_TASKS` arrives unexpanded and
  // each task's own `sh` fills it in. Tasks 0 and 2 share the first host and print "2:0:2"; task 1
  // is alone and prints "1:1".
  const Outcome job = Running{{MPIEXEC, "-n", "3", "--hosts", "127.0.0.1,127.0.0.2", "sh", "-c",
                               "echo hello from $MP_COMMON_TASKS"}}
                          .finish();
  ASSERT_EQ(job.status, 0) << job.err;
  EXPECT_EQ(std::count(job.out.begin(), job.out.end(), '\n'), 3);
  EXPECT_THAT(job.out, HasSubstr("hello from 2:0:2\n"));
  EXPECT_THAT(job.out, HasSubstr("hello from 1:1\n"));
}

}  // namespace
