// The disk loop: one positioned read or write per access-list entry, on a descriptor that other
// callback threads of this task may use too. Responders, preallocation and large-block mode all
// move their bytes through it. It never holds the global lock; each seek and its transfer hold
// the caller's descriptor mutex, so the descriptor's file offset is not disturbed between them.
//
// A write is repeated until the entry is written or the system refuses it, and a read until it
// returns 0: a write that did not reach the file is never counted as done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "mpi/core/error_table.h"
#include "mpi/io/iolist.h"

namespace mpi {

enum class Direction : std::uint32_t { read = 0, write = 1 };

// No errno to report.
inline constexpr std::uint32_t no_errno = std::uint32_t(ERR_NO_VALUE);

struct DiskOutcome {
  std::int64_t bytes = 0;    // transferred
  Err error = Err::success;  // lseek_failed, read_failed or write_failed
  std::uint32_t saved_errno = no_errno;
  bool truncated = false;         // a read met the end of the file
  std::int64_t truncated_at = 0;  // file offset at which the data stopped
};

struct DiskLoopOptions {
  // A read that meets the end of the file ends the loop (the collective cycle), rather than
  // going on with the next entry (the independent command, whose entries may lie anywhere).
  bool stop_at_end = false;
};

// Moves the entries of `list` between the file and `buffer`, packed in list order. Stops at the
// first failure; the bytes before it are counted.
DiskOutcome disk_loop(int fd, const iolist& list, std::byte* buffer, Direction direction,
                      std::mutex& descriptor_mutex, DiskLoopOptions options = {});

// One entry: at `offset`, `len` bytes. Reads return how far they got before the end of the file.
DiskOutcome disk_transfer(int fd, std::int64_t offset, std::byte* data, std::int64_t len,
                          Direction direction, std::mutex& descriptor_mutex);

// The code a client reports for a failure that came back with `saved_errno`: a full file system
// and the file-size limit have codes of their own, reported without a value.
Err map_io_errno(Err error, std::uint32_t saved_errno);

}  // namespace mpi
