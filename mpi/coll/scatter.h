// The scatter: the linear scatter, the split-tree scatter, the intercommunicator scatter and the
// choice between the first two.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"

namespace mpi::coll {

int scatter_serial_b(ccl_call_t& c);
int scatter_serial_nb(ccl_call_t& c, ccl_sched_t& s);
int scatter_tree_b(ccl_call_t& c);
int scatter_tree_nb(ccl_call_t& c, ccl_sched_t& s);
int scatter_inter_b(ccl_call_t& c);

enum class ScatterAlg { serial, tree };
struct ScatterChoice {
  ScatterAlg alg;
  double serial, tree;
};
ScatterChoice choose_scatter(int n, int log2n, int nnodes, std::int64_t bytes);

}  // namespace mpi::coll
