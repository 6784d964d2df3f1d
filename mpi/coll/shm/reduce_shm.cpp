#include "mpi/coll/shm/reduce_shm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mpi/coll/cost_model.h"
#include "mpi/coll/driver.h"
#include "mpi/coll/ports.h"
#include "mpi/coll/reduce.h"
#include "mpi/coll/shm/comm_blocks.h"
#include "mpi/coll/shm/control_block.h"
#include "mpi/coll/shm/reduce_long_shm.h"
#include "mpi/coll/shm/reduce_steps.h"
#include "mpi/coll/trees.h"
#include "mpi/core/comm_record.h"

namespace mpi::coll::shm {

namespace {

constexpr double split_small = 0.6, split_large = 0.5;
constexpr std::int64_t split_switch = 32768;

// The split tree of the node, rooted at the leader: each task combines its children's vectors,
// nearest child first, then hands its subtree's result to its parent. Scratch buffers are only
// 4-byte aligned, so the operator never runs on them: a child's vector is copied into an aligned
// temporary first, and the sum lives in an aligned accumulator until it is handed on.
int reduce_small(ccl_call_t& d, const RootedNode& node, bool is_root, const std::byte* source,
                 std::int64_t scratch_bytes) {
  const NodeBlocks& nb = node.blocks;
  const int T = nb.ntasks, i = nb.index;
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  ++d.tag;
  const std::uint32_t tag = published_tag(d.tag);
  const int shift = node.state.root_pos >= 0 ? node.state.root_pos : 0;
  const int rel = (i - shift + T) % T;
  Temporary acc{bytes}, tmp{bytes};
  copy_bytes(acc.data(), source, bytes);
  const auto combine = [&](const std::byte* in, std::byte* inout) {
    combine_into(d, in, inout, d.count, nullptr);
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
      default: reduce_fatal(__LINE__, std::int64_t(child.words().mode));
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
    const bool fits = bytes <= scratch_bytes;
    if (!fits) decline_export();
    const Mode mode = fits ? Mode::in_scratch : Mode::by_message;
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

// The leader that is not the root collects the node's total in a temporary of its own, which the
// node leaders' reduce then starts from.
int reduce_all_copy(ccl_call_t& d, const RootedNode& node, bool is_root) {
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  const bool leader = node.blocks.index == (node.state.root_pos >= 0 ? node.state.root_pos : 0);
  void* const sendbuf = d.sendbuf;
  void* const recvbuf = d.recvbuf;
  Temporary total{leader && !is_root ? bytes : 0};
  if (leader && !is_root) d.recvbuf = total.data() - d.sslot.true_lb;
  if (int rc = reduce_onnode_allc(d, node)) reduce_fatal(__LINE__, rc);
  ++d.tag;
  int rc = 0;
  if (leader && d.nnodes >= 2) {
    if (is_root) {
      d.sendbuf = MPI_IN_PLACE_ADDR;
    } else {
      d.sendbuf = d.recvbuf;
      d.recvbuf = nullptr;
    }
    rc = node_leaders_reduce(d, node, d.sendbuf);
  }
  d.sendbuf = sendbuf;
  d.recvbuf = recvbuf;
  return rc;
}

enum class OnNode { small, all_shared, all_copy };

// Vectors that fit a scratch buffer climb the node's tree; longer ones are reduced in chunks by
// all the node's tasks, unless MP_S_REDUCE_ALG forces a form.
OnNode on_node_form(const ccl_call_t& d, std::int64_t scratch_bytes) {
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  const int alg = settings.reduce_alg;
  const bool chunks_fit = chunk_elements(scratch_bytes, d.sslot.size) > 0;
  if (alg == 1) return OnNode::small;
  if (alg == 2 && chunks_fit) return OnNode::all_shared;
  if (bytes <= scratch_bytes) return OnNode::small;
  if (alg == 0 && chunks_fit) return OnNode::all_shared;
  return OnNode::all_copy;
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
  return d.shm_state != std::uint32_t(ShmState::none) && comm_of(d.comm).junior >= 0 &&
         scratch_buffers && d.op >= 0 && d.op < predefined_ops && d.commute != 0 &&
         d.sslot.dense != 0;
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
  const std::int64_t scratch_bytes =
      node.blocks.segment != nullptr ? node.blocks.segment->buf_size : segment.buf_size;
  int rc = 0;
  switch (on_node_form(d, scratch_bytes)) {
    case OnNode::small: rc = reduce_small(d, node, is_root, source, scratch_bytes); break;
    case OnNode::all_shared:
      ++d.tag;
      rc = reduce_onnode_alls(d, node);
      break;
    case OnNode::all_copy: return reduce_all_copy(d, node, is_root);
  }
  if (rc != 0) reduce_fatal(__LINE__, rc);
  return 0;
}

}  // namespace mpi::coll::shm
