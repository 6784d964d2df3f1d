// The scatterv and gatherv linear algorithms, blocking and scheduled, and their intercommunicator
// exchanges.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"

namespace mpi::coll {

void scatterv_serial(Immediate& x, ccl_call_t& c);
void scatterv_serial(Scheduled& x, ccl_call_t& c);
int scatterv_serial_b(ccl_call_t& c);
int scatterv_serial_nb(ccl_call_t& c, ccl_sched_t& s);
int scatterv_inter_b(ccl_call_t& c);

int gatherv_serial_b(ccl_call_t& c);
int gatherv_serial_nb(ccl_call_t& c, ccl_sched_t& s);
int gatherv_inter_b(ccl_call_t& c);

}  // namespace mpi::coll
