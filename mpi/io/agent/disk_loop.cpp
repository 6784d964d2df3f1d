/*
 * Moves the bytes of an access list between a descriptor and a memory buffer with lseek, read and
 * write. disk_loop walks the list and hands each entry to disk_transfer, which locks the
 * descriptor for that entry alone, and adds the outcomes into one. map_io_errno turns the errno
 * kept in a failed outcome into the code to report.
 */
#include "mpi/io/agent/disk_loop.h"

#include <unistd.h>

#include <cerrno>

#include "mpi/io/agent/io_log.h"

namespace mpi {

namespace {

// A write that reports no progress and no error cannot be retried into success.
constexpr std::uint32_t stalled_write_errno = ENOSPC;

}  // namespace

// The mutex is held from the seek to the last retry, because each read or write continues at the
// file offset the previous one left: after 600 of 1000 bytes the next call asks for 400 without a
// new seek. A length of 0 still seeks but transfers nothing.
DiskOutcome disk_transfer(int fd, std::int64_t offset, std::byte* data, std::int64_t len,
                          Direction direction, std::mutex& descriptor_mutex) {
  DiskOutcome out;
  std::lock_guard hold(descriptor_mutex);
  const char* call = direction == Direction::write ? "WRITE" : "READ";
  if (::lseek(fd, offset, SEEK_SET) < 0) {
    out.error = Err::lseek_failed;
    out.saved_errno = std::uint32_t(errno);
    log_transfer("LSEEK", fd, offset, offset, true, errno);
    return out;
  }
  log_transfer("LSEEK", fd, offset, offset, false, 0);
  while (out.bytes < len) {
    const std::size_t want = std::size_t(len - out.bytes);
    const ssize_t n = direction == Direction::write ? ::write(fd, data + out.bytes, want)
                                                    : ::read(fd, data + out.bytes, want);
    if (n < 0) {
      // An interrupted call moved no bytes, so out.bytes still holds and the same request is
      // repeated.
      if (errno == EINTR) continue;
      log_transfer(call, fd, offset, std::int64_t(want), true, errno);
      out.error = direction == Direction::write ? Err::write_failed : Err::read_failed;
      out.saved_errno = std::uint32_t(errno);
      return out;
    }
    if (n == 0) {
      if (direction == Direction::write) {
        out.error = Err::write_failed;
        out.saved_errno = stalled_write_errno;
      } else {
        log_transfer(call, fd, offset, 0, false, 0);
        out.truncated = true;
        // With offset 4096 and 600 bytes read before the 0, this gives 4696.
        out.truncated_at = offset + out.bytes;
      }
      return out;
    }
    log_transfer(call, fd, offset, n, false, 0);
    out.bytes += n;
  }
  return out;
}

DiskOutcome disk_loop(int fd, const iolist& list, std::byte* buffer, Direction direction,
                      std::mutex& descriptor_mutex, DiskLoopOptions options) {
  DiskOutcome total;
  std::int64_t position = 0;
  for (std::int64_t i = 0; i < list.cnt; ++i) {
    const iolist_entry& e = list.entries()[i];
    const DiskOutcome one =
        disk_transfer(fd, e.offset, buffer + position, e.len, direction, descriptor_mutex);
    total.bytes += one.bytes;
    position += one.bytes;
    if (one.error != Err::success) {
      total.error = one.error;
      total.saved_errno = one.saved_errno;
      return total;
    }
    // Only the first short entry sets truncated_at; when the loop goes on, later ones leave it
    // unchanged.
    if (one.truncated && !total.truncated) {
      total.truncated = true;
      total.truncated_at = one.truncated_at;
      if (options.stop_at_end) return total;
    }
  }
  return total;
}

// The errno outranks the kind of call that failed, so a stalled write, saved as ENOSPC, becomes
// no_space. Success is tested first, so a leftover errno cannot turn it into a failure.
Err map_io_errno(Err error, std::uint32_t saved_errno) {
  if (error == Err::success) return error;
  if (saved_errno == EFBIG) return Err::file_too_large;
  if (saved_errno == ENOSPC) return Err::no_space;
  return error;
}

}  // namespace mpi
