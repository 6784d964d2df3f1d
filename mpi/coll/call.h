// The descriptor of one collective call: everything an algorithm reads, filled by its driver on
// the driver's (or the nonblocking entry point's) stack. Algorithms may change the fields they own
// (buffers, counts, the rank-to-task list, the rank) but keep no pointer to it after the call.
#pragma once

#include <cstdint>
#include <memory>

#include "mpi/coll/errors.h"
#include "mpi/coll/ports.h"
#include "mpi/coll/reduction.h"

namespace mpi::coll {

inline constexpr int CCL_NONE = -15;  // an absent datatype, operator or root
inline void* const MPI_IN_PLACE_ADDR = reinterpret_cast<void*>(-1);
inline constexpr int MPI_ROOT_RANK = -99;
inline constexpr int world_comm = 0;  // MPI_COMM_WORLD, where some errors are reported
inline constexpr int byte_type = 2;   // MPI_BYTE
inline constexpr int MPI_PROC_NULL_RANK = -3;

// One datatype as the algorithms need it. `dense`: count elements form one run of count x size
// bytes starting at the true lower bound.
struct TypeSlot {
  const Layout* layout = nullptr;
  std::int64_t extent = 0;
  std::int64_t size = 0;
  std::uint32_t dense = 0;
  std::int64_t true_lb = 0;
  std::int32_t type = CCL_NONE;
  std::int64_t true_extent = 0;  // sizes temporaries: an element may reach past its extent
};

// Which collective runs; node-aware variants test it.
enum class Kind : int {
  other = 0,
  barrier = 1,
  allgather = 6,
  allgatherv = 7,
  alltoall = 8,
  bcast = 11,
  reduce = 12,
  allreduce = 13,
};

// The argument record compared between neighbours at develop level 3. Sent as bytes.
struct ccl_check_t {
  std::int64_t send_bytes;
  std::int64_t recv_bytes;
  std::int64_t type;
  std::int64_t root;
  std::int64_t op;
  std::int64_t spare;
  std::int64_t blocking;
};
static_assert(sizeof(ccl_check_t) == 56 && offsetof(ccl_check_t, blocking) == 48);

// The four per-peer arrays: transfer handles, statuses, expected lengths (-1 for a send) and
// done flags, four entries per peer, one block. Communicators of up to `inline_peers` tasks keep
// the block in the object itself, so a small call allocates nothing.
class PeerArrays {
 public:
  static constexpr int per_peer = 4;
  static constexpr int inline_peers = 16;
  static constexpr std::size_t entry_bytes =
      sizeof(Handle) + sizeof(TransferStatus) + sizeof(std::int64_t) + sizeof(std::uint32_t);
  explicit PeerArrays(int peers);
  PeerArrays(const PeerArrays&) = delete;
  Handle* reqs() { return reqs_; }
  TransferStatus* statuses() { return statuses_; }
  std::int64_t* expected() { return expected_; }
  std::uint32_t* req_flags() { return flags_; }
  int entries() const { return entries_; }

 private:
  alignas(16) std::byte inline_[std::size_t{inline_peers} * per_peer * entry_bytes];
  std::unique_ptr<std::byte[]> block_;
  int entries_;
  Handle* reqs_;
  TransferStatus* statuses_;
  std::int64_t* expected_;
  std::uint32_t* flags_;
};

struct ccl_call_t {
  std::int32_t tag = 0;  // every message carries -tag
  std::int32_t context_id = 0;
  std::int32_t group = -1;
  std::int32_t comm = -1;
  const std::int32_t* task_of = nullptr;  // rank (or node-ordered position) -> task
  Handle* reqs = nullptr;
  TransferStatus* statuses = nullptr;
  std::int64_t* expected = nullptr;
  std::uint32_t* req_flags = nullptr;
  std::int32_t size = 0;
  std::int32_t log2size = 0;
  std::int32_t rank = 0;
  std::int32_t remote_size = 0;
  const std::int32_t* remote_task_of = nullptr;
  std::int32_t op = CCL_NONE;
  op_rec_view op_fn{};
  std::uint32_t commute = 0;
  TypeSlot rslot;
  TypeSlot sslot;
  const TypeSlot* stypes = nullptr;  // per peer, alltoallw only
  const TypeSlot* rtypes = nullptr;
  void* sendbuf = nullptr;
  void* recvbuf = nullptr;
  std::int32_t count = -1;
  std::int32_t recvcount = -1;
  const std::int32_t* recvcounts = nullptr;
  const std::int32_t* sendcounts = nullptr;
  const std::int32_t* displs = nullptr;
  const std::int32_t* rdispls = nullptr;
  std::int32_t root = CCL_NONE;
  std::int32_t max_tpn = 1;
  std::int32_t nnodes = 1;
  std::int32_t uniform = 1;
  Kind kind = Kind::other;
  const std::int32_t* rank_of = nullptr;     // task -> rank
  const std::int32_t* node_order = nullptr;  // tasks in node order
  const std::int32_t* node_pos = nullptr;    // rank -> position in node_order
  std::int32_t junior = -1;
  std::uint32_t shm_state = 0;
  std::int32_t radix[3] = {1, 1, 0};
  ccl_check_t check{};
};

// The rank whose element is at node-ordered position p: task_of -> rank_of.
inline void* at_bytes(void* base, std::int64_t offset) {
  return static_cast<std::byte*>(base) + offset;
}
inline const void* at_bytes(const void* base, std::int64_t offset) {
  return static_cast<const std::byte*>(base) + offset;
}

}  // namespace mpi::coll
