// The barrier: a dissemination barrier of empty messages, with a two-level form that follows the
// node layout; blocking and scheduled.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"

namespace mpi::coll {

int barrier_shft_b(ccl_call_t& c);
int barrier_shft_nb(ccl_call_t& c, ccl_sched_t& s);

// Whether the two-level form runs for this node layout.
bool two_level_barrier(const ccl_call_t& c);

}  // namespace mpi::coll
