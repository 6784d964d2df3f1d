#include "mpi/datatype/accumulate.h"

#include <algorithm>
#include <limits>

#include "mpi/core/type_record.h"

namespace mpi {

const reduction_kernel_t* accumulate_kernels = nullptr;

namespace {

// Bytes of one element as accumulate data carry it. MPI_SHORT_INT keeps its in-memory layout.
std::int32_t _mpi_accum_typesizes[dt::count];

// Pairs whose data size is below their extent: their kernels step by the extent, so each element
// goes to the kernel alone.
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
  const reduction_kernel_t kernel = accumulate_kernels[op * dt::count + type];
  if (!padded_pair(type)) {
    int n = int(whole);
    kernel(in, inout, &n, &type);
    return whole * s;
  }
  for (std::int64_t k = 0; k < whole; ++k) {
    int one = 1;
    kernel(static_cast<std::byte*>(in) + k * s, static_cast<std::byte*>(inout) + k * s, &one,
           &type);
  }
  return whole * s;
}

}  // namespace mpi
