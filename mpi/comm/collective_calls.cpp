// The collectives that building communicators runs, over the collectives' own drivers: with no
// shadow request and a zero error word, as internal callers make them.
#include <mpi.h>

#include "mpi/coll/allgather.h"
#include "mpi/coll/allreduce.h"
#include "mpi/coll/bcast.h"
#include "mpi/coll/reduce.h"
#include "mpi/comm/services.h"

namespace mpi {

int allreduce_band_ints(const std::int32_t* in, std::int32_t* out, int count, int comm) {
  return coll::_mpi_allreduce(const_cast<std::int32_t*>(in), out, count, MPI_INT, MPI_BAND, comm,
                              nullptr, 0);
}

int reduce_band_ints(const std::int32_t* in, std::int32_t* out, int count, int root, int comm) {
  return coll::_mpi_reduce(const_cast<std::int32_t*>(in), out, count, MPI_INT, MPI_BAND, root, comm,
                           nullptr, 0);
}

int bcast_ints(std::int32_t* buf, int count, int root, int comm) {
  return coll::_mpi_bcast(buf, count, MPI_INT, root, comm, nullptr, 0);
}

int allgather_ints(const std::int32_t* mine, int count, std::int32_t* all, int comm) {
  return coll::_mpi_allgather(const_cast<std::int32_t*>(mine), count, MPI_INT, all, count, MPI_INT,
                              comm, nullptr, 0);
}

}  // namespace mpi
