// The accumulate callback: the transport applies one-sided accumulates at the target by calling
// it with the incoming bytes, the target memory, the element type and the operation. It runs in
// whichever thread drives the transport, without the global lock, and reads only tables that are
// fixed after start-up.
#pragma once

#include <cstdint>

namespace mpi {

// Fills the element-size table from the predefined types; run once the types exist.
void fill_accumulate_sizes();

// Combines the whole elements among `bytes` incoming bytes with the reduction kernel of the
// operation and type; returns the bytes consumed.
std::int64_t _mpi_do_accum(void* in, void* inout, std::int64_t bytes, int type, int op);

}  // namespace mpi
