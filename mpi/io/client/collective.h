// The collective read/write engine: all members move their data in common cycles, one stripe of
// the file per cycle, each responder handling one block of it with one buffer. Cycles are
// pipelined: a cycle's data and replies are collected during the next. Between cycles the members
// agree on where the next stripe starts, how much remains and whether anybody failed.
#pragma once

#include <cstdint>

#include "mpi/io/client/independent.h"

namespace mpi {

// Element-wise maximum or minimum of n values over the file's members: an allreduce over the
// file's communicator (or its second one for split collectives).
struct Agreement {
  void* context;
  void (*max)(void* context, std::int64_t* values, int n);
  void (*min)(void* context, std::int64_t* values, int n);
};

// Every member calls it with the same direction. Not reported: the callers report.
AccessResult _mpi_rdwr_all_2(int fh, std::int64_t offset, void* buf, int count, int datatype,
                             Direction direction, const Agreement& agree);

}  // namespace mpi
