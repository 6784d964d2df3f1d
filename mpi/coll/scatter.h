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

namespace mpi::coll {

struct CommView;

int _mpi_scatter(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                 int recvtype, int root, int comm, ccl_sched_t* shadow, std::uint32_t err);
int _mpi_iscatter(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                  int recvtype, int root, int comm, ccl_sched_t& s, std::uint32_t err,
                  ccl_call_t& d);
int check_scatter_parms(int blocking, ccl_check_t& check, void* sendbuf, int sendcount,
                        int sendtype, void* recvbuf, int recvcount, int recvtype, int root,
                        const CommView& v);

// The shared-memory forms of the scatter and gather families: whether the call may take them, and
// the node-leader set-up and the exchange (run once the root has passed its own check).
class Call;
namespace shm {
struct ScatterNode;
}
bool scatterv_through_shm(const ccl_call_t& d);
int rooted_through_shm(Call& call, ccl_call_t& d, std::uint32_t err, const char* routine,
                       int (*alg)(ccl_call_t&, const shm::ScatterNode&));

int _mpi_scatterv(void* sendbuf, const int* sendcounts, const int* displs, int sendtype,
                  void* recvbuf, int recvcount, int recvtype, int root, int comm,
                  ccl_sched_t* shadow, std::uint32_t err);
int _mpi_iscatterv(void* sendbuf, const int* sendcounts, const int* displs, int sendtype,
                   void* recvbuf, int recvcount, int recvtype, int root, int comm, ccl_sched_t& s,
                   std::uint32_t err, ccl_call_t& d);
int check_scatterv_parms(int blocking, ccl_check_t& check, void* sendbuf, const int* sendcounts,
                         int sendtype, void* recvbuf, int recvcount, int recvtype, int root,
                         const CommView& v);

}  // namespace mpi::coll
