// The datatype code's road to the transport's layout-program service: registering elementary and
// compiled programs, releasing them, and packing and unpacking through them. Every transport
// failure here is fatal. Called with the global lock held, except pack, unpack and release, which
// the collectives also call without it: those touch no record.
#pragma once

#include <cstdint>

#include "mpi/core/entry.h"
#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"
#include "mpi/core/type_record.h"
#include "tavo/tavo.h"

namespace mpi {

// The one program of every elementary type of `bytes` bytes: COPY {bytes, 0}, ITERATE.
tavo_type_t _make_elementary_tavo_type(int bytes);

// Compiles and registers the type's program unless it has one.
void _mpi_make_tavo_type(int type);

// An internal type that moves by a program described elsewhere (an origin's, for one-sided
// operations): only size and extent are known.
int _mpi_type_dgsp(const vorn::dgsp_descr_t* descr);

void _mpi_type_free(tavo_type_t* program);

void _mpi_pack(const void* inbuf, int count, tavo_type_t type, void* outbuf, std::int64_t outsize,
               std::int64_t* position);
void _mpi_unpack(const void* inbuf, std::int64_t insize, std::int64_t* position, void* outbuf,
                 int count, tavo_type_t type);

}  // namespace mpi
