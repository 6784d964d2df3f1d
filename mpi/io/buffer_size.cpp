#include "mpi/io/buffer_size.h"

#include <algorithm>

namespace mpi {

std::int64_t clamp_buffer_request(std::int64_t requested) {
  return std::clamp(requested, -max_buffer_size, max_buffer_size);
}

std::int32_t effective_buffer_size(std::int64_t requested, std::int64_t block) {
  if (block <= 0) block = 1;
  // The largest whole number of blocks the table covers; one block when a block is larger.
  const std::int64_t ceiling = block <= max_buffer_size ? max_buffer_size / block * block : block;
  std::int64_t bytes;
  if (requested < 0) {
    const std::int64_t blocks = std::min(-clamp_buffer_request(requested), ceiling / block);
    bytes = blocks * block;
  } else if (requested == 0) {
    bytes = block;
  } else {
    const std::int64_t wanted = std::min(requested, ceiling);
    bytes = (wanted + block - 1) / block * block;
  }
  return std::int32_t(std::clamp(bytes, block, ceiling));
}

}  // namespace mpi
