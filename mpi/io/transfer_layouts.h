// Transport layouts of access lists: the data of one responder's share of a pass, gathered from
// or scattered into the caller's memory (an iovec) or a cycle buffer (an iolist), in list order.
// The caller frees a layout as soon as its transfer is posted.
#pragma once

#include <cstdint>

#include "mpi/io/iolist.h"
#include "tavo/tavo.h"

namespace mpi {

// Relative to the first entry's address; post the transfer at that address with count 1.
int _iovec_2_tavotype(const iovec& v, tavo::tavo_type_t* out);

// Relative to `base`; with `limited`, cut at relative offset `limit` (the first entry is always
// kept, so the caller passes a limit past its start, or skips an empty result: see has_data).
int _iolist_2_tavotype(const iolist& l, tavo::tavo_type_t* out, std::uint64_t base, bool limited,
                       std::int64_t limit);

// The bytes of `l` that lie below relative offset `limit` from `base`.
std::int64_t bytes_below(const iolist& l, std::uint64_t base, std::int64_t limit);

}  // namespace mpi
