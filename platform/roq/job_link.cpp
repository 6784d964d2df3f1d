// The task's side of the launcher: its place in the job, read once when the library loads, and the
// stream to the node's daemon that carries start-up exchanges and the task's notes on its life.
//
// The link's state is built on first use (a function-local static, so also from any static
// constructor) and read-only afterwards. Only the socket is shared between threads: whole frames
// are written under `write_lock`, and one exchange at a time runs under `exchange_lock`.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/roq/job.h"
#include "platform/roq/job_wire.h"
#include "platform/roq/messages.h"

namespace roq {
namespace {

// The settings a job of one task gets, so that a program started without mpiexec starts too.
constexpr const char* alone_address = "127.0.0.1";
constexpr const char* alone_device = "lo";

struct Link {
  Place place;
  std::vector<int> node_of;
  std::vector<int> node_tasks;
  std::array<std::byte, secret_bytes> secret{};
  std::array<char, address_bytes> address{};
  int socket = -1;
  int memory = -1;
  std::mutex write_lock;
  std::mutex exchange_lock;
};

bool write_all(int fd, const void* data, std::size_t bytes) {
  const char* at = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::send(fd, at, bytes, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t bytes) {
  char* at = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::read(fd, at, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

void set_close_on_exec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

// "task:start_fd:link_fd:memory_fd", all decimal.
bool parse_link_variable(const char* text, std::array<int, 4>& fields) {
  std::string_view rest{text};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const char* first = rest.data();
    const char* last = first + rest.size();
    auto [end, error] = std::from_chars(first, last, fields[i]);
    if (error != std::errc{} || fields[i] < 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - first));
    if (i + 1 < fields.size()) {
      if (rest.empty() || rest.front() != ':') return false;
      rest.remove_prefix(1);
    }
  }
  return rest.empty();
}

bool read_start_record(Link& link, int task, int start_fd) {
  StartRecord record;
  if (::pread(start_fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record))
    return false;
  if (record.magic != start_record_magic || record.tasks < 1 || task >= record.tasks ||
      record.nodes < 1 || record.node < 0 || record.node >= record.nodes)
    return false;
  link.node_of.resize(static_cast<std::size_t>(record.tasks));
  const std::size_t bytes = link.node_of.size() * sizeof(int);
  if (::pread(start_fd, link.node_of.data(), bytes, sizeof record) != static_cast<ssize_t>(bytes))
    return false;
  for (int t = 0; t < record.tasks; ++t) {
    const int node = link.node_of[static_cast<std::size_t>(t)];
    if (node < 0 || node >= record.nodes) return false;
    if (node == record.node) link.node_tasks.push_back(t);
  }
  if (link.node_of[static_cast<std::size_t>(task)] != record.node) return false;
  std::memcpy(link.secret.data(), record.secret, secret_bytes);
  std::memcpy(link.address.data(), record.address, address_bytes);
  link.address.back() = '\0';
  link.place = Place{.task = task,
                     .tasks = record.tasks,
                     .node = record.node,
                     .nodes = record.nodes,
                     .launched = true,
                     .oversubscribed = record.oversubscribed != 0};
  return true;
}

// A job of one task still needs the settings that mpiexec would give it.
void set_alone_defaults() {
  const std::string pid = std::to_string(::getpid());
  const std::string address = std::string{alone_address} + ":" + alone_device;
  ::setenv("MP_CHILD_INET_ADDR", address.c_str(), 0);
  ::setenv("MP_PARTITION", pid.c_str(), 0);
  ::setenv("MP_COMMON_TASKS", "1:0", 0);
  ::setenv("MP_I_PMD_PID", pid.c_str(), 0);
}

void start_alone(Link& link) {
  link.node_of = {0};
  link.node_tasks = {0};
  link.place = Place{};
  std::snprintf(link.address.data(), link.address.size(), "%s", alone_address);
  // Nobody else needs to know this secret, but TCP peers must still have one to prove.
  std::size_t filled = 0;
  while (filled < secret_bytes) {
    const ssize_t n = ::getrandom(link.secret.data() + filled, secret_bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  link.memory = ::memfd_create("roq node memory", MFD_CLOEXEC);
  set_alone_defaults();
}

// The descriptors belong to this program only: a program it starts is not the task.
void take_link(Link& link) {
  const char* text = std::getenv(task_link_variable);
  std::array<int, 4> fields{};
  if (text != nullptr && parse_link_variable(text, fields)) {
    const auto [task, start_fd, socket, memory] = fields;
    if (read_start_record(link, task, start_fd)) {
      link.socket = socket;
      link.memory = memory;
      ::close(start_fd);
      set_close_on_exec(socket);
      set_close_on_exec(memory);
      ::unsetenv(task_link_variable);
      link.place.node_of = link.node_of;
      link.place.node_tasks = link.node_tasks;
      return;
    }
    link.node_of.clear();
    link.node_tasks.clear();
  }
  if (text != nullptr) ::unsetenv(task_link_variable);
  start_alone(link);
  link.place.node_of = link.node_of;
  link.place.node_tasks = link.node_tasks;
}

Link& link() {
  static Link* const the_link = [] {
    // Never destroyed: exit handlers and other threads may still ask for the place.
    Link* made = new Link;
    take_link(*made);
    return made;
  }();
  return *the_link;
}

// Reads the job link as the library loads, before the program can start anything that would
// inherit it.
[[gnu::constructor]] void load_link() { link(); }

bool send_frame(Link& l, FrameKind kind, std::int32_t value, const void* payload = nullptr,
                std::uint32_t bytes = 0) {
  if (l.socket < 0) return false;
  const Frame frame{.kind = kind, .task = l.place.task, .bytes = bytes, .value = value};
  std::lock_guard guard{l.write_lock};
  return write_all(l.socket, &frame, sizeof frame) &&
         (bytes == 0 || write_all(l.socket, payload, bytes));
}

}  // namespace

const Place& place() { return link().place; }

std::span<const std::byte, secret_bytes> secret() {
  return std::span<const std::byte, secret_bytes>{link().secret};
}

const char* node_address() { return link().address.data(); }

int node_memory() { return link().memory; }

int allgather(std::span<const std::byte> mine, std::span<std::byte> all) {
  Link& l = link();
  const std::size_t tasks = static_cast<std::size_t>(l.place.tasks);
  if (all.size() != mine.size() * tasks || mine.size() > max_frame_bytes / tasks) return -1;
  if (!l.place.launched) {
    std::memcpy(all.data(), mine.data(), mine.size());
    return 0;
  }
  std::lock_guard guard{l.exchange_lock};
  if (!send_frame(l, FrameKind::allgather, 0, mine.data(), static_cast<std::uint32_t>(mine.size())))
    return -1;
  Frame frame;
  if (!read_all(l.socket, &frame, sizeof frame) || frame.kind != FrameKind::allgather_result ||
      frame.bytes != all.size())
    return -1;
  return read_all(l.socket, all.data(), all.size()) ? 0 : -1;
}

void note_started() { send_frame(link(), FrameKind::started, 0); }

void note_finalizing() { send_frame(link(), FrameKind::finalizing, 0); }

void own_segment(int shmid) { send_frame(link(), FrameKind::own_segment, shmid); }

namespace {

std::atomic<bool> stopping{false};

[[noreturn]] void stop_with(int status, std::string_view report) {
  if (stopping.exchange(true, std::memory_order_acq_rel))
    for (;;) pause();
  std::fflush(nullptr);
  Link& l = link();
  if (send_frame(l, FrameKind::stop, status, report.data(),
                 static_cast<std::uint32_t>(report.size()))) {
    // The daemon ends this task with the others; the socket closes only when it is gone.
    char ignored[64];
    for (;;) {
      const ssize_t n = ::read(l.socket, ignored, sizeof ignored);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
  } else {
    write_text(STDERR_FILENO, report);  // nobody else can tell what this loss was
  }
  ::_exit(exit_status_of_stop(status));
}

}  // namespace

bool stopping_job() { return stopping.load(std::memory_order_acquire); }

void stop_job(int status) { stop_with(status, {}); }

void stop_job_after_loss(int status, std::string_view report) { stop_with(status, report); }

}  // namespace roq
