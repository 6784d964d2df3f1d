// What the request table needs of the rooms that own request kinds above point-to-point: the
// collective schedule of a nonblocking collective and the completion of collective and file
// requests. Those rooms fill this table when the library loads; an empty entry means the kind
// cannot occur.
#pragma once

#include "mpi.h"

namespace mpi {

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

}  // namespace mpi
