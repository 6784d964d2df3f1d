// The reduce-scatter: a reduce to rank 0 followed by a linear scatterv, or a pairwise exchange of
// parts reduced by their owners; and the intercommunicator form.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"

namespace mpi::coll {

int reduce_scatter_tree_b(ccl_call_t& c);
int reduce_scatter_tree_nb(ccl_call_t& c, ccl_sched_t& s);
int reduce_scatter_alltoall_b(ccl_call_t& c);
int reduce_scatter_alltoall_nb(ccl_call_t& c, ccl_sched_t& s);
int reduce_scatter_inter_b(ccl_call_t& c);

enum class ReduceScatterAlg { tree, alltoall };
struct ReduceScatterChoice {
  ReduceScatterAlg alg;
  double tree, alltoall;
};
ReduceScatterChoice choose_reduce_scatter(int n, int log2n, int nnodes, std::int64_t bytes);

}  // namespace mpi::coll

namespace mpi::coll {

struct CommView;

int _mpi_reduce_scatter(void* sendbuf, void* recvbuf, const int* recvcounts, int datatype, int op,
                        int comm, ccl_sched_t* shadow, std::uint32_t err);
int _mpi_ireduce_scatter(void* sendbuf, void* recvbuf, const int* recvcounts, int datatype, int op,
                         int comm, ccl_sched_t& s, std::uint32_t err, ccl_call_t& d);
int check_reduce_scatter_parms(int blocking, ccl_check_t& check, void* sendbuf, void* recvbuf,
                               const int* recvcounts, int datatype, int op, const CommView& v);

}  // namespace mpi::coll
