// The reduce: the split-tree reduce, the reduce-scatter followed by a linear gather, the
// intercommunicator reduce, and the choice between the first two.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"

namespace mpi::coll {

void reduce_tree(Immediate& x, ccl_call_t& c);
void reduce_tree(Scheduled& x, ccl_call_t& c);
int reduce_tree_b(ccl_call_t& c);
int reduce_tree_nb(ccl_call_t& c, ccl_sched_t& s);

// Blocks of a multiple of 8 elements are exchanged pairwise and reduced by their owners, then
// gathered at the root; the tail of fewer than 8n elements goes through the tree.
int reduce_alltoall_b(ccl_call_t& c);
int reduce_alltoall_nb(ccl_call_t& c, ccl_sched_t& s);

int reduce_inter_b(ccl_call_t& c);

enum class ReduceAlg { tree, alltoall };
struct ReduceChoice {
  ReduceAlg alg;
  double tree, alltoall;
};
ReduceChoice choose_reduce(int n, int log2n, int max_tpn, int nnodes, std::int64_t bytes);

}  // namespace mpi::coll
