// The frame around the routines of this room: their workers check and report their own
// arguments (at every develop level), so the frame adds only its refusal of calls before
// MPI_Init or after MPI_Finalize.
#pragma once

#include "mpi/core/entry.h"

namespace mpi {

template <class Work>
int framed(const char* routine, Work&& work) {
  Entry call{routine};
  if (Error e = call.require({})) return call.report(e);
  return work();
}

}  // namespace mpi
