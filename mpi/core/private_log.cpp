#include "mpi/core/private_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"

namespace mpi {

namespace {

constexpr int program_name_chars = 31;

bool ours(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == geteuid(); }

const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

}  // namespace

void private_log_path(const char* stem, int rank, char (&path)[log_path_bytes]) {
  // The process's own name: argv may be null by the time the library starts.
  char name[program_name_chars + 1] = {};
  std::strncpy(name, program_invocation_short_name, program_name_chars);
  std::snprintf(path, sizeof path, "/tmp/%s.%s.%06u.%04d", stem, name, unsigned(getuid()), rank);
}

std::FILE* open_private_log(const char* path) {
  // Without O_NONBLOCK a FIFO under the log's name would hold the open until someone read it.
  const int fd =
      open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return nullptr;
  // The opened file itself is judged: a name looked at before the open may be replaced after it.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !ours(st)) {
    close(fd);
    errno = EPERM;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  std::FILE* log = fdopen(fd, "a");
  if (!log) close(fd);
  return log;
}

void refuse_private_log(const char* path, int error) {
  // What stands under the name now says why far better than the open's errno (ENXIO for a FIFO
  // nobody reads, ELOOP for a link); the open has already decided.
  char detail[log_path_bytes + 96];
  struct stat st {};
  const bool there = lstat(path, &st) == 0;
  if (there && !S_ISREG(st.st_mode)) {
    std::snprintf(detail, sizeof detail, "%s is %s, not a regular file", path, kind_of(st.st_mode));
  } else if (there && st.st_uid != geteuid()) {
    std::snprintf(detail, sizeof detail, "%s belongs to user %u, not to this user", path,
                  unsigned(st.st_uid));
  } else {
    std::snprintf(detail, sizeof detail, "%s cannot be opened: %s", path, std::strerror(error));
  }
  _exit_error_text(int(Err::log_file_refused), detail);
}

}  // namespace mpi
