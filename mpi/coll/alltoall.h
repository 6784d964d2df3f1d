// The all-to-all exchanges: the pairwise exchange in its batched, node-ordered, windowed and
// node-ordered ring forms; the same with per-peer counts, displacements and datatypes (the v and
// w forms); and the log-step (tree) exchange. Blocking forms run with the global lock released;
// builders only append steps.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"
#include "mpi/coll/schedule.h"

namespace mpi::coll::shm {
struct NodeBlocks;
}

namespace mpi::coll {

// The pairwise exchange inside another collective's exchange: the reductions reduce-scatter with
// it. A blocking exchange takes the windowed form when MP_S_USE_DSK_ALG is on.
void alltoall_pairwise(Immediate& x, ccl_call_t& c);
void alltoall_pairwise(Scheduled& x, ccl_call_t& c);
void alltoallv_pairwise(Immediate& x, ccl_call_t& c);
void alltoallv_pairwise(Scheduled& x, ccl_call_t& c);

int alltoall_scatter_b(ccl_call_t& c);
int alltoall_scatter_nb(ccl_call_t& c, ccl_sched_t& s);
int alltoallv_scatter_b(ccl_call_t& c);
int alltoallv_scatter_nb(ccl_call_t& c, ccl_sched_t& s);
int alltoallw_scatter_b(ccl_call_t& c);
int alltoallw_scatter_nb(ccl_call_t& c, ccl_sched_t& s);
// With `node` the node-staged exchange, else the log-step exchange over all tasks.
int alltoall_tree_b(ccl_call_t& c, const shm::NodeBlocks* node);
int alltoall_tree_nb(ccl_call_t& c, ccl_sched_t& s);

// The intercommunicator exchanges of the blocking drivers: one pair with every remote task, in
// rank order, each finished before the next.
int alltoall_inter_b(ccl_call_t& c);
int alltoallv_inter_b(ccl_call_t& c);
int alltoallw_inter_b(ccl_call_t& c);

// Whether the tree exchange stages its blocks through the node's control blocks.
bool node_staged(const ccl_call_t& c);
// Whether the pairwise exchange runs on node-ordered positions.
bool node_ordered(const ccl_call_t& c);

enum class AlltoallAlg { tree, scatter };
struct AlltoallChoice {
  AlltoallAlg alg;
  double tree, scatter;
};
// B: bytes one task sends one peer.
AlltoallChoice choose_alltoall(int n, int log2n, int max_tpn, int nnodes, double bytes);

}  // namespace mpi::coll

namespace mpi::coll {

struct CommView;

int _mpi_alltoall(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                  int recvtype, int comm, ccl_sched_t* shadow, std::uint32_t err);
int _mpi_ialltoall(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                   int recvtype, int comm, ccl_sched_t& s, std::uint32_t err, ccl_call_t& d);
int check_alltoall_parms(int blocking, ccl_check_t& check, void* sendbuf, int sendcount,
                         int sendtype, void* recvbuf, int recvcount, int recvtype,
                         const CommView& v);

int _mpi_alltoallv(void* sendbuf, const int* sendcounts, const int* sdispls, int sendtype,
                   void* recvbuf, const int* recvcounts, const int* rdispls, int recvtype, int comm,
                   ccl_sched_t* shadow, std::uint32_t err);
int _mpi_ialltoallv(void* sendbuf, const int* sendcounts, const int* sdispls, int sendtype,
                    void* recvbuf, const int* recvcounts, const int* rdispls, int recvtype,
                    int comm, ccl_sched_t& s, std::uint32_t err, ccl_call_t& d);
int _mpi_alltoallw(void* sendbuf, const int* sendcounts, const int* sdispls, const int* sendtypes,
                   void* recvbuf, const int* recvcounts, const int* rdispls, const int* recvtypes,
                   int comm, ccl_sched_t* shadow, std::uint32_t err);
// Complete, but no entry point calls it: there is no nonblocking alltoallw.
int _mpi_ialltoallw(void* sendbuf, const int* sendcounts, const int* sdispls, const int* sendtypes,
                    void* recvbuf, const int* recvcounts, const int* rdispls, const int* recvtypes,
                    int comm, ccl_sched_t& s, std::uint32_t err, ccl_call_t& d);
// The v form checks its two types; the w form each per-peer type that carries data.
int check_alltoallv_parms(int blocking, ccl_check_t& check, void* sendbuf, const int* sendcounts,
                          int sendtype, void* recvbuf, const int* recvcounts, int recvtype,
                          const int* sendtypes, const int* recvtypes, const CommView& v);

}  // namespace mpi::coll
