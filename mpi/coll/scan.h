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
