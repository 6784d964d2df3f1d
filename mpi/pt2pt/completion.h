// Completion of one request of any kind: point-to-point, nonblocking collective, file or
// generalized. The dispatchers here are what the wait and test calls, the array forms and the
// collective and file rooms use. Called with the global lock held.
#pragma once

#include "mpi.h"

namespace mpi {

// A valid request is active when it is persistent and started (two user references), or not
// persistent and still held.
bool active_request(int request);

// Completes and releases the request.
int _mpi_wait(int* request, MPI_Status* status);
// Completes the request when it is done. `active` says whether it was active.
int _mpi_test(int* request, int* flag, MPI_Status* status, int* active);
// Progress and a done indication only: nothing is released and no status is made.
int _mpi_transparent_test(int* request, int* flag);
// Completion information without release.
int _mpi_get_status(int* request, int* flag, MPI_Status* status, int* active);

// The communicator a request's call is traced on: its own, or MPI_COMM_WORLD for a generalized
// request, which has none and reports there.
int traced_comm(int request);

// A tracing tool's record of a call on one request that is not null: the request's kind and the
// context of `traced_comm`. Read before a completion may destroy the record.
void trace_request(int request);

// The test of a nonblocking collective's schedule.
int _ccl_test(int* request, int* flag, MPI_Status* status, int progress_only, int blocking);

}  // namespace mpi
