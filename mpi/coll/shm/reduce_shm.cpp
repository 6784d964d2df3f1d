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
#include "mpi/coll/shm/export.h"
#include "mpi/coll/shm/port_tree.h"
#include "mpi/coll/shm/reduce_long_shm.h"
#include "mpi/coll/shm/reduce_steps.h"
#include "mpi/coll/shm/settings.h"
#include "mpi/coll/trees.h"
#include "mpi/core/comm_record.h"
#include "mpi/env/settings.h"

namespace mpi::coll::shm {

namespace {

constexpr double split_small = 0.6, split_large = 0.5;
constexpr std::int64_t split_switch = 32768;

// The split tree of the node, rooted at the leader: each task combines its children's vectors,
// nearest child first, then hands its subtree's result to its parent; the leader ends with the
// node's total in `acc` (holding the own contribution on entry). Scratch buffers are only 4-byte
// aligned, so the operator never runs on them: a child's vector is copied into an aligned
// temporary first, and the sum lives in the aligned accumulator until it is handed on. A task
// with a parent tells its children that their blocks are taken only once it has published its
// own: the children have nothing left to do but reset their blocks, and the writes on a child's
// block line, which the child is polling, would otherwise stand before the publication on every
// level of the tree. The leader tells each child at once. True for the leader.
bool climb_node_tree(ccl_call_t& d, const RootedNode& node, std::byte* acc,
                     std::int64_t scratch_bytes) {
  const NodeBlocks& nb = node.blocks;
  const int T = nb.ntasks, i = nb.index;
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  const std::uint32_t tag = published_tag(d.tag);
  const int shift = node.state.root_pos >= 0 ? node.state.root_pos : 0;
  const int rel = (i - shift + T) % T;
  Temporary tmp{bytes};
  const auto combine = [&](const std::byte* in, std::byte* inout) {
    combine_into(d, in, inout, d.count, nullptr);
  };

  int children[max_tree_children], nchildren = 0, parent = 0;
  getchildren(rel, T, children, nullptr, &nchildren, &parent,
              bytes <= split_switch ? split_small : split_large);
  int untold[max_tree_children], nuntold = 0;
  for (int c = nchildren - 1; c >= 0; --c) {
    const int j = (children[c] + shift) % T;
    if (!node.has_blocks()) {
      recv_bytes(d, tmp.data(), bytes, node.tasks[j]);
      combine(tmp.data(), acc);
      continue;
    }
    ControlBlock child{nb.at(j)};
    switch (child.take(tag)) {
      case Mode::in_scratch: copy_bytes(tmp.data(), child.scratch(), bytes); break;
      case Mode::by_message: recv_bytes(d, tmp.data(), bytes, node.tasks[j]); break;
      default: reduce_fatal(__LINE__, std::int64_t(child.words().mode));
    }
    if (rel == 0) {
      child.mark_taken();
    } else {
      untold[nuntold++] = j;
    }
    combine(tmp.data(), acc);
  }
  if (rel == 0) return true;

  const int p = (parent + shift) % T;
  if (!node.has_blocks()) {
    send_bytes(d, acc, bytes, node.tasks[p]);
    return false;
  }
  // A vector that does not fit the scratch buffer would be exported for the parent's direct copy;
  // the export declined, it goes by message. The block announces it first, so that a send that
  // waits for its receive cannot wait for the announcement.
  ControlBlock own{nb.own()};
  Mode mode = Mode::in_scratch;
  if (bytes > scratch_bytes) {
    int handle = no_export;
    std::uintptr_t start = 0;
    if (do_export(acc, d.count, d.sslot, &handle, &start) != -1) reduce_fatal(__LINE__, handle);
    mode = Mode::by_message;
  }
  own.publish(tag, [&](shmcc_ctrl_t& w) {
    if (mode == Mode::in_scratch) copy_bytes(w.scratch, acc, bytes);
    word(w.mode).store(std::uint32_t(mode), std::memory_order_relaxed);
    store64(w.data_length, std::uint64_t(bytes));
  });
  for (int t = 0; t < nuntold; ++t) ControlBlock{nb.at(untold[t])}.mark_taken();
  if (mode == Mode::by_message) send_bytes(d, acc, bytes, node.tasks[p]);
  own.wait_counter(1);
  own.reset();
  return false;
}

int reduce_small_tree(ccl_call_t& d, const RootedNode& node, bool is_root, const std::byte* source,
                      std::int64_t scratch_bytes) {
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  Temporary acc{bytes};
  copy_bytes(acc.data(), source, bytes);
  if (!climb_node_tree(d, node, acc.data(), scratch_bytes)) return 0;
  if (d.nnodes >= 2) return node_leaders_reduce(d, node, acc.data() - d.sslot.true_lb);
  if (is_root) copy_bytes(data_of(d.recvbuf, d.sslot), acc.data(), bytes);
  return 0;
}

constexpr std::int64_t multi_arm_bytes = 2048;
constexpr std::int64_t flat_node_bytes = 128;
constexpr unsigned alpha_tenths = 10;

// Tiny vectors on uniform layouts: the first k tasks of every node (the arms) receive the partial
// results of child nodes along the multi-port tree, the node combines everything into its leader,
// and the leader of every node but the root's sends the node's result to an arm of its parent
// node; no node leaders' reduce follows.
int reduce_multi_arm(ccl_call_t& d, const RootedNode& node, bool is_root, const std::byte* source,
                     std::int64_t scratch_bytes) {
  const NodeBlocks& nb = node.blocks;
  const int T = nb.ntasks, N = d.nnodes;
  int k = d.radix[1];
  if (const int multi = ports_setting(_mpi_s_reduce_multi); multi != 0) k = std::min(multi, T);
  double g = 1.0 / (k + 1);
  if (unsigned(_mpi_s_reduce_alpha) <= alpha_tenths) g = _mpi_s_reduce_alpha * 0.1;
  const int me = d.node_pos[d.rank], root_node = d.node_pos[d.root] / T;
  const int pos = ((me / T - root_node + N) % N) * T + nb.index;
  int children[max_port_children], nchildren = 0, parent = 0;
  getchildren_ma(pos, k, N, T, children, &nchildren, &parent, g);
  const auto task_at = [&](int x) { return d.node_order[(root_node * T + x) % d.size]; };
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  const int head = node.state.root_pos >= 0 ? node.state.root_pos : 0;
  Temporary acc{bytes}, in{bytes};
  copy_bytes(acc.data(), source, bytes);
  for (int c = nchildren - 1; c >= 0; --c) {
    recv_bytes(d, in.data(), bytes, task_at(children[c]));
    combine_into(d, in.data(), acc.data(), d.count, nullptr);
  }
  bool leads = nb.index == head;
  // With MP_S_REDUCE_SHMBUF 0 a task's sum lives in a temporary, not its scratch buffer, which
  // the flat combine reads: tiny vectors then climb the node's tree too.
  if (bytes <= flat_node_bytes && _mpi_s_reduce_shmbuf != 0) {
    // Everybody's data waits in its scratch buffer while index 0 combines them in node order.
    copy_bytes(nb.own().scratch, acc.data(), bytes);
    if (nb.index == 0) {
      _barrier_onnode_firstn(nb, 1);
      copy_bytes(in.data(), nb.at(head).scratch, bytes);
      for (int j = 0; j < T; ++j) {
        if (j != head) combine_into(d, nb.at(j).scratch, in.data(), d.count, acc.data());
      }
      copy_bytes(nb.at(head).scratch, in.data(), bytes);
    }
    _barrier_onnode(nb);
    if (leads) copy_bytes(acc.data(), nb.at(head).scratch, bytes);
  } else {
    leads = climb_node_tree(d, node, acc.data(), scratch_bytes);
  }
  if (!leads) return 0;
  if (is_root) {
    copy_bytes(data_of(d.recvbuf, d.sslot), acc.data(), bytes);
    return 0;
  }
  send_bytes(d, acc.data(), bytes, task_at(parent));
  return 0;
}

// The small-vector path: tiny vectors on uniform layouts of several nodes take the arms, all
// others the node's split tree and the node leaders' reduce.
int reduce_small(ccl_call_t& d, const RootedNode& node, bool is_root, const std::byte* source,
                 std::int64_t scratch_bytes) {
  ++d.tag;
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  // The arms combine the node through its control blocks: a communicator without them never
  // takes that form.
  if (settings.use_13c_alg != 0 && d.radix[1] >= 2 && bytes <= multi_arm_bytes &&
      (d.kind == Kind::reduce || d.kind == Kind::allreduce) && node.has_blocks() &&
      d.node_pos != nullptr) {
    return reduce_multi_arm(d, node, is_root, source, scratch_bytes);
  }
  return reduce_small_tree(d, node, is_root, source, scratch_bytes);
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
