// The allreduce: recursive doubling or reduce-then-broadcast (the tree), reduce-scatter followed
// by a ring allgather, the intercommunicator allreduce, and the choice.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"

namespace mpi::coll {

void allreduce_tree(Immediate& x, ccl_call_t& c);
void allreduce_tree(Scheduled& x, ccl_call_t& c);
int allreduce_tree_b(ccl_call_t& c);
int allreduce_tree_nb(ccl_call_t& c, ccl_sched_t& s);
int allreduce_alltoall_b(ccl_call_t& c);
int allreduce_alltoall_nb(ccl_call_t& c, ccl_sched_t& s);
int allreduce_inter_b(ccl_call_t& c);

enum class AllreduceAlg { tree, alltoall };
// Both estimates are returned with the choice so that the caller can print them.
struct AllreduceChoice {
  AllreduceAlg alg;
  double tree, alltoall;
};
AllreduceChoice choose_allreduce(int n, int log2n, int max_tpn, int nnodes, std::int64_t bytes);

}  // namespace mpi::coll

namespace mpi::coll {

struct CommView;

// shadow may be null, in which case nothing is recorded. The return value is 0 or an error code.
int _mpi_allreduce(void* sendbuf, void* recvbuf, int count, int datatype, int op, int comm,
                   ccl_sched_t* shadow, std::uint32_t err);
// The schedule s is both the header that the call is recorded in and the target that the exchange
// is built into.
int _mpi_iallreduce(void* sendbuf, void* recvbuf, int count, int datatype, int op, int comm,
                    ccl_sched_t& s, std::uint32_t err, ccl_call_t& d);
// A blocking value of 0 also makes an in-place send buffer an error when count is not 0.
int check_allreduce_parms(int blocking, ccl_check_t& check, void* sendbuf, void* recvbuf, int count,
                          int datatype, int op, const CommView& v);

}  // namespace mpi::coll
