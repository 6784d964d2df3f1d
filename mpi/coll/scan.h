// The prefix reductions: the inclusive scan by doubling distances or by a pipeline of segments
// down the ranks, and the exclusive scan by recursive doubling. Operands always combine in rank
// order, so non-commutative operators get the rank-ordered prefix.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"

namespace mpi::coll {

int scan_tree_b(ccl_call_t& c);
int scan_tree_nb(ccl_call_t& c, ccl_sched_t& s);
int scan_pipe_b(ccl_call_t& c);
int scan_pipe_nb(ccl_call_t& c, ccl_sched_t& s);
int exscan_tree_b(ccl_call_t& c);
int exscan_tree_nb(ccl_call_t& c, ccl_sched_t& s);

// Elements per segment of the pipelined scan.
int scan_segment(const ccl_call_t& c);

enum class ScanAlg { tree, pipe };
struct ScanChoice {
  ScanAlg alg;
  double tree, pipe;
};
ScanChoice choose_scan(int n, int log2n, int max_tpn, int nnodes, std::int64_t bytes);
// The exclusive scan's one estimate, printed twice.
double exscan_estimate(int log2n, int nnodes, std::int64_t bytes);

}  // namespace mpi::coll

namespace mpi::coll {

struct CommView;

int _mpi_scan(void* sendbuf, void* recvbuf, int count, int datatype, int op, int comm,
              ccl_sched_t* shadow, std::uint32_t err);
int _mpi_iscan(void* sendbuf, void* recvbuf, int count, int datatype, int op, int comm,
               ccl_sched_t& s, std::uint32_t err, ccl_call_t& d);
int _mpi_exscan(void* sendbuf, void* recvbuf, int count, int datatype, int op, int comm,
                ccl_sched_t* shadow, std::uint32_t err);
// Complete, but no entry point calls it: there is no nonblocking exclusive scan.
int _mpi_iexscan(void* sendbuf, void* recvbuf, int count, int datatype, int op, int comm,
                 ccl_sched_t& s, std::uint32_t err, ccl_call_t& d);
int check_scan_parms(int blocking, ccl_check_t& check, void* sendbuf, void* recvbuf, int count,
                     int datatype, int op, const CommView& v, bool exclusive);

}  // namespace mpi::coll
