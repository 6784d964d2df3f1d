/*
 * Carries one message from the root into every task's user buffer, passing it within a node
 * through the leader's scratch buffer. bcast_shm_alg chooses between a tree form for small
 * messages, which stages the whole message in scratch at once, and a chunked form that streams it
 * piece by piece. In both, the leader publishes its block under the call's tag, readers wait for
 * that tag before touching scratch, and a full node barrier comes before the reset that frees the
 * block. All tasks of a node must therefore take the same form and enter the same barriers, even
 * for an empty message.
 */
#include "mpi/coll/shm/bcast_shm.h"

#include <cstring>

#include "mpi/coll/bcast.h"
#include "mpi/coll/cost_model.h"
#include "mpi/coll/driver.h"
#include "mpi/coll/ports.h"
#include "mpi/coll/shm/control_block.h"
#include "mpi/coll/shm/export.h"
#include "mpi/coll/shm/port_tree.h"
#include "mpi/coll/shm/settings.h"
#include "mpi/core/comm_record.h"
#include "mpi/env/settings.h"

namespace mpi::coll::shm {

namespace {

// Chunk j lives in slot j % 8, so chunk 8 overwrites chunk 0. The leader's and the readers'
// barriers are both placed by this number and have to stay in step.
constexpr int slots = 8;

// The message as the packed stream that passes through the leader's chunk slots, piece after
// piece in order: copied straight from or to the user buffer when its elements form one run,
// else walked through the datatype's layout, which stops and resumes at any byte, so that no
// copy of the whole message is ever made.
class Stream {
 public:
  // A null buffer or a zero length leaves the cursor or the walk unset. That holds because out()
  // and in() return before using either when there is nothing to move.
  Stream(ccl_call_t& d, std::int64_t bytes) : dense_(d.sslot.dense != 0) {
    if (dense_) {
      if (d.sendbuf != nullptr) at_ = static_cast<std::byte*>(d.sendbuf) + d.sslot.true_lb;
    } else if (bytes > 0) {
      ports.layouts.stream_start(&walk_, d.sslot.layout, d.sendbuf, bytes);
    }
  }
  void out(std::byte* to, std::int64_t n) {
    if (n <= 0) return;
    if (dense_) {
      std::memcpy(to, at_, std::size_t(n));
      at_ += n;
    } else {
      ports.layouts.stream_gather(&walk_, to, n);
    }
  }
  void in(const std::byte* from, std::int64_t n) {
    if (n <= 0) return;
    if (dense_) {
      std::memcpy(at_, from, std::size_t(n));
      at_ += n;
    } else {
      ports.layouts.stream_scatter(&walk_, from, n);
    }
  }

 private:
  bool dense_;
  std::byte* at_ = nullptr;
  LayoutStream walk_;
};

}  // namespace

// Works on the user buffer with the user's datatype, not on scratch, so a leader can start
// streaming to its node only after this returns.
int node_leaders_bcast(const ccl_call_t& d, int junior, int junior_root) {
  return on_node_leaders(junior, d.tag, "bcast_shm", [&](ccl_sched_t* shadow) {
    return _mpi_bcast(d.sendbuf, d.count, d.sslot.type, junior_root, junior, shadow, 0);
  });
}

int bcast_shm_chunked(ccl_call_t& d, const NodeBlocks& nb, bool leads, int leader_index, int junior,
                      int junior_root) {
  // What moves is count x size: a type resized to extent 0 still carries its data.
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  const std::int64_t chunk = segment_chunk(*nb.segment);
  const std::int64_t nchunks = (bytes + chunk - 1) / chunk;
  // With chunks of 1000 bytes, a message of 2500 has three: 1000, 1000 and 500. An empty message
  // has none, yet still goes through publish, take and the last barrier.
  const auto length = [&](std::int64_t j) { return std::min(chunk, bytes - j * chunk); };
  const auto slot = [&](ControlBlock& b, std::int64_t j) {
    return b.scratch() + (j % slots) * chunk;
  };
  ControlBlock block{nb.at(leader_index)};
  // The count of chunks written, kept in the first data_length word. It starts at 0 although chunk
  // 0 is already there, because the tag itself announces that chunk; chunk 1 then raises it to 2.
  std::uint32_t& published = block.words().data_length[0];
  const std::uint32_t tag = published_tag(d.tag);

  if (leads) {
    int rc = 0;
    if (d.nnodes > 1) rc = node_leaders_bcast(d, junior, junior_root);
    // Alone on its node, the leader has no readers, so the block is never published.
    if (nb.ntasks == 1) return rc;
    Stream stream{d, bytes};
    block.publish(tag, [&](shmcc_ctrl_t& c) {
      word(c.mode).store(std::uint32_t(Mode::in_scratch), std::memory_order_relaxed);
      store64(c.data_length, 0);
      if (nchunks > 0) stream.out(slot(block, 0), length(0));
    });
    for (std::int64_t i = 1; i < nchunks; ++i) {
      // Before chunk 8 replaces chunk 0, every reader must have copied chunks 0 to 7; readers
      // enter the matching barrier right after copying chunk 7.
      if (i % slots == 0) _barrier_onnode(nb);
      stream.out(slot(block, i), length(i));
      // The count is stored with release order after the chunk's bytes, so a reader that sees i +
      // 1 also sees chunk i.
      block.advance(published, std::uint32_t(i + 1));
    }
    _barrier_onnode(nb);
    block.reset();
    return rc;
  }

  Stream stream{d, bytes};
  block.take(tag);
  for (std::int64_t j = 0; j + 1 < nchunks; ++j) {
    stream.in(slot(block, j), length(j));
    if ((j + 1) % slots == 0) _barrier_onnode(nb);
    // Chunk j + 1 is ready once the count exceeds j + 1: after copying chunk 0, a reader waits for
    // a count of at least 2.
    block.wait_above(published, std::uint32_t(j + 1));
  }
  if (nchunks > 0) {
    // The last chunk is copied outside the loop since no further chunk is awaited after it. When
    // there are exactly 8 chunks, the final barrier alone covers them, on both sides.
    const std::int64_t last = nchunks - 1;
    stream.in(slot(block, last), length(last));
  }
  _barrier_onnode(nb);
  return 0;
}

namespace {

constexpr std::int64_t multi_port_bytes = 2048;
constexpr std::int64_t exported_form_bytes = 262144;
constexpr int alpha_tenths = 10;

int recv_bytes_exact(const ccl_call_t& d, void* into, std::int64_t count, const Layout* layout,
                     std::int64_t bytes, int task) {
  TransferStatus st{};
  const int rc = ports.transport.recv(into, count, layout, task, -d.tag, d.context_id, nullptr, &st,
                                      nullptr, 0, 0);
  if (rc != 0) return ports.transport.map_error(rc);
  // The length must match exactly: a shorter message is reported as truncated too.
  if (std::int64_t(st.bytes) != bytes) {
    return ports.core.report_unlocked(d.comm, int(Err::truncated), bytes);
  }
  return 0;
}

int send_to(const ccl_call_t& d, const void* buf, std::int64_t count, const Layout* layout,
            int task) {
  const int rc = ports.transport.send(buf, count, layout, task, -d.tag, d.context_id, nullptr,
                                      SendMode::standard, nullptr, 0, 0);
  return rc == 0 ? 0 : ports.transport.map_error(rc);
}

// The user's elements as a packed stream, and back: count x size bytes, whatever the extent.
void user_to_stream(const ccl_call_t& d, std::byte* out, std::int64_t bytes) {
  if (bytes <= 0) return;
  if (d.sslot.dense) {
    std::memcpy(out, static_cast<const std::byte*>(d.sendbuf) + d.sslot.true_lb,
                std::size_t(bytes));
    return;
  }
  std::int64_t position = 0;
  ports.layouts.pack(d.sendbuf, d.count, d.sslot.layout, out, bytes, &position);
}
void stream_to_user(const ccl_call_t& d, const std::byte* in, std::int64_t bytes) {
  if (bytes <= 0) return;
  if (d.sslot.dense) {
    std::memcpy(static_cast<std::byte*>(d.sendbuf) + d.sslot.true_lb, in, std::size_t(bytes));
    return;
  }
  std::int64_t position = 0;
  ports.layouts.unpack(in, bytes, &position, d.sendbuf, d.count, d.sslot.layout);
}

}  // namespace

int bcast_shm_ma(ccl_call_t& d, const NodeBlocks& nb, int leader_index) {
  const int T = nb.ntasks, N = d.nnodes;
  int R = d.radix[1];
  if (const int multi = ports_setting(_mpi_s_bcast_multi); multi != 0) R = std::min(T, multi);
  // By default 3 ports give 0.25; a setting from 0 to 10 replaces this with that many tenths, so 4
  // gives 0.4.
  double frac = 1.0 / (R + 1);
  if (_mpi_s_bcast_alpha >= 0 && _mpi_s_bcast_alpha <= alpha_tenths) {
    frac = _mpi_s_bcast_alpha * 0.1;
  }
  const int me = d.node_pos[d.rank], root_pos = d.node_pos[d.root];
  const int root_node = root_pos / T;
  // Positions are rotated by whole nodes so that the root's node becomes node 0, while the node
  // index stays. With T = 4, N = 3 and the root on node 2, the task at position 1 gets (0 - 2 + 3)
  // % 3 * 4 + 1 = 5, and task_at(5) leads back to position (8 + 5) % 12 = 1.
  const int pos = ((me / T - root_node + N) % N) * T + nb.index;
  int children[max_port_children], nchildren = 0, parent = 0;
  getchildren_ma(pos, R, N, T, children, &nchildren, &parent, frac);
  const auto task_at = [&](int x) { return d.node_order[(root_node * T + x) % d.size]; };
  const bool via_shm = _mpi_s_bcast_shmbuf != 0;
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  const bool is_root = d.rank == d.root;
  ControlBlock head{nb.at(leader_index)};
  const std::uint32_t tag = published_tag(d.tag);
  int rc = 0;

  if (nb.index == leader_index) {
    // Scratch is filled before publish, so publish's own wait for a free block would come too late
    // to protect data that readers of an earlier call may still be copying.
    head.wait_tag(std::uint32_t(TagWord::free));
    if (is_root) {
      user_to_stream(d, head.scratch(), bytes);
    } else if (via_shm) {
      rc = recv_bytes_exact(d, head.scratch(), bytes, ports.transport.byte, bytes, task_at(parent));
    } else {
      rc = recv_bytes_exact(d, d.sendbuf, d.count, d.sslot.layout, bytes, task_at(parent));
      if (rc == 0) user_to_stream(d, head.scratch(), bytes);
    }
    // Reached even when the receive failed, because the node's other tasks wait for this tag; rc
    // then skips only this task's sends.
    head.publish(tag, Mode::in_scratch, std::uint64_t(bytes));
  } else {
    head.take(tag);
  }
  if (via_shm) {
    for (int c = 0; c < nchildren && rc == 0; ++c) {
      rc = send_to(d, head.scratch(), bytes, ports.transport.byte, task_at(children[c]));
    }
    // Forwarding comes first, as the children across the nodes depend on it and scratch already
    // holds all they need.
    if (!is_root) stream_to_user(d, head.scratch(), bytes);
  } else {
    // Here the sends read the user buffer, so it must be filled first. The leader's own already
    // holds the message, received or as root.
    if (nb.index != leader_index) stream_to_user(d, head.scratch(), bytes);
    for (int c = 0; c < nchildren && rc == 0; ++c) {
      rc = send_to(d, d.sendbuf, d.count, d.sslot.layout, task_at(children[c]));
    }
  }
  // Scratch is read by the copies and, in the scratch form, by the sends above; the leader may
  // free the block only after all of them are done.
  _barrier_onnode(nb);
  if (nb.index == leader_index) head.reset();
  return rc;
}

int bcast_shm_alg(ccl_call_t& d, const NodeBlocks& nb, bool leads, int leader_index, int junior,
                  int junior_root) {
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  // A message of exactly 2048 bytes still takes the tree. The position table is required because
  // the tree computes parents and children from node-ordered positions.
  if (settings.use_13c_alg != 0 && d.radix[1] >= 2 && bytes <= multi_port_bytes &&
      (d.kind == Kind::bcast || d.kind == Kind::allreduce) && d.node_pos != nullptr) {
    return bcast_shm_ma(d, nb, leader_index);
  }
  // The exported-buffer form would lend the leader's buffer to the node's direct copies; with the
  // export declined, every task of the node takes the chunked form instead.
  if (settings.use_13c_alg == 2 && d.nnodes >= 2 && bytes > exported_form_bytes &&
      (d.kind == Kind::bcast || d.kind == Kind::allreduce) && leads && nb.ntasks > 1) {
    int handle = no_export;
    std::uintptr_t start = 0;
    // A refusal falls through to the chunked form, which the node's other tasks enter without
    // trying an export. Any other result is fatal, as nothing below uses the handle.
    if (do_export(d.sendbuf, d.count, d.sslot, &handle, &start) != -1) {
      ports.core.fatal(int(Err::internal_failure), __LINE__, "bcast_shm", handle);
    }
  }
  return bcast_shm_chunked(d, nb, leads, leader_index, junior, junior_root);
}

}  // namespace mpi::coll::shm
