// The agent's data buffers. Each read or write command borrows one buffer of its file's buffer
// size and gives it back; up to four returned buffers are kept for the next commands, preferring
// sizes that open files use and retiring sizes that have not come back for ten returns. Open
// files count as users of their size's row (one row per MiB); a row that loses its last user
// frees its pooled buffers at once. Guarded by the global lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpi {

struct buffer_slot {
  std::byte* data = nullptr;
  std::int32_t size = 0;  // 0: empty
};

inline constexpr int buffer_pool_size = 4;
inline constexpr int buffer_pool_rows = 128;
inline constexpr std::int32_t buffer_retire_age = 10;

// Lends the pooled buffer of at least `size` bytes with the smallest excess, or a new one.
void _assign_buffer(std::int32_t size, buffer_slot* slot);

// Takes a buffer back for a file of buffer size `size`; the caller's slot is cleared.
void _return_buffer(std::int32_t size, buffer_slot* slot);

// One more (+1) or one fewer (-1) open file with buffers of `size` bytes.
void count_buffer_user(std::int32_t size, int delta);

// Frees every pooled buffer and forgets the users: finalize.
void empty_buffer_pool();

// For tests: the sizes now pooled, in slot order (0 for an empty slot).
void pooled_sizes(std::int32_t out[buffer_pool_size]);

}  // namespace mpi
