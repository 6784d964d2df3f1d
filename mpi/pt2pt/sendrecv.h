// The send-receive cores, for the API calls and for the communicator and file rooms.
#pragma once

#include <cstdint>

#include "mpi.h"

namespace mpi {

// The send count is 64-bit: the replacing exchange sends a packed copy past 2 GiB as one count of
// MPI_PACKED.
int _mpi_sendrecv(const void* sbuf, std::int64_t scount, int stype, int dest, int stag, void* rbuf,
                  int rcount, int rtype, int source, int rtag, int comm, MPI_Status* status);
int _mpi_sendrecv_replace(void* buf, int count, int datatype, int dest, int stag, int source,
                          int rtag, int comm, MPI_Status* status);

}  // namespace mpi
