// The gather family: the linear gather and the split-tree gather, blocking and scheduled.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"

namespace mpi::coll {

// Every task but the root sends its block; the root places its own and receives the others.
void gather_serial(Immediate& x, ccl_call_t& c);
void gather_serial(Scheduled& x, ccl_call_t& c);
int gather_serial_b(ccl_call_t& c);
int gather_serial_nb(ccl_call_t& c, ccl_sched_t& s);

}  // namespace mpi::coll
