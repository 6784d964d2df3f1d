// The moves that every on-node form of the shared-memory reduce is made of: a dense vector as raw
// bytes, its copies, its messages between the tasks of a node, the operator on buffers that may
// sit at any 4-byte boundary of the segment, and the node leaders' reduce that ends each form.
// Used with the global lock released; a failure ends the job, as the reduce reports none.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mpi/coll/call.h"
#include "mpi/coll/shm/reduce_shm.h"

namespace mpi::coll::shm {

[[noreturn]] void reduce_fatal(int line, std::int64_t value);

// A dense buffer's data starts at its true lower bound. A null buffer (an empty vector's, or a
// non-root's receive buffer) stays null.
inline std::byte* data_of(void* buf, const TypeSlot& t) {
  return buf == nullptr ? nullptr : static_cast<std::byte*>(buf) + t.true_lb;
}

// A copy of `bytes` bytes; nothing at all for none, whose pointers may be null.
inline void copy_bytes(std::byte* to, const std::byte* from, std::int64_t bytes) {
  if (bytes > 0) std::memcpy(to, from, std::size_t(bytes));
}

// A temporary that the operator may run on: aligned for every predefined type, and one byte at
// least, so that even an empty vector's buffer has an address. A short vector's lives in the
// object itself, so that the small calls allocate nothing.
class Temporary {
 public:
  explicit Temporary(std::int64_t bytes) {
    if (bytes > inline_bytes) words_.resize(std::size_t(bytes + 15) / 16);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  std::byte* data() {
    return words_.empty() ? inline_ : reinterpret_cast<std::byte*>(words_.data());
  }

 private:
  static constexpr std::int64_t inline_bytes = 256;
  struct alignas(16) Word {
    std::byte b[16];
  };
  alignas(16) std::byte inline_[inline_bytes];
  std::vector<Word> words_;
};

// inout = in op inout over `count` elements of the call's type, inout aligned. A scratch buffer is
// only 4-byte aligned, so `in` goes through `bounce` (room for `count` elements) when it is not
// aligned for the element; buffers that always are may pass a null bounce.
void combine_into(const ccl_call_t& d, const std::byte* in, std::byte* inout, std::int64_t count,
                  std::byte* bounce);

// Blocking standard-mode send of `bytes` bytes to `task`, and the receive that must bring exactly
// that many, with the call's message tag and context.
void send_bytes(const ccl_call_t& d, const std::byte* from, std::int64_t bytes, int task);
void recv_bytes(const ccl_call_t& d, std::byte* into, std::int64_t bytes, int task);

// The leader's receives of every other task's vector into slot i (`bytes` long) of `area`,
// posted at once and completed by `wait_area`.
class AreaReceives {
 public:
  AreaReceives(const ccl_call_t& d, const RootedNode& node, std::byte* area, std::int64_t bytes);
  void wait_area();

 private:
  const ccl_call_t& d_;
  std::int64_t bytes_;
  int own_;
  std::vector<Handle> handles_;
  std::vector<TransferStatus> statuses_;
  std::vector<std::uint32_t> done_;
};

// The node leaders' reduce of X (a buffer as the user would pass it, or MPI_IN_PLACE at the
// root) into the caller's `recvbuf`, with the tag word the on-node stage used. 0 or 151.
int node_leaders_reduce(ccl_call_t& d, const RootedNode& node, void* x);

}  // namespace mpi::coll::shm
