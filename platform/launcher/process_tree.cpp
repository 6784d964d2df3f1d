#include "platform/launcher/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace roq::launcher {
namespace {

constexpr const char* default_path = "/usr/local/bin:/usr/bin:/bin";
constexpr long reap_pause_nanoseconds = 2'000'000;

// The parent of process `pid`, from /proc/<pid>/stat, or -1.
pid_t parent_of(const char* pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return -1;
  char line[512];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return -1;
  // "pid (command) state ppid ...": the command may hold blanks and parentheses.
  const char* close = std::strrchr(line, ')');
  if (close == nullptr) return -1;
  char state;
  int parent;
  return std::sscanf(close + 1, " %c %d", &state, &parent) == 2 ? parent : -1;
}

}  // namespace

void kill_descendants() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (parent_of(entry->d_name) == self) ::kill(std::atoi(entry->d_name), SIGKILL);
  }
  ::closedir(proc);
}

void reap_children(int milliseconds) {
  const timespec pause{.tv_sec = 0, .tv_nsec = reap_pause_nanoseconds};
  for (long waited = 0; waited <= milliseconds * 1'000'000L; waited += reap_pause_nanoseconds) {
    kill_descendants();
    for (;;) {
      const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
      if (pid < 0 && errno == ECHILD) return;
      if (pid <= 0) break;
    }
    ::nanosleep(&pause, nullptr);
  }
}

void open_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) {
      const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
}

std::optional<std::string> find_program(const std::string& program, std::string& error) {
  auto runnable = [](const std::string& path, int& why) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
      why = errno;
      return false;
    }
    if (!S_ISREG(status.st_mode)) {
      why = EACCES;
      return false;
    }
    if (::access(path.c_str(), X_OK) != 0) {
      why = errno;
      return false;
    }
    return true;
  };
  int why = ENOENT;
  if (program.empty()) {
    error = std::strerror(ENOENT);
    return std::nullopt;
  }
  if (program.find('/') != std::string::npos) {
    if (runnable(program, why)) return program;
    error = std::strerror(why);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest{path != nullptr ? path : default_path};
  bool denied = false;
  for (;;) {
    const std::size_t colon = rest.find(':');
    std::string candidate{rest.substr(0, colon)};
    if (candidate.empty()) candidate = ".";
    candidate += '/';
    candidate += program;
    if (runnable(candidate, why)) return candidate;
    denied |= why == EACCES;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  error = denied ? std::strerror(EACCES) : "no such program in PATH";
  return std::nullopt;
}

}  // namespace roq::launcher
