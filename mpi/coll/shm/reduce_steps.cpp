/*
 * Supplies the steps that the on-node reduce forms share: combining vectors, blocking and posted
 * byte transfers, and the nested reduce among node leaders. Transfers go under the negated tag
 * word of the call, so both ends must be at the same tag, and a failed or short one goes to
 * reduce_fatal rather than back to the caller.
 */
#include "mpi/coll/shm/reduce_steps.h"

#include "mpi/coll/driver.h"
#include "mpi/coll/ports.h"
#include "mpi/coll/reduce.h"
#include "mpi/core/comm_record.h"

namespace mpi::coll::shm {

void reduce_fatal(int line, std::int64_t value) {
  ports.core.fatal(int(Err::internal_failure), line, "reduce_shm", value);
}

void combine_into(const ccl_call_t& d, const std::byte* in, std::byte* inout, std::int64_t count,
                  std::byte* bounce) {
  if (count <= 0) return;
  // An element needs at most the alignment of the largest power of two that divides its size.
  const std::uintptr_t size = std::uintptr_t(d.sslot.size);
  // This is the lowest set bit of the size, capped at 16: size 12 gives 4, 24 gives 8 and 32 gives
  // 16.
  const std::uintptr_t alignment = std::min<std::uintptr_t>(size & (~size + 1), 16);
  if (reinterpret_cast<std::uintptr_t>(in) % alignment != 0) {
    // The bounce buffer must hold `count` elements; a caller may pass null only when `in` is sure
    // to be aligned. The alignment of `inout` is not checked.
    copy_bytes(bounce, in, count * d.sslot.size);
    in = bounce;
  }
  apply(d.op_fn, in - d.sslot.true_lb, inout - d.sslot.true_lb, int(count), d.sslot.type);
}

void send_bytes(const ccl_call_t& d, const std::byte* from, std::int64_t bytes, int task) {
  const int rc = ports.transport.send(from, bytes, ports.transport.byte, task, -d.tag, d.context_id,
                                      nullptr, SendMode::standard, nullptr, 0, 0);
  if (rc != 0) reduce_fatal(__LINE__, ports.transport.map_error(rc));
}

void recv_bytes(const ccl_call_t& d, std::byte* into, std::int64_t bytes, int task) {
  TransferStatus st{};
  const int rc = ports.transport.recv(into, bytes, ports.transport.byte, task, -d.tag, d.context_id,
                                      nullptr, &st, nullptr, 0, 0);
  if (rc != 0) reduce_fatal(__LINE__, ports.transport.map_error(rc));
  // A receive that reports success may still have brought fewer bytes, so the length is checked
  // apart.
  if (std::int64_t(st.bytes) != bytes) {
    reduce_fatal(__LINE__, ports.core.report_unlocked(d.comm, int(Err::truncated), bytes));
  }
}

AreaReceives::AreaReceives(const ccl_call_t& d, const RootedNode& node, std::byte* area,
                           std::int64_t bytes)
    : d_(d),
      bytes_(bytes),
      own_(node.blocks.index),
      handles_(std::size_t(node.blocks.ntasks), 0),
      statuses_(handles_.size()),
      done_(handles_.size(), 0) {
  for (int i = 0; i < node.blocks.ntasks; ++i) {
    // The own slot gets no receive and its handle stays 0; the caller must fill that slot itself.
    if (i == node.blocks.index) continue;
    // These receives can write into the area after the constructor has returned, so it must stay
    // alive until wait_area is done.
    const int rc =
        ports.transport.recv(area + i * bytes, bytes, ports.transport.byte, node.tasks[i], -d.tag,
                             d.context_id, &handles_[i], nullptr, nullptr, 0, 0);
    if (rc != 0) reduce_fatal(__LINE__, ports.transport.map_error(rc));
  }
}

void AreaReceives::wait_area() {
  const int n = int(handles_.size());
  const int rc = ports.transport.wait(n, handles_.data(), done_.data(), statuses_.data(), n);
  if (rc != 0) reduce_fatal(__LINE__, ports.transport.map_error(rc));
  for (int i = 0; i < n; ++i) {
    if (i != own_ && std::int64_t(statuses_[std::size_t(i)].bytes) != bytes_) {
      reduce_fatal(__LINE__, ports.core.report_unlocked(d_.comm, int(Err::truncated), bytes_));
    }
  }
}

// A nonzero return comes only from retaking the lock, since on_node_leaders ends the job when the
// nested reduce itself fails.
int node_leaders_reduce(ccl_call_t& d, const RootedNode& node, void* x) {
  return on_node_leaders(node.junior, d.tag, "reduce_shm", [&](ccl_sched_t* shadow) {
    return _mpi_reduce(x, d.recvbuf, d.count, d.sslot.type, d.op, node.state.junior_root,
                       node.junior, shadow, 0);
  });
}

}  // namespace mpi::coll::shm
