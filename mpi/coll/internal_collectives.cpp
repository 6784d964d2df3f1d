// The collectives that communicator construction runs for its agreements, on MPI_INT data and
// without a request. Each is the full driver, entered and left holding the global lock.
#include "mpi/coll/allgather.h"
#include "mpi/coll/allreduce.h"
#include "mpi/coll/bcast.h"
#include "mpi/coll/reduce.h"
#include "mpi/comm/services.h"

namespace mpi {

namespace {

constexpr int int_type = 8;  // MPI_INT
constexpr int band = static_cast<int>(coll::Op::band);

void* writable(const std::int32_t* p) { return const_cast<std::int32_t*>(p); }

}  // namespace

int allreduce_band_ints(const std::int32_t* in, std::int32_t* out, int count, int comm) {
  return coll::_mpi_allreduce(writable(in), out, count, int_type, band, comm, nullptr, 0);
}

int reduce_band_ints(const std::int32_t* in, std::int32_t* out, int count, int root, int comm) {
  return coll::_mpi_reduce(writable(in), out, count, int_type, band, root, comm, nullptr, 0);
}

int bcast_ints(std::int32_t* buf, int count, int root, int comm) {
  return coll::_mpi_bcast(buf, count, int_type, root, comm, nullptr, 0);
}

int allgather_ints(const std::int32_t* mine, int count, std::int32_t* all, int comm) {
  return coll::_mpi_allgather(writable(mine), count, int_type, all, count, int_type, comm, nullptr,
                              0);
}

}  // namespace mpi
