// Allocation that never fails: exhausted memory stops the whole job with message 113, so callers
// need no path for it.
#pragma once

#include <cstddef>

namespace mpi {

// malloc(bytes), or a 4-byte block for 0 bytes.
void* _mem_alloc(std::size_t bytes);

// Stops the job: memory is exhausted.
[[noreturn]] void out_of_memory();

// The smallest k with 2^k >= n; 0 for n <= 1.
constexpr int _log2(long long n) {
  int k = 0;
  while ((1LL << k) < n) ++k;
  return k;
}
static_assert(_log2(1) == 0 && _log2(2) == 1 && _log2(3) == 2 && _log2(4) == 2 && _log2(5) == 3);

}  // namespace mpi
