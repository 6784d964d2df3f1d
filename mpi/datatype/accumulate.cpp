#include "mpi/datatype/accumulate.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "mpi/coll/reduction.h"
#include "mpi/core/type_record.h"

namespace mpi {

namespace {

// Bytes of one element as accumulate data carry it. MPI_SHORT_INT keeps its in-memory layout.
std::int32_t _mpi_accum_typesizes[dt::count];

// Pairs whose data size is below their extent: their kernels step by the extent, so each element
// goes to the kernel alone. The largest, MPI_LONG_DOUBLE_INT, takes 32 bytes in memory.
constexpr std::size_t padded_pair_bytes = 32;
bool padded_pair(int type) {
  return type == dt::double_int || type == dt::long_int || type == dt::long_double_int;
}

}  // namespace

void fill_accumulate_sizes() {
  for (int t = 0; t < dt::count; ++t) _mpi_accum_typesizes[t] = std::int32_t(type_of(t).size);
  _mpi_accum_typesizes[dt::short_int] = std::int32_t(type_of(dt::short_int).extent);
}

std::int64_t _mpi_do_accum(void* in, void* inout, std::int64_t bytes, int type, int op) {
  const std::int64_t s = _mpi_accum_typesizes[type];
  const std::int64_t whole = std::min<std::int64_t>(bytes / s, std::numeric_limits<int>::max());
  const coll::Kernel kernel = coll::kernel_for(op, type);
  if (!padded_pair(type)) {
    const int n = int(whole);
    kernel(in, inout, &n);
    return whole * s;
  }
  // The kernels step and store whole in-memory pairs, padding included: each element goes through
  // an aligned pair of its own, and only its data bytes come back.
  for (std::int64_t k = 0; k < whole; ++k) {
    alignas(padded_pair_bytes) std::byte a[padded_pair_bytes], b[padded_pair_bytes];
    std::byte* target = static_cast<std::byte*>(inout) + k * s;
    std::memcpy(a, static_cast<const std::byte*>(in) + k * s, std::size_t(s));
    std::memcpy(b, target, std::size_t(s));
    const int one = 1;
    kernel(a, b, &one);
    std::memcpy(target, b, std::size_t(s));
  }
  return whole * s;
}

}  // namespace mpi
