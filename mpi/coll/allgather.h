// The allgather family's exchanges: the ring (with its two-level form along the node layout) and
// the log-step (Bruck) exchange, blocking and scheduled.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"

namespace mpi::coll {

void allgather_pipe(Immediate& x, ccl_call_t& c);
void allgather_pipe(Scheduled& x, ccl_call_t& c);
int allgather_pipe_b(ccl_call_t& c);
int allgather_pipe_nb(ccl_call_t& c, ccl_sched_t& s);
int allgather_tree_b(ccl_call_t& c);
int allgather_tree_nb(ccl_call_t& c, ccl_sched_t& s);
int allgather_inter_b(ccl_call_t& c);

// The v forms: blocks of their own lengths at their own displacements.
int allgatherv_tree_b(ccl_call_t& c);
int allgatherv_tree_nb(ccl_call_t& c, ccl_sched_t& s);
int allgatherv_pipe_b(ccl_call_t& c);
int allgatherv_pipe_nb(ccl_call_t& c, ccl_sched_t& s);
int allgatherv_tree_ib(ccl_call_t& c);

enum class AllgatherAlg { tree, pipe };
struct AllgatherChoice {
  AllgatherAlg alg;
  double tree, pipe;
};
AllgatherChoice choose_allgather(int n, int log2n, int max_tpn, int nnodes, std::int64_t bytes);
// total: the sum of the receive counts; rsize: the receive datatype's size.
AllgatherChoice choose_allgatherv(int n, int log2n, int nnodes, std::int64_t total,
                                  std::int64_t rsize);

}  // namespace mpi::coll

namespace mpi::coll {

struct CommView;

int _mpi_allgather(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                   int recvtype, int comm, ccl_sched_t* shadow, std::uint32_t err);
int _mpi_iallgather(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                    int recvtype, int comm, ccl_sched_t& s, std::uint32_t err, ccl_call_t& d);
int check_allgather_parms(int blocking, ccl_check_t& check, void* sendbuf, int sendcount,
                          int sendtype, void* recvbuf, int recvcount, int recvtype,
                          const CommView& v);

int _mpi_allgatherv(void* sendbuf, int sendcount, int sendtype, void* recvbuf,
                    const int* recvcounts, const int* displs, int recvtype, int comm,
                    ccl_sched_t* shadow, std::uint32_t err);
int _mpi_iallgatherv(void* sendbuf, int sendcount, int sendtype, void* recvbuf,
                     const int* recvcounts, const int* displs, int recvtype, int comm,
                     ccl_sched_t& s, std::uint32_t err, ccl_call_t& d);
int check_allgatherv_parms(int blocking, ccl_check_t& check, void* sendbuf, int sendcount,
                           int sendtype, void* recvbuf, const int* recvcounts, int recvtype,
                           const CommView& v);

}  // namespace mpi::coll
