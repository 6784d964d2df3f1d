// The conversion functions of the representations "internal" and "external32": they move
// elements between memory laid out by a datatype and a packed file buffer in the representation's
// element sizes. Counts and positions are basic elements of the datatype's type map. Bytes keep
// the host's order; only the listed element kinds change form, all others are copied. Each
// returns 0, or `unrepresentable` at the first element the file form cannot hold (the elements
// before it are converted). They read datatype records: global lock held.
#pragma once

#include <cstdint>

namespace mpi {

inline constexpr int unrepresentable = 999;

int _mpi_internal_write_fn(void* userbuf, int datatype, int count, void* filebuf,
                           std::int64_t position, void* extra_state);
int _mpi_internal_read_fn(void* userbuf, int datatype, int count, void* filebuf,
                          std::int64_t position, void* extra_state);
int _mpi_external32_write_fn(void* userbuf, int datatype, int count, void* filebuf,
                             std::int64_t position, void* extra_state);
int _mpi_external32_read_fn(void* userbuf, int datatype, int count, void* filebuf,
                            std::int64_t position, void* extra_state);

// A 16-byte double-double (high double, then low double) to an IEEE quad stored as four 32-bit
// words, most significant first; and back (`unrepresentable` when the exponent is too large).
int _mpi_orvek_extended_2_ieee_extended(const void* double_double, void* quad);
int _mpi_ieee_extended_2_orvek_extended(const void* quad, void* double_double);

// The size an element kind takes in the file under each representation.
std::int64_t internal_file_size(int element);
std::int64_t external32_file_size(int element);

}  // namespace mpi
