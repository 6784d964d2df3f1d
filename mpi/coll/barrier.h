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

namespace mpi::coll {

int _mpi_barrier(int comm, ccl_sched_t* shadow, std::uint32_t err);
int _mpi_ibarrier(int comm, ccl_sched_t& s, std::uint32_t err, ccl_call_t& d);

}  // namespace mpi::coll
