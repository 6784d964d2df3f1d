// mpiexec: deals a job's tasks to its hosts, starts one daemon per node, passes the tasks' output,
// standard input and start-up exchanges, and ends the whole job when any part of it fails.
//
// One thread runs one poll loop over the daemons' streams, standard input and its signals. The
// first failure decides the job's status and is the one reported; the job then ends everywhere,
// and later failures are its echo.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher/channel.h"
#include "platform/launcher/deadline.h"
#include "platform/launcher/host_list.h"
#include "platform/launcher/job_environment.h"
#include "platform/launcher/launch_description.h"
#include "platform/launcher/mpiexec_options.h"
#include "platform/launcher/node_address.h"
#include "platform/launcher/process_tree.h"
#include "platform/launcher/signal_events.h"
#include "platform/launcher/task_segments.h"
#include "platform/roq/job_stop.h"
#include "platform/roq/job_wire.h"

namespace roq::launcher {
namespace {

enum class LauncherStatus : int { success = 0, failure = 1, usage = 2 };
constexpr int status(LauncherStatus s) { return static_cast<int>(s); }

constexpr int signal_status_base = 128;     // a task killed by signal s ends the job with 128 + s
constexpr int hello_seconds = 30;           // for a remote shell to start its daemon
constexpr int ending_milliseconds = 1500;   // for the daemons to end their tasks and report
constexpr int freeze_milliseconds = 200;    // at most, for every node to stop its tasks
constexpr int farewell_milliseconds = 500;  // for the daemons to leave once done
// A task that stops the job on a fatal error has often only seen a peer go: that peer's death, or
// the loss of its node's daemon, is the cause to report, and its news may be this much behind. A
// task that leaves with a failing status may have left the explanation to another task (the first
// one names the job's bad settings), whose lines should come before the job's last.
constexpr int stop_hold_milliseconds = 400;
constexpr std::size_t stdin_in_flight = 64 * 1024UL;  // standard input sent but not yet taken
constexpr std::size_t read_chunk = 64 * 1024UL;
constexpr const char* daemon_name = "node_daemon";

// The first bytes of every daemon's hello: its kind and the mark.
const Frame hello_frame{.kind = FrameKind::hello, .task = hello_mark};
const std::string_view hello_start{reinterpret_cast<const char*>(&hello_frame),
                                   offsetof(Frame, bytes)};

void write_fully(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads any more: the output has nowhere to go
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void say(const std::string& line) { write_fully(STDERR_FILENO, "mpiexec: " + line + "\n"); }

std::string describe_signal(int signal) {
  const char* name = ::strsignal(signal);
  return std::to_string(signal) + (name ? std::string{" ("} + name + ")" : std::string{});
}

// What a task's stop means, in the terms of the program that made it, and the status the job
// then ends with. The task has already printed any error's text.
std::string describe_stop(int stop) {
  const int job_status = exit_status_of_stop(stop);
  const std::string ends = ": the job ends with status " + std::to_string(job_status);
  if (stop == stop_fatal) return " stopped the job after a fatal error" + ends;
  if (stop >= stop_error_base)
    return " stopped the job on error " + std::to_string(stop - stop_error_base) + ends;
  if (stop >= stop_abort_base) {
    if (stop == stop_abort_base)
      return " called MPI_Abort" + ends + ", as the low byte of its error code is 0";
    return " called MPI_Abort" + ends + ", the low byte of its error code";
  }
  return " stopped the job with status " + std::to_string(stop);
}

// The daemon sits beside mpiexec.
std::string daemon_path() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return daemon_name;
  std::string path{self, static_cast<std::size_t>(n)};
  return path.substr(0, path.rfind('/') + 1) + daemon_name;
}

// A remote shell hands its command to a shell on the far side: the path must mean the same there.
bool plain_path(const std::string& path) {
  return std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-' || c == '+';
  });
}

struct Daemon {
  int node = 0;
  std::string host;
  bool local = true;
  pid_t pid = -1;
  Channel channel;
  int errors = -1;  // the daemon's (or its remote shell's) standard error
  std::string error_text;
  bool hello = false;
  int processors = 0;
  bool done = false;
  bool gone = false;    // its stream has ended
  bool frozen = false;  // its tasks are stopped, waiting for the kill
};

// A fatal stop held back while the cause it may echo can still come.
struct HeldStop {
  int status = 0;
  std::string line;
  long long deadline = 0;
  bool after_loss = false;  // the task only lost a peer: any other failure explains more
};

// A task that stopped because it lost a peer, and the error line it left for mpiexec to print
// should nothing else explain its stop.
struct Loss {
  int task = 0;
  std::string report;
};

struct TaskState {
  pid_t pid = -1;  // on a node of this machine
  bool started = false;
  bool finalizing = false;
  bool exited = false;
  bool contributed = false;  // to the exchange in progress
};

class Job {
 public:
  explicit Job(Options options) : options_{std::move(options)} {}
  int run();

 private:
  bool prepare();
  std::optional<std::string> io_task_list(const char* io_nodes) const;
  bool start_daemon(Daemon& daemon);
  void launch_all();
  void on_frame(Daemon& daemon, Message& message);
  void on_task_exit(int task, int wait_status);
  void on_contribution(int task, std::string& payload);
  void check_exchange();
  void on_stream_end(Daemon& daemon);
  void read_errors(Daemon& daemon, bool to_end);
  void read_stdin();
  void fail(int job_status, const std::string& line);
  void hold(int job_status, std::string line, bool after_loss = false);
  HeldStop take_held_stop();
  std::string losses_in_consequence() const;
  void send_kills();
  bool all_frozen() const;
  void reap_daemons();
  void remove_lost_segments();
  bool finished() const;
  const std::string& host_of(int task) const;
  std::string where(int task) const {
    return "task " + std::to_string(task) + " on " + host_of(task);
  }

  Options options_;
  Placement placement_;
  std::vector<Daemon> daemons_;
  std::vector<TaskState> tasks_;
  std::string io_task_list_;
  std::string daemon_;
  std::array<std::byte, secret_bytes> secret_{};
  int signals_ = -1;
  long long hello_deadline_ = 0;
  bool launched_ = false;

  std::vector<std::string> exchange_;  // by task: its contribution to the exchange in progress
  int contributions_ = 0;
  std::size_t exchange_length_ = 0;

  Daemon* stdin_daemon_ = nullptr;  // the node of task 0
  bool stdin_open_ = true;
  std::size_t stdin_sent_ = 0;  // and not yet taken

  std::optional<HeldStop> held_stop_;
  std::vector<Loss> losses_;  // in the order they came
  bool ending_ = false;
  long long ending_deadline_ = 0;
  long long kill_at_ = -1;  // while the nodes freeze their tasks: when the kill goes out regardless
  std::optional<int> failure_;
  std::optional<int> finalized_status_;  // a task's nonzero status after it finalized
};

const std::string& Job::host_of(int task) const {
  return placement_
      .node_host[static_cast<std::size_t>(placement_.node_of[static_cast<std::size_t>(task)])];
}

void Job::fail(int job_status, const std::string& line) {
  if (ending_) return;
  held_stop_.reset();
  if (!line.empty()) say(line + losses_in_consequence());
  failure_ = job_status;
  ending_ = true;
  // With several nodes every task is stopped where it stands before any is killed: a task that
  // saw a peer on another node vanish first would report that loss as a fault of its own.
  const bool freeze = daemons_.size() > 1;
  kill_at_ = now_milliseconds() + (freeze ? freeze_milliseconds : 0);
  ending_deadline_ = kill_at_ + ending_milliseconds;
  if (!freeze) {
    send_kills();
    return;
  }
  for (Daemon& daemon : daemons_) {
    daemon.channel.send(FrameKind::freeze, -1, 0);
    daemon.channel.flush();
  }
}

// The first of the failures that may be another's echo waits a moment, which a failure that
// cannot be an echo cuts short (fail). Within the moment, a task's own failure takes the place of
// a mere loss of a peer.
void Job::hold(int job_status, std::string line, bool after_loss) {
  if (held_stop_ && (after_loss || !held_stop_->after_loss)) return;
  const long long deadline =
      held_stop_ ? held_stop_->deadline : now_milliseconds() + stop_hold_milliseconds;
  held_stop_ = HeldStop{job_status, std::move(line), deadline, after_loss};
}

// Nothing came to explain the held stop: it is the job's end. When all it holds is a loss, the
// tasks' own reports are all there is to say of it, and they go first.
HeldStop Job::take_held_stop() {
  HeldStop stop = *held_stop_;
  held_stop_.reset();
  if (stop.after_loss) {
    for (const Loss& loss : losses_) write_fully(STDERR_FILENO, loss.report);
    losses_.clear();
  }
  return stop;
}

// Folded into the line of what ended the job: the tasks that stopped only because they lost a
// peer, a consequence rather than a failure of their own.
std::string Job::losses_in_consequence() const {
  constexpr std::size_t named_at_most = 4;
  std::set<int> tasks;
  for (const Loss& loss : losses_) tasks.insert(loss.task);
  if (tasks.empty()) return {};
  std::string who;
  if (tasks.size() == 1) {
    who = "task " + std::to_string(*tasks.begin());
  } else if (tasks.size() > named_at_most) {
    who = std::to_string(tasks.size()) + " tasks";
  } else {
    who = "tasks";
    std::size_t i = 0;
    for (int t : tasks) {
      who += (i == 0 ? " " : i + 1 == tasks.size() ? " and " : ", ") + std::to_string(t);
      ++i;
    }
  }
  return "; " + who + " stopped in consequence, having lost a peer";
}

void Job::send_kills() {
  kill_at_ = -1;
  for (Daemon& daemon : daemons_) {
    daemon.channel.send(FrameKind::kill, -1, 0);
    daemon.channel.flush();
  }
}

bool Job::all_frozen() const {
  return std::all_of(daemons_.begin(), daemons_.end(),
                     [](const Daemon& d) { return d.frozen || d.gone || d.done; });
}

// MP_IOTASKLIST, "count:id:id...", of the tasks on the hosts that file `io_nodes` names.
std::optional<std::string> Job::io_task_list(const char* io_nodes) const {
  std::ifstream file{io_nodes};
  if (!file) {
    say(std::string{"cannot read MP_IONODEFILE "} + io_nodes);
    return std::nullopt;
  }
  std::set<std::string> names;
  for (std::string line; std::getline(file, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream words{line};
    for (std::string word; words >> word;) names.insert(word);
  }
  std::string ids;
  int count = 0;
  for (int t = 0; t < options_.tasks; ++t)
    if (names.count(host_of(t))) {
      ids += ":" + std::to_string(t);
      ++count;
    }
  if (count == 0) {
    say(std::string{"no task runs on a host that MP_IONODEFILE "} + io_nodes + " names");
    return std::nullopt;
  }
  return std::to_string(count) + ids;
}

bool Job::prepare() {
  const int tasks = options_.tasks;
  std::vector<HostEntry> hosts = options_.hosts;
  if (hosts.empty()) hosts.push_back({"localhost", tasks});
  placement_ = deal(hosts, tasks);
  tasks_.resize(static_cast<std::size_t>(tasks));
  exchange_.resize(static_cast<std::size_t>(tasks));

  if (const char* io_nodes = std::getenv("MP_IONODEFILE")) {
    const auto list = io_task_list(io_nodes);
    if (!list) return false;
    io_task_list_ = *list;
  }

  daemon_ = daemon_path();
  if (::access(daemon_.c_str(), X_OK) != 0) {
    say("cannot run the node daemon " + daemon_ + ": " + std::strerror(errno));
    return false;
  }
  daemons_.resize(placement_.node_host.size());
  for (std::size_t n = 0; n < daemons_.size(); ++n) {
    daemons_[n].node = static_cast<int>(n);
    daemons_[n].host = placement_.node_host[n];
    daemons_[n].local = is_local_host(daemons_[n].host);
    if (!daemons_[n].local && !plain_path(daemon_)) {
      say("the node daemon's path " + daemon_ + " would not survive a remote shell");
      return false;
    }
  }
  std::size_t filled = 0;
  while (filled < secret_.size()) {
    const ssize_t n = ::getrandom(secret_.data() + filled, secret_.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      say(std::string{"cannot make the job's secret: "} + std::strerror(errno));
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

bool Job::start_daemon(Daemon& daemon) {
  int to[2], from[2], errors[2];
  if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0 ||
      ::pipe2(errors, O_CLOEXEC) != 0) {
    say(std::string{"cannot make pipes: "} + std::strerror(errno));
    return false;
  }
  std::vector<std::string> words;
  if (daemon.local) {
    words = {daemon_};
  } else {
    words = options_.remote_shell;
    words.push_back(daemon.host);
    words.push_back(daemon_);
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t self = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Its own group, so that a terminal's ^C reaches mpiexec alone, which then ends the job in
    // order; and a signal when mpiexec dies, however it dies.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != self) ::_exit(EXIT_FAILURE);
    ::dup2(to[0], STDIN_FILENO);
    ::dup2(from[1], STDOUT_FILENO);
    ::dup2(errors[1], STDERR_FILENO);
    restore_signals();
    ::execvp(argv[0], argv.data());
    const std::string why =
        std::string{"cannot run "} + argv[0] + ": " + std::strerror(errno) + "\n";
    write_fully(STDERR_FILENO, why);
    ::_exit(EXIT_FAILURE);
  }
  if (pid < 0) {
    say(std::string{"cannot start a daemon: "} + std::strerror(errno));
    return false;
  }
  ::close(to[0]);
  ::close(from[1]);
  ::close(errors[1]);
  daemon.pid = pid;
  daemon.channel = Channel{from[0], to[1]};
  daemon.errors = errors[0];
  ::fcntl(daemon.errors, F_SETFL, O_NONBLOCK);
  return true;
}

void Job::launch_all() {
  launched_ = true;
  // Tasks per machine: every local node shares this one; each remote host is its own.
  std::map<std::string, int> tasks_on;
  std::map<std::string, int> processors_of;
  auto machine = [](const Daemon& d) { return d.local ? std::string{} : d.host; };
  for (int t = 0; t < options_.tasks; ++t)
    ++tasks_on[machine(
        daemons_[static_cast<std::size_t>(placement_.node_of[static_cast<std::size_t>(t)])])];
  for (const Daemon& d : daemons_) {
    auto [at, added] = processors_of.emplace(machine(d), d.processors);
    if (!added) at->second = std::min(at->second, d.processors);
  }

  LaunchDescription job;
  job.nodes = static_cast<int>(daemons_.size());
  job.node_of = placement_.node_of;
  job.program = options_.command.front();
  job.arguments.assign(options_.command.begin() + 1, options_.command.end());
  char directory[PATH_MAX];
  job.directory = ::getcwd(directory, sizeof directory) ? directory : "/";
  // Every node's tasks get mpiexec's environment, whichever login started their daemon.
  job.environment = job_environment(environ);
  job.secret = secret_;
  job.partition = static_cast<int>(::getpid());
  job.io_task_list = io_task_list_;
  for (Daemon& d : daemons_) {
    job.node = d.node;
    job.host = d.host;
    job.oversubscribed = tasks_on[machine(d)] > processors_of[machine(d)];
    d.channel.send(FrameKind::launch, -1, 0, encode(job));
    d.channel.flush();
  }
  stdin_daemon_ = &daemons_[static_cast<std::size_t>(placement_.node_of[0])];
}

void Job::on_task_exit(int task, int wait_status) {
  TaskState& state = tasks_[static_cast<std::size_t>(task)];
  state.exited = true;
  if (task == 0) stdin_open_ = false;  // nobody will read more of it
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    fail(signal_status_base + signal,
         where(task) + " was killed by signal " + describe_signal(signal));
    return;
  }
  const int code = WEXITSTATUS(wait_status);
  if (state.finalizing) {
    if (code != 0 && !finalized_status_) finalized_status_ = code;
  } else if (code != 0) {
    hold(code, where(task) + " exited with status " + std::to_string(code));
    return;
  } else if (state.started) {
    fail(status(LauncherStatus::failure),
         where(task) + " exited with status 0 after starting MPI without finalizing it");
    return;
  }
  check_exchange();
}

void Job::check_exchange() {
  if (contributions_ == 0) return;
  for (std::size_t t = 0; t < tasks_.size(); ++t)
    if (tasks_[t].exited && !tasks_[t].contributed) {
      fail(status(LauncherStatus::failure),
           where(static_cast<int>(t)) + " ended before it joined the others' start-up exchange");
      return;
    }
}

void Job::on_contribution(int task, std::string& payload) {
  TaskState& state = tasks_[static_cast<std::size_t>(task)];
  if (state.contributed) return;
  if (contributions_ == 0) exchange_length_ = payload.size();
  if (payload.size() != exchange_length_) {
    fail(status(LauncherStatus::failure),
         where(task) + " gave the start-up exchange a length that differs from the others'");
    return;
  }
  state.contributed = true;
  exchange_[static_cast<std::size_t>(task)] = std::move(payload);
  if (++contributions_ < options_.tasks) {
    check_exchange();
    return;
  }
  std::string all;
  all.reserve(exchange_length_ * exchange_.size());
  for (std::string& part : exchange_) {
    all += part;
    part.clear();
  }
  for (TaskState& t : tasks_) t.contributed = false;
  contributions_ = 0;
  for (Daemon& d : daemons_) {
    d.channel.send(FrameKind::allgather_result, -1, 0, all);
    d.channel.flush();
  }
}

void Job::on_frame(Daemon& daemon, Message& message) {
  const Frame& frame = message.frame;
  const bool valid_task = frame.task >= 0 && frame.task < options_.tasks;
  switch (frame.kind) {
    case FrameKind::hello:
      if (frame.task != hello_mark) break;
      daemon.hello = true;
      daemon.processors = std::max(1, frame.value);
      if (!daemon.error_text.empty()) write_fully(STDERR_FILENO, daemon.error_text);
      daemon.error_text.clear();
      if (!launched_ && !ending_ &&
          std::all_of(daemons_.begin(), daemons_.end(), [](const Daemon& d) { return d.hello; }))
        launch_all();
      break;
    case FrameKind::output:
      if (!valid_task) break;
      if (options_.label) {
        const std::string label = std::to_string(frame.task) + ": ";
        std::string labelled;
        for (std::size_t at = 0; at < message.payload.size();) {
          std::size_t end = message.payload.find('\n', at);
          end = end == std::string::npos ? message.payload.size() : end + 1;
          labelled += label;
          labelled.append(message.payload, at, end - at);
          at = end;
        }
        message.payload = std::move(labelled);
      }
      write_fully(
          frame.value == static_cast<int>(OutputStream::err) ? STDERR_FILENO : STDOUT_FILENO,
          message.payload);
      break;
    case FrameKind::started:
      if (valid_task) tasks_[static_cast<std::size_t>(frame.task)].started = true;
      break;
    case FrameKind::finalizing:
      if (valid_task) tasks_[static_cast<std::size_t>(frame.task)].finalizing = true;
      break;
    case FrameKind::task_exit:
      if (valid_task && !ending_) on_task_exit(frame.task, frame.value);
      break;
    case FrameKind::allgather:
      if (valid_task && !ending_) on_contribution(frame.task, message.payload);
      break;
    case FrameKind::stop: {
      if (!valid_task || ending_) break;
      std::string line = where(frame.task) + describe_stop(frame.value);
      // The task waits to be ended. One that lost a peer reports the loss through mpiexec, so
      // that the peer's end, which may still be on its way, is told first.
      if (!message.payload.empty()) {
        losses_.push_back(Loss{frame.task, std::move(message.payload)});
        hold(exit_status_of_stop(frame.value), std::move(line), true);
      } else if (frame.value != stop_fatal) {
        fail(exit_status_of_stop(frame.value), line);
      } else {
        hold(exit_status_of_stop(frame.value), std::move(line));
      }
      break;
    }
    case FrameKind::failed: fail(status(LauncherStatus::failure), message.payload); break;
    case FrameKind::stdin_taken:
      stdin_sent_ -= std::min(stdin_sent_, static_cast<std::size_t>(std::max(0, frame.value)));
      break;
    case FrameKind::task_pid:
      if (valid_task && daemon.local)
        tasks_[static_cast<std::size_t>(frame.task)].pid = frame.value;
      break;
    case FrameKind::done: daemon.done = true; break;
    case FrameKind::frozen: daemon.frozen = true; break;
    default: break;
  }
}

void Job::read_errors(Daemon& daemon, bool to_end) {
  if (daemon.errors < 0) return;
  char chunk[read_chunk];
  for (;;) {
    const ssize_t n = ::read(daemon.errors, chunk, sizeof chunk);
    if (n > 0) {
      // Before the daemon answers, what its remote shell says explains why it did not.
      if (daemon.hello)
        write_fully(STDERR_FILENO, {chunk, static_cast<std::size_t>(n)});
      else
        daemon.error_text.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && !to_end) return;
    if (n < 0 && errno == EAGAIN) {
      pollfd entry{.fd = daemon.errors, .events = POLLIN, .revents = 0};
      if (::poll(&entry, 1, 100) > 0) continue;
      return;
    }
    ::close(daemon.errors);
    daemon.errors = -1;
    return;
  }
}

void Job::on_stream_end(Daemon& daemon) {
  daemon.gone = true;
  if (daemon.done || ending_) return;
  read_errors(daemon, true);
  std::string why = daemon.error_text;
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
  why = why.substr(why.rfind('\n') == std::string::npos ? 0 : why.rfind('\n') + 1);
  if (why.empty()) why = "it ended without a word";
  if (!daemon.hello)
    fail(status(LauncherStatus::failure),
         "cannot start the daemon on host " + daemon.host + ": " + why);
  else
    fail(status(LauncherStatus::failure), "lost the daemon of host " + daemon.host);
}

void Job::read_stdin() {
  char chunk[read_chunk];
  const std::size_t room = std::min(sizeof chunk, stdin_in_flight - stdin_sent_);
  const ssize_t n = ::read(STDIN_FILENO, chunk, room);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    stdin_open_ = false;
    stdin_daemon_->channel.send(FrameKind::stdin_data, 0, 0);
    return;
  }
  stdin_sent_ += static_cast<std::size_t>(n);
  stdin_daemon_->channel.send(FrameKind::stdin_data, 0, 0,
                              std::string_view{chunk, static_cast<std::size_t>(n)});
}

// A node of this machine whose daemon did not see its tasks out may have left a segment that one
// of them made; the daemon of another machine cleans up after its own tasks or not at all.
void Job::remove_lost_segments() {
  std::vector<pid_t> pids;
  for (std::size_t t = 0; t < tasks_.size(); ++t) {
    const Daemon& d = daemons_[static_cast<std::size_t>(placement_.node_of[t])];
    if (d.local && !d.done && tasks_[t].pid > 0) pids.push_back(tasks_[t].pid);
  }
  if (!pids.empty()) remove_task_segments(pids, {});
}

void Job::reap_daemons() {
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid <= 0) return;
    for (Daemon& d : daemons_)
      if (d.pid == pid) d.pid = -1;
  }
}

bool Job::finished() const {
  return std::all_of(daemons_.begin(), daemons_.end(),
                     [](const Daemon& d) { return d.done || d.gone; });
}

int Job::run() {
  signals_ = signal_descriptor({SIGCHLD, SIGINT, SIGTERM, SIGHUP});
  if (!prepare()) return status(LauncherStatus::failure);
  for (Daemon& daemon : daemons_)
    if (!start_daemon(daemon)) {
      fail(status(LauncherStatus::failure), "");
      break;
    }
  hello_deadline_ = now_milliseconds() + hello_seconds * 1000LL;

  enum class Source { signals, daemon_in, daemon_out, errors, input };
  std::vector<pollfd> fds;
  std::vector<std::pair<Source, Daemon*>> watches;
  while (!finished()) {
    fds.clear();
    watches.clear();
    auto watch = [&](int fd, short events, Source source, Daemon* daemon = nullptr) {
      fds.push_back({.fd = fd, .events = events, .revents = 0});
      watches.emplace_back(source, daemon);
    };
    watch(signals_, POLLIN, Source::signals);
    for (Daemon& d : daemons_) {
      if (d.channel.readable()) watch(d.channel.in(), POLLIN, Source::daemon_in, &d);
      if (d.channel.wants_to_write()) watch(d.channel.out(), POLLOUT, Source::daemon_out, &d);
      if (d.errors >= 0) watch(d.errors, POLLIN, Source::errors, &d);
    }
    if (stdin_daemon_ && stdin_open_ && !ending_ && stdin_sent_ < stdin_in_flight)
      watch(STDIN_FILENO, POLLIN, Source::input);

    const long long now = now_milliseconds();
    long long deadline = ending_ ? ending_deadline_ : launched_ ? -1 : hello_deadline_;
    if (held_stop_ && (deadline < 0 || held_stop_->deadline < deadline))
      deadline = held_stop_->deadline;
    if (kill_at_ >= 0 && (deadline < 0 || kill_at_ < deadline)) deadline = kill_at_;
    const int timeout = deadline < 0 ? -1 : static_cast<int>(std::max(0LL, deadline - now));
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;

    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Daemon* d = watches[i].second;
      switch (watches[i].first) {
        case Source::signals:
          while (const int signal = take_signal(signals_)) {
            if (signal == SIGCHLD) {
              reap_daemons();
            } else if (ending_) {
              // Asked twice: end now, and let the daemons end their tasks on their own.
              for (Daemon& daemon : daemons_)
                if (daemon.pid > 0) ::kill(daemon.pid, SIGKILL);
              return signal_status_base + signal;
            } else {
              fail(signal_status_base + signal,
                   "ending the job on signal " + describe_signal(signal));
            }
          }
          break;
        case Source::daemon_in: {
          // The frames that came before the end of the stream count first: "done" among them.
          const bool open = d->channel.receive();
          if (!d->hello) d->error_text += d->channel.skip_to(hello_start);
          while (auto message = d->channel.next()) on_frame(*d, *message);
          if (!open) on_stream_end(*d);
          break;
        }
        case Source::daemon_out:
          if (!d->channel.flush()) on_stream_end(*d);
          break;
        case Source::errors: read_errors(*d, false); break;
        case Source::input:
          read_stdin();  // a closed or broken standard input reads as its end
          break;
      }
    }
    for (Daemon& d : daemons_) d.channel.flush();
    const long long after = now_milliseconds();
    if (kill_at_ >= 0 && (after >= kill_at_ || all_frozen())) send_kills();
    if (held_stop_ && after >= held_stop_->deadline) {
      const HeldStop stop = take_held_stop();
      fail(stop.status, stop.line);
    }
    if (!launched_ && !ending_ && after >= hello_deadline_) {
      for (const Daemon& d : daemons_)
        if (!d.hello) {
          fail(status(LauncherStatus::failure), "the daemon on host " + d.host +
                                                    " did not answer within " +
                                                    std::to_string(hello_seconds) + " s");
          break;
        }
    }
    if (ending_ && after >= ending_deadline_) break;
  }
  // A stop still held when every daemon has gone is the job's end all the same.
  if (held_stop_ && !failure_) {
    const HeldStop stop = take_held_stop();
    say(stop.line + losses_in_consequence());
    failure_ = stop.status;
  }
  // Daemons that did not report in time, and remote shells, go now; a local daemon's tasks die
  // with it.
  for (Daemon& d : daemons_) {
    read_errors(d, false);
    if (d.pid > 0 && !d.done) ::kill(d.pid, SIGKILL);
  }
  // A daemon that said it is done leaves at once; mpiexec leaves no process behind.
  reap_children(farewell_milliseconds);
  remove_lost_segments();
  if (failure_) return *failure_;
  return finalized_status_.value_or(status(LauncherStatus::success));
}

}  // namespace
}  // namespace roq::launcher

int main(int argc, char** argv) {
  using namespace roq::launcher;
  // A job started from inside a task is a job of its own.
  ::unsetenv(roq::task_link_variable);
  open_standard_descriptors();
  std::string error;
  auto options = parse_options(argc, argv, error);
  if (!options) {
    say(error + " (mpiexec --help tells how to use it)");
    return status(LauncherStatus::usage);
  }
  if (options->help) {
    write_fully(STDOUT_FILENO, usage_text);
    return status(LauncherStatus::success);
  }
  Job job{std::move(*options)};
  return job.run();
}
