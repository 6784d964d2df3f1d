// The collectives that communicator construction runs for its agreements, on MPI_INT data and
// without a request. Each is the full driver, entered and left holding the global lock.
#include "mpi/coll/allgather.h"
#include "mpi/coll/allreduce.h"
#include "mpi/coll/bcast.h"
#include "mpi/coll/reduce.h"
#include "mpi/comm/services.h"

#include <algorithm>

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

namespace mpi::coll {

// The cost model's job-wide maximum, over MPI_COMM_WORLD.
int allreduce_max_world(double* values, int n) {
  constexpr int double_type = 14;  // MPI_DOUBLE
  constexpr int max = static_cast<int>(Op::max);
  constexpr int most = 6;
  double local[most];
  std::copy(values, values + std::min(n, most), local);
  return _mpi_allreduce(local, values, std::min(n, most), double_type, max, world_comm, nullptr, 0);
}

}  // namespace mpi::coll
