// The daemon of one node: starts the node's tasks, carries their output, standard input and
// start-up exchanges to and from mpiexec, and ends them all when the job ends.
//
// It talks to mpiexec only over its standard input and output, so that a remote shell carries
// nothing but its path. One thread runs one poll loop; every descriptor is nonblocking.
//
// Whatever way the job ends (mpiexec's order, mpiexec lost, the daemon's own end), the daemon
// kills its tasks' process groups, reaps them, sends what output they left and removes the
// shared-memory segments they made before it leaves.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/launcher/channel.h"
#include "platform/launcher/deadline.h"
#include "platform/launcher/job_environment.h"
#include "platform/launcher/launch_description.h"
#include "platform/launcher/node_address.h"
#include "platform/launcher/process_tree.h"
#include "platform/launcher/signal_events.h"
#include "platform/launcher/task_segments.h"
#include "platform/roq/job_wire.h"

namespace roq::launcher {
namespace {

// While this much output waits for mpiexec, tasks' output is left in their pipes.
constexpr std::size_t output_backlog = 1 << 20;
// A line longer than this is passed on in pieces.
constexpr std::size_t longest_line = 64 * 1024UL;
// How long killed tasks get to be reaped and to leave their output, and how long mpiexec gets to
// take the last frames.
constexpr int ending_milliseconds = 1000;
constexpr int farewell_milliseconds = 500;
constexpr std::size_t read_chunk = 64 * 1024UL;
constexpr int polling_time_when_oversubscribed = 10;  // microseconds

// One of a task's output pipes, cut into whole lines.
struct OutputPipe {
  int fd = -1;
  std::string partial;
};

struct Task {
  int id = 0;
  pid_t pid = -1;
  bool reaped = false;
  Channel link;
  OutputPipe out;
  OutputPipe err;
};

// What every task of the node is started with.
struct TaskStart {
  std::string program;  // the file to run
  std::vector<char*> argv;
  int start = -1;   // the start record
  int memory = -1;  // node_memory()
  rlimit files{};   // the descriptor limit the tasks get
};

class Node {
 public:
  int run();

 private:
  void on_mpiexec_frame(Message& message);
  void on_task_frame(Task& task, Message& message);
  void launch(const std::string& payload);
  void start_tasks();
  int write_start_record(const std::string& address);
  void set_node_environment(const NodeInterface& interface, const std::vector<int>& here);
  int start_task(Task& task, const TaskStart& how);
  void fail(const std::string& why);
  void read_output(Task& task, OutputPipe& pipe, OutputStream stream, bool to_end);
  void forward_lines(Task& task, OutputPipe& pipe, OutputStream stream, bool final);
  void read_link(Task& task);
  void reap();
  void write_stdin();
  void end_job();
  void freeze();
  void finish();
  bool all_quiet() const;
  Task* task_of_pid(pid_t pid);

  Channel mpiexec_{STDIN_FILENO, STDOUT_FILENO};
  int signals_ = -1;
  LaunchDescription job_;
  std::vector<Task> tasks_;
  std::vector<int> segments_;
  int stdin_fd_ = -1;  // task 0's standard input, when task 0 is here
  std::string stdin_pending_;
  bool stdin_ended_ = false;
  bool launched_ = false;
  bool ending_ = false;
  long long ending_deadline_ = 0;
  bool finished_ = false;
};

Task* Node::task_of_pid(pid_t pid) {
  for (Task& task : tasks_)
    if (task.pid == pid) return &task;
  return nullptr;
}

void Node::fail(const std::string& why) {
  if (!ending_) mpiexec_.send(FrameKind::failed, -1, 0, why);
  end_job();
}

void Node::forward_lines(Task& task, OutputPipe& pipe, OutputStream stream, bool final) {
  std::size_t end = pipe.partial.rfind('\n');
  end = end == std::string::npos ? 0 : end + 1;
  if (final && end < pipe.partial.size()) {
    pipe.partial.push_back('\n');
    end = pipe.partial.size();
  } else if (end == 0 && pipe.partial.size() >= longest_line) {
    end = pipe.partial.size();
  }
  if (end == 0) return;
  mpiexec_.send(FrameKind::output, task.id, static_cast<int>(stream),
                std::string_view{pipe.partial}.substr(0, end));
  pipe.partial.erase(0, end);
}

// Reads what the pipe holds; `to_end` keeps reading until the writers are gone or nothing more
// comes now, as after a task is reaped.
void Node::read_output(Task& task, OutputPipe& pipe, OutputStream stream, bool to_end) {
  if (pipe.fd < 0) return;
  char chunk[read_chunk];
  for (;;) {
    const ssize_t n = ::read(pipe.fd, chunk, sizeof chunk);
    if (n > 0) {
      pipe.partial.append(chunk, static_cast<std::size_t>(n));
      forward_lines(task, pipe, stream, false);
      if (!to_end && mpiexec_.queued() >= output_backlog) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    forward_lines(task, pipe, stream, true);
    ::close(pipe.fd);
    pipe.fd = -1;
    return;
  }
}

void Node::on_task_frame(Task& task, Message& message) {
  switch (message.frame.kind) {
    case FrameKind::started:
    case FrameKind::finalizing: mpiexec_.send(message.frame.kind, task.id, 0); break;
    case FrameKind::allgather:
      mpiexec_.send(FrameKind::allgather, task.id, 0, message.payload);
      break;
    case FrameKind::stop:
      mpiexec_.send(FrameKind::stop, task.id, message.frame.value, message.payload);
      break;
    case FrameKind::own_segment: segments_.push_back(message.frame.value); break;
    default: break;  // a task has nothing else to say
  }
}

void Node::read_link(Task& task) {
  if (!task.link.readable()) return;
  task.link.receive();
  while (auto message = task.link.next()) on_task_frame(task, *message);
}

void Node::on_mpiexec_frame(Message& message) {
  switch (message.frame.kind) {
    case FrameKind::launch:
      if (!launched_) launch(message.payload);
      break;
    case FrameKind::allgather_result:
      for (Task& task : tasks_) {
        task.link.send(FrameKind::allgather_result, task.id, 0, message.payload);
        task.link.flush();
      }
      break;
    case FrameKind::stdin_data:
      if (message.payload.empty()) {
        stdin_ended_ = true;
      } else if (stdin_fd_ >= 0) {
        stdin_pending_ += message.payload;
      } else {
        // Task 0 no longer reads: what it would have taken is gone, and mpiexec may send more.
        mpiexec_.send(FrameKind::stdin_taken, 0, static_cast<int>(message.payload.size()));
      }
      write_stdin();
      break;
    case FrameKind::freeze: freeze(); break;
    case FrameKind::kill: end_job(); break;
    default: break;
  }
}

void Node::write_stdin() {
  while (stdin_fd_ >= 0 && !stdin_pending_.empty()) {
    const ssize_t n = ::write(stdin_fd_, stdin_pending_.data(), stdin_pending_.size());
    if (n > 0) {
      stdin_pending_.erase(0, static_cast<std::size_t>(n));
      mpiexec_.send(FrameKind::stdin_taken, 0, static_cast<int>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    mpiexec_.send(FrameKind::stdin_taken, 0, static_cast<int>(stdin_pending_.size()));
    stdin_pending_.clear();
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (stdin_fd_ >= 0 && stdin_ended_ && stdin_pending_.empty()) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

void Node::reap() {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    Task* task = task_of_pid(pid);
    if (task == nullptr) continue;  // an orphan of some task, adopted by this daemon
    task->reaped = true;
    // What the task said and wrote before it went is all in the kernel's buffers by now, and
    // must reach mpiexec before the news of its end.
    read_link(*task);
    read_output(*task, task->out, OutputStream::out, true);
    read_output(*task, task->err, OutputStream::err, true);
    task->link.close_input();
    task->link.close_output();
    if (task->id == 0 && stdin_fd_ >= 0) {
      ::close(stdin_fd_);
      stdin_fd_ = -1;
      stdin_pending_.clear();
    }
    if (!ending_) mpiexec_.send(FrameKind::task_exit, task->id, status);
    // Whatever the task left running in its group goes with it.
    ::kill(-pid, SIGKILL);
  }
}

// The tasks stop where they stand; what they wrote still goes out, and the kill ends them.
void Node::freeze() {
  for (Task& task : tasks_) {
    if (task.reaped || task.pid < 0) continue;
    ::kill(-task.pid, SIGSTOP);
    ::kill(task.pid, SIGSTOP);
  }
  mpiexec_.send(FrameKind::frozen, -1, 0);
}

void Node::end_job() {
  if (ending_) return;
  ending_ = true;
  ending_deadline_ = now_milliseconds() + ending_milliseconds;
  for (Task& task : tasks_) {
    if (task.reaped || task.pid < 0) continue;
    ::kill(-task.pid, SIGKILL);
    ::kill(task.pid, SIGKILL);
  }
  kill_descendants();
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

bool Node::all_quiet() const {
  for (const Task& task : tasks_)
    if ((task.pid >= 0 && !task.reaped) || task.out.fd >= 0 || task.err.fd >= 0) return false;
  return true;
}

void Node::finish() {
  kill_descendants();
  reap_children(ending_milliseconds);
  for (Task& task : tasks_) {
    if (task.out.fd >= 0) read_output(task, task.out, OutputStream::out, true);
    if (task.err.fd >= 0) read_output(task, task.err, OutputStream::err, true);
    if (task.out.fd >= 0) ::close(task.out.fd);
    if (task.err.fd >= 0) ::close(task.err.fd);
    task.out.fd = task.err.fd = -1;
  }
  std::vector<pid_t> pids;
  for (const Task& task : tasks_) pids.push_back(task.pid);
  remove_task_segments(pids, segments_);
  mpiexec_.send(FrameKind::done, -1, 0);
  mpiexec_.drain(farewell_milliseconds);
  finished_ = true;
}

// The sealed memory file that tells every task of the node its place and the secret; -1 on
// failure, which has been reported.
int Node::write_start_record(const std::string& address) {
  const int start = ::memfd_create("roq start", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  StartRecord record{.magic = start_record_magic,
                     .tasks = static_cast<std::int32_t>(job_.node_of.size()),
                     .nodes = job_.nodes,
                     .node = job_.node,
                     .oversubscribed = job_.oversubscribed ? 1u : 0u,
                     .reserved = 0,
                     .secret = {},
                     .address = {}};
  std::memcpy(record.secret, job_.secret.data(), secret_bytes);
  std::snprintf(record.address, sizeof record.address, "%s", address.c_str());
  std::string image{reinterpret_cast<const char*>(&record), sizeof record};
  image.append(reinterpret_cast<const char*>(job_.node_of.data()),
               job_.node_of.size() * sizeof(int));
  // Writing past the file-size limit would end the daemon with SIGXFSZ, saying nothing of why.
  rlimit file_size{};
  if (::getrlimit(RLIMIT_FSIZE, &file_size) == 0 && file_size.rlim_cur != RLIM_INFINITY &&
      file_size.rlim_cur < image.size()) {
    fail("the file-size limit (ulimit -f) of " + std::to_string(file_size.rlim_cur) +
         " bytes on host " + job_.host + " is below the " + std::to_string(image.size()) +
         " bytes of the record that tells its tasks their places");
    if (start >= 0) ::close(start);
    return -1;
  }
  if (start < 0 ||
      ::pwrite(start, image.data(), image.size(), 0) != static_cast<ssize_t>(image.size())) {
    fail(std::string{"cannot write the start record: "} + std::strerror(errno));
    if (start >= 0) ::close(start);
    return -1;
  }
  // Tasks read the record and may not change it for their neighbours.
  ::fcntl(start, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return start;
}

// The environment every task of the node gets: mpiexec's, this login's own variables, the
// directory the tasks start in and the node's settings.
void Node::set_node_environment(const NodeInterface& interface, const std::vector<int>& here) {
  adopt_job_environment(job_.environment);
  ::setenv("PWD", job_.directory.c_str(), 1);
  std::string common = std::to_string(here.size());
  for (int t : here) common += ":" + std::to_string(t);
  ::setenv("MP_CHILD_INET_ADDR", (interface.address + ":" + interface.device).c_str(), 1);
  ::setenv("MP_PARTITION", std::to_string(job_.partition).c_str(), 1);
  ::setenv("MP_COMMON_TASKS", common.c_str(), 1);
  // Equal on the node, unique per job and node: this daemon's own number.
  ::setenv("MP_I_PMD_PID", std::to_string(::getpid()).c_str(), 1);
  if (!job_.io_task_list.empty()) ::setenv("MP_IOTASKLIST", job_.io_task_list.c_str(), 1);
  if (job_.oversubscribed)
    ::setenv("MP_S_SHMCC_POLLING_TIME", std::to_string(polling_time_when_oversubscribed).c_str(),
             0);
}

// Forks and runs one task; returns the read end of a pipe that brings the errno of a failed
// exec, or -1 when the task could not be started at all (reported).
int Node::start_task(Task& task, const TaskStart& how) {
  int link[2], out[2], err[2], input[2] = {-1, -1}, exec_error[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0 ||
      ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(exec_error, O_CLOEXEC) != 0 || (task.id == 0 && ::pipe2(input, O_CLOEXEC) != 0)) {
    fail(std::string{"cannot make a task's pipes: "} + std::strerror(errno));
    return -1;
  }
  const std::string link_text = std::to_string(task.id) + ":" + std::to_string(how.start) + ":" +
                                std::to_string(link[1]) + ":" + std::to_string(how.memory);
  ::setenv(task_link_variable, link_text.c_str(), 1);
  const pid_t daemon = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // A task outlives no daemon, however the daemon ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != daemon) ::_exit(EXIT_FAILURE);
    const int in = task.id == 0 ? input[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    for (int fd : {how.start, link[1], how.memory}) ::fcntl(fd, F_SETFD, 0);
    ::setrlimit(RLIMIT_NOFILE, &how.files);
    restore_signals();
    ::execv(how.program.c_str(), how.argv.data());
    const int why = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(exec_error[1], &why, sizeof why);
    ::_exit(EXIT_FAILURE);
  }
  for (int fd : {link[1], out[1], err[1], exec_error[1], input[0]})
    if (fd >= 0) ::close(fd);
  if (pid < 0) {
    fail(std::string{"cannot start a task: "} + std::strerror(errno));
    return -1;
  }
  ::setpgid(pid, pid);
  task.pid = pid;
  mpiexec_.send(FrameKind::task_pid, task.id, pid);
  task.link = Channel{link[0], link[0]};
  task.out.fd = out[0];
  task.err.fd = err[0];
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);
  if (input[1] >= 0) {
    stdin_fd_ = input[1];
    ::fcntl(stdin_fd_, F_SETFL, O_NONBLOCK);
  }
  return exec_error[0];
}

void Node::start_tasks() {
  if (::chdir(job_.directory.c_str()) != 0) {
    fail("cannot enter directory " + job_.directory + " on host " + job_.host + ": " +
         std::strerror(errno));
    return;
  }
  std::string error;
  const auto interface = node_interface(job_.host, error);
  if (!interface) return fail(error);
  std::vector<int> here;
  for (std::size_t t = 0; t < job_.node_of.size(); ++t)
    if (job_.node_of[t] == job_.node) here.push_back(static_cast<int>(t));
  set_node_environment(*interface, here);

  TaskStart how;
  const auto program = find_program(job_.program, error);
  if (!program) return fail("cannot run " + job_.program + " on host " + job_.host + ": " + error);
  how.program = *program;
  how.argv.push_back(job_.program.data());
  for (std::string& argument : job_.arguments) how.argv.push_back(argument.data());
  how.argv.push_back(nullptr);
  how.memory = ::memfd_create("roq node memory", MFD_CLOEXEC);
  if (how.memory < 0)
    return fail(std::string{"cannot make the node's memory: "} + std::strerror(errno));
  how.start = write_start_record(interface->address);
  if (how.start < 0) return;

  // A node of many tasks needs four descriptors for each; the tasks get the limit they would
  // have had.
  ::getrlimit(RLIMIT_NOFILE, &how.files);
  const rlimit raised{.rlim_cur = how.files.rlim_max, .rlim_max = how.files.rlim_max};
  ::setrlimit(RLIMIT_NOFILE, &raised);

  std::vector<int> exec_errors;
  tasks_.resize(here.size());
  for (std::size_t i = 0; i < here.size(); ++i) {
    tasks_[i].id = here[i];
    const int exec_error = start_task(tasks_[i], how);
    if (exec_error < 0) break;
    exec_errors.push_back(exec_error);
  }
  ::unsetenv(task_link_variable);
  ::close(how.start);
  ::close(how.memory);
  // The tasks start in parallel; each pipe reads empty once its task's program runs.
  for (int fd : exec_errors) {
    int why = 0;
    ssize_t n;
    do n = ::read(fd, &why, sizeof why);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n == static_cast<ssize_t>(sizeof why))
      fail("cannot run " + job_.program + " on host " + job_.host + ": " + std::strerror(why));
  }
}

void Node::launch(const std::string& payload) {
  launched_ = true;
  auto job = decode(payload);
  if (!job) {
    fail("the daemon could not read the job's description");
    return;
  }
  job_ = std::move(*job);
  start_tasks();
}

int Node::run() {
  signals_ = signal_descriptor({SIGCHLD, SIGTERM, SIGINT, SIGHUP});
  // Tasks' children whose parents die are adopted here, so that they can be ended too.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  cpu_set_t processors;
  CPU_ZERO(&processors);
  const int usable =
      ::sched_getaffinity(0, sizeof processors, &processors) == 0 ? CPU_COUNT(&processors) : 1;
  mpiexec_.send(FrameKind::hello, hello_mark, usable);

  enum class Source { signals, mpiexec_in, mpiexec_out, link, link_out, out, err, input };
  struct Watch {
    Source source;
    Task* task;
  };
  std::vector<pollfd> fds;
  std::vector<Watch> watches;
  while (!finished_) {
    fds.clear();
    watches.clear();
    auto watch = [&](int fd, short events, Source source, Task* task = nullptr) {
      fds.push_back({.fd = fd, .events = events, .revents = 0});
      watches.push_back({source, task});
    };
    watch(signals_, POLLIN, Source::signals);
    if (mpiexec_.readable()) watch(mpiexec_.in(), POLLIN, Source::mpiexec_in);
    if (mpiexec_.wants_to_write()) watch(mpiexec_.out(), POLLOUT, Source::mpiexec_out);
    const bool take_output = mpiexec_.queued() < output_backlog;
    for (Task& task : tasks_) {
      if (task.link.readable()) watch(task.link.in(), POLLIN, Source::link, &task);
      if (task.link.wants_to_write()) watch(task.link.out(), POLLOUT, Source::link_out, &task);
      if (take_output && task.out.fd >= 0) watch(task.out.fd, POLLIN, Source::out, &task);
      if (take_output && task.err.fd >= 0) watch(task.err.fd, POLLIN, Source::err, &task);
    }
    if (stdin_fd_ >= 0 && !stdin_pending_.empty()) watch(stdin_fd_, POLLOUT, Source::input);

    int timeout = -1;
    if (ending_) timeout = static_cast<int>(std::max(0LL, ending_deadline_ - now_milliseconds()));
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) break;

    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Task* task = watches[i].task;
      switch (watches[i].source) {
        case Source::signals:
          while (const int signal = take_signal(signals_)) {
            if (signal == SIGCHLD)
              reap();
            else
              end_job();  // mpiexec's death, or an order to end
          }
          break;
        case Source::mpiexec_in: {
          const bool open = mpiexec_.receive();
          while (auto message = mpiexec_.next()) on_mpiexec_frame(*message);
          if (!open) end_job();  // mpiexec is gone
          break;
        }
        case Source::mpiexec_out:
          if (!mpiexec_.flush()) end_job();
          break;
        case Source::link: read_link(*task); break;
        case Source::link_out: task->link.flush(); break;
        case Source::out: read_output(*task, task->out, OutputStream::out, false); break;
        case Source::err: read_output(*task, task->err, OutputStream::err, false); break;
        case Source::input: write_stdin(); break;
      }
    }
    if (!mpiexec_.flush() && !ending_) end_job();
    if ((launched_ && all_quiet()) || (ending_ && now_milliseconds() >= ending_deadline_)) finish();
  }
  return EXIT_SUCCESS;
}

}  // namespace
}  // namespace roq::launcher

int main() {
  roq::launcher::open_standard_descriptors();
  roq::launcher::Node node;
  return node.run();
}
