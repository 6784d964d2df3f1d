// File hints: what each member finds in its info, the agreement that keeps only hints every
// member gave with one value, and their effect on the file (permissions, buffer size, large-block
// and sparse modes). Collective over the file's communicator; global lock held.
#pragma once

#include <cstdint>

namespace mpi {

// The hints, in agreement order, with their mask bits.
enum class Hint : int { file_perm = 0, buffer_size = 1, largeblock = 2, sparse = 3 };
inline constexpr int hint_count = 4;
inline constexpr std::int32_t all_hints = 0xf;
inline constexpr std::int32_t hint_bit(Hint h) { return 1 << int(h); }

// A member's hints: a clear mask bit means given, with its value.
struct Hints {
  std::int32_t mask = all_hints;
  std::int32_t value[hint_count] = {};
  bool given(Hint h) const { return (mask & hint_bit(h)) == 0; }
};

// Where the hints come from decides which are taken.
enum class HintCall { open, set_info };

// The hints of `info` (MPI_INFO_NULL gives none). `amode` and `flags` are the file's.
Hints collect_hints(int info, HintCall call, std::uint32_t amode, std::uint8_t flags);

// After the masks were combined: drops the hints whose values differ between members. Returns 0,
// or 151 when MPI_Finalize ran meanwhile (as do the two below).
int agree_on_values(int comm, Hints* hints);

// Applies agreed hints of set_info or set_view to an open file, the buffer-size change included.
int apply_hints(int fh, const Hints& hints);

// The agents' data buffers of an open file become `size` bytes (rounded to whole blocks).
int change_buffer_size(int fh, std::int32_t size);

// The internal byte type of the file's buffer size, remade.
void remake_buffer_type(int fh);

}  // namespace mpi
