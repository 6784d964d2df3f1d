// What the request table needs of the rooms that own request kinds above point-to-point: the
// collective schedule of a nonblocking collective and the completion of collective and file
// requests. Those rooms fill this table when the library loads; an empty entry means the kind
// cannot occur.
#pragma once

#include <pthread.h>

#include "mpi.h"

namespace mpi {

// The first words of every collective schedule: what request completion reads and writes. The
// schedule itself belongs to the collectives, whose engine sets `done` under `_mpi_ccl_mutex`.
struct sched_header_t {
  int done;       // nonzero once the schedule has finished; cleared to re-arm a persistent one
  int request;    // whose communicator receives the report of the consistency check
  int error;      // the collective's MPI error code
  int or_flags;   // nonzero when the participants disagreed
};

struct RequestHooks {
  void* (*make_schedule)();  // the schedule block of a new collective request
  void (*release_schedule)(int request);
  // File requests.
  int (*file_wait)(int* request, MPI_Status* status);
  int (*file_test)(int* request, int* flag, MPI_Status* status);
  int (*file_transparent_test)(int* request, int* flag);
  int (*file_get_status)(int* request, int* flag, MPI_Status* status);
  int (*file_free)(int* request);
};
extern RequestHooks request_hooks;

// The collective engine signals the condition when a schedule finishes.
extern pthread_mutex_t _mpi_ccl_mutex;
extern pthread_cond_t _mpi_ccl_cond;

}  // namespace mpi
