// The size of a file's data buffers: what one responder stages per command, and the stripe unit
// B of the responder blocks. A request counts bytes, or file-system blocks when negative; the
// result is a whole number of blocks, at least one, and never above `max_buffer_size`, the size
// the agents' buffer table covers.
#pragma once

#include <cstdint>

namespace mpi {

inline constexpr std::int64_t max_buffer_size = 134217728;

// A request of MP_IO_BUFFER_SIZE or a hint, before the file system is known: a larger request
// asks for the largest size.
std::int64_t clamp_buffer_request(std::int64_t requested);

// The buffer of a file whose file system prefers `block`-byte blocks: -m asks for m blocks, a
// byte count is rounded up to whole blocks, 0 is one block.
std::int32_t effective_buffer_size(std::int64_t requested, std::int64_t block);

}  // namespace mpi
