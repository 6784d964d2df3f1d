// The few collectives over 32-bit integers with which the communicator room agrees on context
// ids, builds node layouts and exchanges task lists: the blocking drivers on MPI_INT data,
// without a debug shadow.
#include "mpi.h"
#include "mpi/coll/allgather.h"
#include "mpi/coll/allreduce.h"
#include "mpi/coll/bcast.h"
#include "mpi/coll/reduce.h"
#include "mpi/comm/services.h"

namespace mpi {

namespace {
constexpr std::uint32_t no_check = 0;
void* writable(const std::int32_t* p) { return const_cast<std::int32_t*>(p); }
}  // namespace

int allreduce_band_ints(const std::int32_t* in, std::int32_t* out, int count, int comm) {
  return coll::_mpi_allreduce(writable(in), out, count, MPI_INT, MPI_BAND, comm, nullptr,
                              no_check);
}

int reduce_band_ints(const std::int32_t* in, std::int32_t* out, int count, int root, int comm) {
  return coll::_mpi_reduce(writable(in), out, count, MPI_INT, MPI_BAND, root, comm, nullptr,
                           no_check);
}

int bcast_ints(std::int32_t* buf, int count, int root, int comm) {
  return coll::_mpi_bcast(buf, count, MPI_INT, root, comm, nullptr, no_check);
}

int allgather_ints(const std::int32_t* mine, int count, std::int32_t* all, int comm) {
  return coll::_mpi_allgather(writable(mine), count, MPI_INT, all, count, MPI_INT, comm, nullptr,
                              no_check);
}

}  // namespace mpi
