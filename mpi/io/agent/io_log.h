// The I/O logs: with MP_IO_ERRLOG every failing file-system call of an agent writes one line, and
// with MP_S_IO_TRACING every seek, read and write at or beyond MP_S_IO_TRACINGOFFSET writes one.
// The stream is the private log that start-up opened; each line is flushed at once.
#pragma once

#include <cstdint>

namespace mpi {

// A failed call that the error log records ("OPEN", "FSTAT", "FSYNC", ...).
void log_failure(const char* call, int fd, int saved_errno);

// A seek, read or write of the disk loops at file offset `offset`: `value` is the offset for a
// seek and the bytes returned (or asked, on failure) for a transfer.
void log_transfer(const char* call, int fd, std::int64_t offset, std::int64_t value, bool failed,
                  int saved_errno);

// A successful open.
void log_open(const char* name, int fd);

}  // namespace mpi
