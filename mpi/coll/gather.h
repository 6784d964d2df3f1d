// The gather family: the linear gather and the split-tree gather, blocking and scheduled.
#pragma once

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"

namespace mpi::coll {

// Every task but the root sends its block; the root places its own and receives the others.
void gather_serial(Immediate& x, ccl_call_t& c);
void gather_serial(Scheduled& x, ccl_call_t& c);
int gather_serial_b(ccl_call_t& c);
int gather_serial_nb(ccl_call_t& c, ccl_sched_t& s);

// Each task gathers its subtree's blocks, packed, then sends them to its parent in one message;
// the root unpacks them into rank order.
int gather_tree_b(ccl_call_t& c);
int gather_tree_nb(ccl_call_t& c, ccl_sched_t& s);
int gather_inter_b(ccl_call_t& c);

enum class GatherAlg { tree, serial };
struct GatherChoice {
  GatherAlg alg;
  double tree, serial;
};
GatherChoice choose_gather(int n, int log2n, int nnodes, std::int64_t bytes);

}  // namespace mpi::coll

namespace mpi::coll {

struct CommView;

int _mpi_gather(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                int recvtype, int root, int comm, ccl_sched_t* shadow, std::uint32_t err);
int _mpi_igather(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                 int recvtype, int root, int comm, ccl_sched_t& s, std::uint32_t err,
                 ccl_call_t& d);
int check_gather_parms(int blocking, ccl_check_t& check, void* sendbuf, int sendcount, int sendtype,
                       void* recvbuf, int recvcount, int recvtype, int root, const CommView& v);

int _mpi_gatherv(void* sendbuf, int sendcount, int sendtype, void* recvbuf, const int* recvcounts,
                 const int* displs, int recvtype, int root, int comm, ccl_sched_t* shadow,
                 std::uint32_t err);
int _mpi_igatherv(void* sendbuf, int sendcount, int sendtype, void* recvbuf, const int* recvcounts,
                  const int* displs, int recvtype, int root, int comm, ccl_sched_t& s,
                  std::uint32_t err, ccl_call_t& d);
int check_gatherv_parms(int blocking, ccl_check_t& check, void* sendbuf, int sendcount,
                        int sendtype, void* recvbuf, const int* recvcounts, int recvtype, int root,
                        const CommView& v);

}  // namespace mpi::coll
