// The one routine behind every file read and write: where the access starts (an explicit
// offset, the individual pointer, the shared pointer, rank order), how it runs (independent,
// collective, nonblocking, split) and its direction. It checks the arguments in a fixed order,
// agrees on errors when collective, moves the pointers and hands the access to an engine.
// Global lock held by the caller's entry frame.
#pragma once

#include <cstdint>

#include "mpi.h"
#include "mpi/core/entry.h"
#include "mpi/io/agent/disk_loop.h"

namespace mpi {

enum class Position { explicit_offset, individual, shared, ordered };
enum class Mode { independent, collective, nonblocking, split_begin };

struct Access {
  Position position;
  Mode mode;
  Direction direction;
};

int data_access(Entry& call, Access a, int fh, std::int64_t offset, const void* buf, int count,
                int datatype, MPI_Status* status, MPI_Request* request = nullptr);

// The end of the pending split collective, whichever form began it.
int split_end(Entry& call, Position position, Direction direction, int fh, MPI_Status* status);

// The engines as the entry points use them: the byte count goes into the status, a failure is
// reported on the file. `split` runs the collective agreement on the file's second communicator.
int _mpi_rdwr(int fh, std::int64_t offset, void* buf, int count, int datatype, MPI_Status* status,
              Direction direction);
int _mpi_rdwr_all(int fh, std::int64_t offset, void* buf, int count, int datatype,
                  MPI_Status* status, Direction direction, bool split);

// Runs an access without reporting: the code, and the byte count in `status` unless ignored.
int run_access(int fh, std::int64_t offset, void* buf, int count, int datatype, MPI_Status* status,
               Direction direction, bool collective, bool split, std::uint32_t* saved_errno);

// The status of an access that has moved nothing yet.
void preset_status(MPI_Status* status);

}  // namespace mpi
