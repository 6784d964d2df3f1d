// The reduce: the split-tree reduce, the reduce-scatter followed by a linear gather, the
// intercommunicator reduce, and the choice between the first two.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"

namespace mpi::coll {

void reduce_tree(Immediate& x, ccl_call_t& c);
void reduce_tree(Scheduled& x, ccl_call_t& c);
// The first half of a reduction over an intercommunicator: the local group's contributions meet
// in a temporary at local rank 0, which is returned there (null on the other tasks). Leaves the
// call rooted at local rank 0.
void* reduce_to_local_leader(Immediate& x, ccl_call_t& c);
int reduce_tree_b(ccl_call_t& c);
int reduce_tree_nb(ccl_call_t& c, ccl_sched_t& s);
// The alltoall forms of reduce and allreduce: blocks of a multiple of 8 elements are exchanged
// pairwise and reduced by their owners; `deliver` hands the owners' blocks on (c.sendbuf is the
// owner's block, c.recvbuf the whole result) and `rest` reduces the tail of fewer than 8n
// elements. `in_place`: this task's contribution is in the receive buffer.
void reduce_by_blocks(Immediate& x, ccl_call_t& c, bool in_place,
                      void (*deliver)(Immediate&, ccl_call_t&),
                      void (*rest)(Immediate&, ccl_call_t&));
void reduce_by_blocks(Scheduled& x, ccl_call_t& c, bool in_place,
                      void (*deliver)(Scheduled&, ccl_call_t&),
                      void (*rest)(Scheduled&, ccl_call_t&));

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

namespace mpi::coll {

struct CommView;

int _mpi_reduce(void* sendbuf, void* recvbuf, int count, int datatype, int op, int root, int comm,
                ccl_sched_t* shadow, std::uint32_t err);
int _mpi_ireduce(void* sendbuf, void* recvbuf, int count, int datatype, int op, int root, int comm,
                 ccl_sched_t& s, std::uint32_t err, ccl_call_t& d);
int check_reduce_parms(int blocking, ccl_check_t& check, void* sendbuf, void* recvbuf, int count,
                       int datatype, int op, int root, const CommView& v);

// The descriptor fields of a reduction's datatype and operator.
void fill_reduction(ccl_call_t& d, void* sendbuf, void* recvbuf, int count, int datatype, int op);
std::int64_t reduction_bytes(const ccl_call_t& d);

}  // namespace mpi::coll
