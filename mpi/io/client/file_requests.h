// Nonblocking file requests and split collectives: a request of kind file whose descriptor names
// the access. The task's own agent runs it (command 11, or 12 for a split collective) and its
// reply completes the request; an access started when no agent thread is free is deferred, sent
// by a later test or run inside the wait. Global lock held throughout.
#pragma once

#include <cstdint>

#include "mpi.h"
#include "mpi/io/agent/disk_loop.h"

namespace mpi {

// Starts a nonblocking access; *request is the new request.
int _mpi_irdwr(int fh, std::int64_t offset, void* buf, int count, int datatype, int* request,
               Direction direction);

// Starts a split collective (every member calls): handed to the agents when every member has
// room, else run here at once with its status kept for the end.
int _mpi_irdwr_all(int fh, std::int64_t offset, void* buf, int count, int datatype,
                   Direction direction);

// Completes the pending split collective of the file.
int _rdwr_wait(int* request, MPI_Status* status);

}  // namespace mpi
