// The send-receive cores, for the API calls and for the communicator and file rooms.
#pragma once

#include "mpi.h"

namespace mpi {

int _mpi_sendrecv(const void* sbuf, int scount, int stype, int dest, int stag, void* rbuf,
                  int rcount, int rtype, int source, int rtag, int comm, MPI_Status* status);
int _mpi_sendrecv_replace(void* buf, int count, int datatype, int dest, int stag, int source,
                          int rtag, int comm, MPI_Status* status);

}  // namespace mpi
