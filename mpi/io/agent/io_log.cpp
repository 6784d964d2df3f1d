/*
 * Appends text lines to the stream that io_config() names, read afresh on each call, so a null
 * stream silently turns logging off. A transfer goes to the trace when tracing is on; otherwise a
 * failed one is handed on to the error log, which has its own switch.
 */
#include "mpi/io/agent/io_log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "mpi/io/io_config.h"

namespace mpi {

namespace {

constexpr std::size_t time_text = 32;  // ctime's 26 characters and room

// The time as ctime writes it, without its newline.
void now(char (&out)[time_text]) {
  const std::time_t t = std::time(nullptr);
  // An empty string on failure keeps the search below and the later %s on terminated text.
  if (::ctime_r(&t, out) == nullptr) out[0] = 0;
  if (char* nl = std::strchr(out, '\n')) *nl = 0;
}

std::FILE* stream() { return io_config().log_stream; }

}  // namespace

void log_failure(const char* call, int fd, int saved_errno) {
  if (!io_config().errlog || stream() == nullptr) return;
  char when[time_text];
  now(when);
  std::fprintf(stream(), "<error>\t%s\t%s\tfd #%d\terrno = %d\n", when, call, fd, saved_errno);
  std::fflush(stream());
}

void log_transfer(const char* call, int fd, std::int64_t offset, std::int64_t value, bool failed,
                  int saved_errno) {
  if (stream() == nullptr) return;
  if (!io_config().trace) {
    if (failed) log_failure(call, fd, saved_errno);
    return;
  }
  // With trace_offset 4096 a transfer at 4095 is skipped and one at 4096 is written.
  if (offset < io_config().trace_offset) return;
  char when[time_text];
  now(when);
  if (failed) {
    std::fprintf(stream(), "%s\t%s\tfd #%d\t(%lld)\terrno = %d\n", when, call, fd,
                 static_cast<long long>(value), saved_errno);
  } else {
    std::fprintf(stream(), "%s\t%s\tfd #%d\t(%lld)\n", when, call, fd,
                 static_cast<long long>(value));
  }
  std::fflush(stream());
}

void log_open(const char* name, int fd) {
  if (!io_config().errlog || stream() == nullptr) return;
  std::fprintf(stream(), "\n>>>>>> \"%s\" <----> fd #%d\n\n", name, fd);
  std::fflush(stream());
}

}  // namespace mpi
