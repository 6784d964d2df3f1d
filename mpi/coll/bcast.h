// The broadcast: the split tree (blocking and scheduled), the pipelined hypercube broadcast for
// long messages, and the choice between them.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"

namespace mpi::coll {

void bcast_tree(Immediate& x, ccl_call_t& c);
void bcast_tree(Scheduled& x, ccl_call_t& c);
int bcast_tree_b(ccl_call_t& c);
int bcast_tree_nb(ccl_call_t& c, ccl_sched_t& s);

// Segments over a hypercube of the largest power of two not above n; tasks outside pair with a
// twin inside. Blocking only.
int bcast_alltoall_b(ccl_call_t& c);
// The number of segments the pipelined broadcast cuts B bytes into.
int bcast_segments(int n, int log2n, std::int64_t bytes);

enum class BcastAlg { tree, pipeline };
struct BcastChoice {
  BcastAlg alg;
  double tree, pipeline;
};
// `blocking` false: the nonblocking driver, which has no pipelined form.
BcastChoice choose_bcast(int log2n, int nnodes, std::int64_t bytes, bool blocking);

}  // namespace mpi::coll

namespace mpi::coll {

struct CommView;

// The drivers: `shadow` is the blocking call's debug request (develop level 2 and above) or
// null; `err` the error word for the cross-task check (0 from the entry points).
int _mpi_bcast(void* buf, int count, int datatype, int root, int comm, ccl_sched_t* shadow,
               std::uint32_t err);
int _mpi_ibcast(void* buf, int count, int datatype, int root, int comm, ccl_sched_t& s,
                std::uint32_t err, ccl_call_t& d);
int check_bcast_parms(int blocking, ccl_check_t& check, void* buf, int count, int datatype,
                      int root, const CommView& v);

}  // namespace mpi::coll
