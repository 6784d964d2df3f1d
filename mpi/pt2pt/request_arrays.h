// Completion of arrays of requests, for the API calls and for the collectives' own point-to-point
// requests.
#pragma once

#include <cstdint>

#include "mpi.h"

namespace mpi {

int _mpi_waitall(int count, int* requests, MPI_Status* statuses);

// Waits for point-to-point requests that all hold transport handles, in one transport wait; makes
// no status. `total`, when given, receives the bytes of all of them. 0 or 151.
int _wait_all(int n, int* requests, std::int64_t* total);

}  // namespace mpi
