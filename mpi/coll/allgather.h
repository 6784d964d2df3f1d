// The allgather family's exchanges: the ring (with its two-level form along the node layout) and
// the log-step (Bruck) exchange, blocking and scheduled.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"

namespace mpi::coll {

void allgather_pipe(Immediate& x, ccl_call_t& c);
void allgather_pipe(Scheduled& x, ccl_call_t& c);
int allgather_pipe_b(ccl_call_t& c);
int allgather_pipe_nb(ccl_call_t& c, ccl_sched_t& s);

}  // namespace mpi::coll
