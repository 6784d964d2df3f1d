// The independent read/write engine: an access is split among the responders pass by pass, each
// pass handing every responder at most one buffer, and the replies' byte counts add up to the
// status. In large-block mode the task moves its own bytes through its agent's descriptor. Global
// lock held on entry; released around every blocking transfer and the task's own disk work.
#pragma once

#include <cstdint>

#include "mpi/core/error_table.h"
#include "mpi/io/agent/disk_loop.h"

namespace mpi {

struct AccessResult {
  Err code = Err::success;
  std::uint32_t saved_errno = no_errno;
  std::int64_t bytes = 0;
};

// Offset in etypes of the view. Not reported: the callers report.
AccessResult _mpi_rdwr_2(int fh, std::int64_t offset, void* buf, int count, int datatype,
                         Direction direction);

// The memory-type clone kept with the file: the type that stands for `datatype` in the file
// under its view, with one reference held for the caller's access.
int converted_memory_type(int fh, int datatype);

// A converting engine's call of the file's representation: n elements of `datatype` at `buf`,
// from element `done` on, into or out of `file_buffer`. The application's functions run without
// the global lock; the library's own read datatype records and keep it. Returns the function's
// result.
int convert_elements(int fh, Direction direction, void* buf, int datatype, std::int64_t n,
                     void* file_buffer, std::int64_t done);

// The converting engine: one conversion buffer at a time, converted with the representation's
// functions and moved as the plain engine moves a contiguous buffer.
AccessResult _mpi_rdwr_2_conv(int fh, std::int64_t offset, void* buf, int count, int datatype,
                              Direction direction);

}  // namespace mpi
