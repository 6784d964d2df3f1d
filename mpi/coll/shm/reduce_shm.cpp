#include "mpi/coll/shm/reduce_shm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mpi/coll/driver.h"
#include "mpi/coll/ports.h"
#include "mpi/coll/reduce.h"
#include "mpi/coll/shm/comm_blocks.h"
#include "mpi/coll/shm/control_block.h"
#include "mpi/coll/trees.h"
#include "mpi/core/comm_record.h"

namespace mpi::coll::shm {

namespace {

constexpr double split_small = 0.6, split_large = 0.5;
constexpr std::int64_t split_switch = 32768;

[[noreturn]] void fatal(int line, std::int64_t value) {
  ports.core.fatal(int(Err::internal_failure), line, "reduce_shm", value);
}

// The vector as raw bytes: a dense buffer's data starts at its true lower bound.
// A null buffer (an empty vector's, or a non-root's receive buffer) stays null.
std::byte* data_of(void* buf, const TypeSlot& t) {
  return buf == nullptr ? nullptr : static_cast<std::byte*>(buf) + t.true_lb;
}

// A copy of `bytes` bytes; nothing at all for none, whose pointers may be null.
void copy_bytes(std::byte* to, const std::byte* from, std::int64_t bytes) {
  if (bytes > 0) std::memcpy(to, from, std::size_t(bytes));
}

int send_bytes(const ccl_call_t& d, const std::byte* from, std::int64_t bytes, int task) {
  const int rc = ports.transport.send(from, bytes, ports.transport.byte, task, -d.tag, d.context_id,
                                      nullptr, SendMode::standard, nullptr, 0, 0);
  if (rc != 0) fatal(__LINE__, ports.transport.map_error(rc));
  return 0;
}

void recv_bytes(const ccl_call_t& d, std::byte* into, std::int64_t bytes, int task) {
  TransferStatus st{};
  const int rc = ports.transport.recv(into, bytes, ports.transport.byte, task, -d.tag, d.context_id,
                                      nullptr, &st, nullptr, 0, 0);
  if (rc != 0) fatal(__LINE__, ports.transport.map_error(rc));
  if (std::int64_t(st.bytes) != bytes) {
    fatal(__LINE__, ports.core.report_unlocked(d.comm, int(Err::truncated), bytes));
  }
}

// The node leaders' reduce of X, with the tag word the on-node stage used.
int node_leaders_reduce(ccl_call_t& d, const RootedNode& node, void* x) {
  if (int fin = ports.core.relock()) return fin;
  comm_of(node.junior).coll_seq = seq_before(d.tag);
  const int rc = _mpi_reduce(x, d.recvbuf, d.count, d.sslot.type, d.op, node.state.junior_root,
                             node.junior, nullptr, 0);
  if (rc != 0) fatal(__LINE__, rc);
  ports.core.unlock();
  return 0;
}

// The split tree of the node, rooted at the leader: each task combines its children's vectors,
// nearest child first, then hands its subtree's result to its parent. Scratch buffers are only
// 4-byte aligned, so the operator never runs on them: a child's vector is copied into an aligned
// temporary first, and the sum lives in an aligned accumulator until it is handed on.
int reduce_small(ccl_call_t& d, const RootedNode& node, bool is_root, const std::byte* source) {
  const NodeBlocks& nb = node.blocks;
  const int T = nb.ntasks, i = nb.index;
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  const std::int64_t scratch_bytes = nb.segment != nullptr ? nb.segment->buf_size : 0;
  ++d.tag;
  const std::uint32_t tag = published_tag(d.tag);
  const int shift = node.state.root_pos >= 0 ? node.state.root_pos : 0;
  const int rel = (i - shift + T) % T;
  // One byte at least, so that the buffers have an address even for an empty vector.
  const std::size_t room = std::size_t(std::max<std::int64_t>(bytes, 1));
  std::vector<std::byte> acc(room), tmp(room);
  copy_bytes(acc.data(), source, bytes);
  const auto combine = [&](const std::byte* in, std::byte* inout) {
    if (bytes == 0) return;
    apply(d.op_fn, in - d.sslot.true_lb, inout - d.sslot.true_lb, d.count, d.sslot.type);
  };

  int children[max_tree_children], nchildren = 0, parent = 0;
  getchildren(rel, T, children, nullptr, &nchildren, &parent,
              bytes <= split_switch ? split_small : split_large);
  for (int c = nchildren - 1; c >= 0; --c) {
    const int j = (children[c] + shift) % T;
    if (!node.has_blocks()) {
      recv_bytes(d, tmp.data(), bytes, node.tasks[j]);
      combine(tmp.data(), acc.data());
      continue;
    }
    ControlBlock child{nb.at(j)};
    switch (child.take(tag)) {
      case Mode::in_scratch: copy_bytes(tmp.data(), child.scratch(), bytes); break;
      case Mode::by_message: recv_bytes(d, tmp.data(), bytes, node.tasks[j]); break;
      default: fatal(__LINE__, std::int64_t(child.words().mode));
    }
    child.mark_taken();
    combine(tmp.data(), acc.data());
  }

  if (rel != 0) {
    const int p = (parent + shift) % T;
    if (!node.has_blocks()) {
      send_bytes(d, acc.data(), bytes, node.tasks[p]);
      return 0;
    }
    // A vector that does not fit the scratch buffer goes by message; the block announces it
    // first, so that a send that waits for its receive cannot wait for the announcement.
    ControlBlock own{nb.own()};
    const Mode mode = bytes <= scratch_bytes ? Mode::in_scratch : Mode::by_message;
    own.publish(tag, [&](shmcc_ctrl_t& w) {
      if (mode == Mode::in_scratch) copy_bytes(w.scratch, acc.data(), bytes);
      word(w.mode).store(std::uint32_t(mode), std::memory_order_relaxed);
      store64(w.data_length, std::uint64_t(bytes));
    });
    if (mode == Mode::by_message) send_bytes(d, acc.data(), bytes, node.tasks[p]);
    own.wait_counter(1);
    own.reset();
    return 0;
  }
  if (d.nnodes >= 2) return node_leaders_reduce(d, node, acc.data() - d.sslot.true_lb);
  if (is_root) copy_bytes(data_of(d.recvbuf, d.sslot), acc.data(), bytes);
  return 0;
}

}  // namespace

RootedNode rooted_node(int comm, int root_task, int junior_root) {
  const group_rec& g = group_of(comm);
  RootedNode node;
  if (comm_of(comm).shm_state == std::uint32_t(ShmState::claimed)) {
    node.blocks = node_blocks(comm);
  } else {
    node.blocks = NodeBlocks{nullptr, nullptr, g.node_index, g.node_ntasks};
  }
  node.tasks = g.node_slice;
  node.state.leader = _get_node_leader(root_task, g.node_slice[0]);
  node.state.root_pos = _get_root_position(root_task, g.node_slice, g.node_ntasks);
  node.state.junior_root = junior_root;
  node.junior = comm_of(comm).junior;
  return node;
}

bool reduction_through_shm(const ccl_call_t& d, bool scratch_buffers) {
  // Longer vectors than one scratch buffer take the network algorithms: handing them up the
  // node's tree by message while the blocks announce them can leave a node waiting for itself.
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  return d.shm_state != std::uint32_t(ShmState::none) && comm_of(d.comm).junior >= 0 &&
         bytes <= segment.buf_size && scratch_buffers && d.op >= 0 && d.op < predefined_ops &&
         d.commute != 0 && d.sslot.dense != 0;
}

int reduce_shm_alg(ccl_call_t& d, const RootedNode& node) {
  const bool is_root = node.state.root_pos == node.blocks.index;
  const bool in_place = is_root && d.sendbuf == MPI_IN_PLACE_ADDR;
  const std::byte* source = data_of(in_place ? d.recvbuf : d.sendbuf, d.sslot);
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  if (node.blocks.ntasks == 1) {
    if (d.nnodes < 2) {
      if (is_root && !in_place) copy_bytes(data_of(d.recvbuf, d.sslot), source, bytes);
      return 0;
    }
    ++d.tag;
    return node_leaders_reduce(d, node, d.sendbuf);
  }
  const int rc = reduce_small(d, node, is_root, source);
  if (rc != 0) fatal(__LINE__, rc);
  return 0;
}

}  // namespace mpi::coll::shm
