#include "mpi/core/private_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace mpi {

namespace {
constexpr int program_name_chars = 31;
}

void private_log_path(const char* stem, int rank, char (&path)[log_path_bytes]) {
  // The process's own name: argv may be null by the time the library starts.
  char name[program_name_chars + 1] = {};
  std::strncpy(name, program_invocation_short_name, program_name_chars);
  std::snprintf(path, sizeof path, "/tmp/%s.%s.%06u.%04d", stem, name, unsigned(getuid()), rank);
}

std::FILE* open_private_log(const char* path) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return nullptr;
  }
  std::FILE* log = fdopen(fd, "a");
  if (!log) close(fd);
  return log;
}

}  // namespace mpi
