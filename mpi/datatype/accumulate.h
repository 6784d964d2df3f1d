// The accumulate callback: the transport applies one-sided accumulates at the target by calling
// it with the incoming bytes, the target memory, the element type and the operation. It runs in
// whichever thread drives the transport, without the global lock, and reads only tables that are
// fixed after start-up.
#pragma once

#include <cstdint>

namespace mpi {

// A reduction kernel: inout[i] = in[i] op inout[i] for i below *len.
using reduction_kernel_t = void (*)(void* in, void* inout, int* len, int* datatype);

// The kernels, operation x 51 + datatype; the collectives fill the table, start-up points here.
extern const reduction_kernel_t* accumulate_kernels;

// Fills the element-size table from the predefined types; run once the types exist.
void fill_accumulate_sizes();

// Combines the whole elements among `bytes` incoming bytes; returns the bytes consumed.
std::int64_t _mpi_do_accum(void* in, void* inout, std::int64_t bytes, int type, int op);

}  // namespace mpi
