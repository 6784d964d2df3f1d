#include "mpi/coll/shm/scatterv_shm.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mpi/coll/ports.h"
#include "mpi/coll/shm/comm_blocks.h"
#include "mpi/coll/shm/control_block.h"
#include "mpi/coll/trees.h"
#include "mpi/core/comm_record.h"

namespace mpi::coll::shm {

namespace {

constexpr int completion_group = 8;
constexpr std::int64_t offset_word = sizeof(std::int64_t);

[[noreturn]] void fatal(int line, std::int64_t value) {
  ports.core.fatal(int(Err::internal_failure), line, "scatterv_shm", value);
}

int transport_error(int rc) { return rc == 0 ? 0 : ports.transport.map_error(rc); }

// A receive that must bring exactly `bytes` bytes; 117 (reported) otherwise.
int recv_exact(const ccl_call_t& d, void* into, std::int64_t count, const Layout* layout,
               std::int64_t bytes, int task) {
  TransferStatus st{};
  const int rc = ports.transport.recv(into, count, layout, task, -d.tag, d.context_id, nullptr, &st,
                                      nullptr, 0, 0);
  if (rc != 0) return transport_error(rc);
  if (std::int64_t(st.bytes) != bytes) {
    return ports.core.report_unlocked(d.comm, int(Err::truncated), bytes);
  }
  return 0;
}

// The sends a leader has posted, waited for together. Room for `most` is kept from the start, so
// that a posted handle never moves.
class Sends {
 public:
  explicit Sends(std::size_t most) { handles_.reserve(most); }
  int post(const void* buf, std::int64_t count, const Layout* layout, int task,
           const ccl_call_t& d) {
    handles_.push_back(0);
    return transport_error(ports.transport.send(buf, count, layout, task, -d.tag, d.context_id,
                                                &handles_.back(), SendMode::standard, nullptr, 0,
                                                0));
  }
  int wait() {
    const int n = int(handles_.size());
    if (n == 0) return 0;
    std::vector<std::uint32_t> done(handles_.size());
    std::vector<TransferStatus> st(handles_.size());
    const int rc = ports.transport.wait(n, handles_.data(), done.data(), st.data(), n);
    handles_.clear();
    return transport_error(rc);
  }

 private:
  std::vector<Handle> handles_;
};

// The merged layouts the root made for other nodes, released once their sends are done.
class MergedLayouts {
 public:
  ~MergedLayouts() {
    for (const Layout* l : layouts_) ports.layouts.release(l);
  }
  void keep(const Layout* l) { layouts_.push_back(l); }

 private:
  std::vector<const Layout*> layouts_;
};

// Where the blocks of this node are while its leader hands them out: the root's own buffer
// (block j at its displacement, in send elements), or the staging stream a leader received.
struct NodeBlocksSource {
  const ccl_call_t& d;
  const ScatterNode& node;
  bool at_root;
  const std::byte* staging = nullptr;
  std::vector<std::int64_t> offsets;  // staging only: block j starts at offsets[j]
  std::int64_t total = 0;

  int rank_at(int j) const { return d.rank_of[node.tasks[j]]; }
  std::int64_t length(int j) const {
    if (at_root) return std::int64_t(d.sendcounts[rank_at(j)]) * d.sslot.size;
    const int t = node.blocks.ntasks;
    return (j + 1 < t ? offsets[std::size_t(j + 1)] : total) - offsets[std::size_t(j)];
  }
  const std::byte* root_block(int r) const {
    return static_cast<const std::byte*>(d.sendbuf) + std::int64_t(d.displs[r]) * d.sslot.extent;
  }
  // Block j as a packed stream into `out` (room for length(j) bytes).
  void pack(int j, std::byte* out) const {
    const std::int64_t bytes = length(j);
    if (bytes == 0) return;
    if (!at_root) {
      std::memcpy(out, staging + offsets[std::size_t(j)], std::size_t(bytes));
      return;
    }
    const int r = rank_at(j);
    if (d.sslot.dense) {
      std::memcpy(out, root_block(r) + d.sslot.true_lb, std::size_t(bytes));
      return;
    }
    std::int64_t position = 0;
    ports.layouts.pack(root_block(r), d.sendcounts[r], d.sslot.layout, out, bytes, &position);
  }
  int send(int j, Sends& sends) const {
    if (at_root) {
      const int r = rank_at(j);
      return sends.post(root_block(r), d.sendcounts[r], d.sslot.layout, node.tasks[j], d);
    }
    return sends.post(staging + offsets[std::size_t(j)], length(j), ports.transport.byte,
                      node.tasks[j], d);
  }
};

// What arrived for this task as a packed stream of `bytes` bytes goes into its receive buffer:
// count x size bytes at most, a type resized to extent 0 included.
void unpack_own(const ccl_call_t& d, const std::byte* from, std::int64_t bytes) {
  const std::int64_t want = std::min<std::int64_t>(std::int64_t(d.recvcount) * d.rslot.size, bytes);
  if (want <= 0) return;
  if (d.rslot.dense) {
    std::memcpy(static_cast<std::byte*>(d.recvbuf) + d.rslot.true_lb, from, std::size_t(want));
    return;
  }
  std::int64_t position = 0;
  ports.layouts.unpack(from, want, &position, d.recvbuf, d.recvcount, d.rslot.layout);
}

void own_block_of_leader(const NodeBlocksSource& src, int own) {
  const ccl_call_t& d = src.d;
  if (src.at_root && d.recvbuf == MPI_IN_PLACE_ADDR) return;
  const std::int64_t bytes = src.length(own);
  if (!src.at_root) {
    unpack_own(d, src.staging, bytes);
    return;
  }
  std::unique_ptr<std::byte[]> packed{new std::byte[std::size_t(std::max<std::int64_t>(bytes, 1))]};
  src.pack(own, packed.get());
  unpack_own(d, packed.get(), bytes);
}

// The root's messages to the other nodes: the offset table, then every block in one message.
int root_to_nodes(const ccl_call_t& d, const ScatterNode& node, Sends& sends,
                  MergedLayouts& merged) {
  for (int c = 0; c < node.table.nodes(); ++c) {
    if (c == node.state.junior_root) continue;
    const int k = node.table.count(c);
    const std::int32_t* tasks = node.table.tasks(c);
    std::vector<std::int64_t> table(static_cast<std::size_t>(k)), displs;
    std::vector<std::int32_t> counts;
    std::int64_t running = 0;
    for (int j = 0; j < k; ++j) {
      const int r = d.rank_of[tasks[j]];
      table[std::size_t(j)] = running;
      running += std::int64_t(d.sendcounts[r]) * d.sslot.size;
      if (d.sendcounts[r] == 0) continue;
      displs.push_back(std::int64_t(d.displs[r]) * d.sslot.extent);
      counts.push_back(d.sendcounts[r]);
    }
    table[0] = running;
    const int rc =
        ports.transport.send(table.data(), k * offset_word, ports.transport.byte, tasks[0], -d.tag,
                             d.context_id, nullptr, SendMode::standard, nullptr, 0, 0);
    if (rc != 0) return transport_error(rc);
    // A node whose blocks are all empty gets an empty message.
    if (counts.empty()) {
      if (int e = sends.post(nullptr, 0, ports.transport.byte, tasks[0], d)) return e;
      continue;
    }
    const Layout* l =
        ports.layouts.merge(int(counts.size()), displs.data(), counts.data(), d.sslot.layout);
    if (l == nullptr) fatal(__LINE__, c);
    merged.keep(l);
    if (int e = sends.post(d.sendbuf, 1, l, tasks[0], d)) return e;
  }
  return 0;
}

int leader_serves(const ccl_call_t& d, const ScatterNode& node, NodeBlocksSource& src,
                  Sends& sends) {
  const NodeBlocks& nb = node.blocks;
  const int t = nb.ntasks;
  const int rel = 0;
  int children[max_tree_children + completion_group], nchildren = 0, count = 0, parent = 0;
  getchildren2(rel, completion_group, t, children, &nchildren, &count, &parent);
  if (t == 1) {
    own_block_of_leader(src, nb.index);
    return sends.wait();
  }
  std::int64_t longest = 0;
  for (int j = 0; j < t; ++j) longest = std::max(longest, src.length(j));
  const Mode mode = longest <= nb.segment->buf_size ? Mode::in_scratch : Mode::by_message;
  int rc = 0;
  if (mode == Mode::by_message) {
    for (int j = 0; j < t && rc == 0; ++j) {
      if (j != nb.index) rc = src.send(j, sends);
    }
  }
  const std::uint32_t tag = published_tag(d.tag);
  ControlBlock own{nb.own()};
  own.publish(tag, mode, 0);
  own_block_of_leader(src, nb.index);
  if (mode == Mode::in_scratch) {
    std::vector<bool> served(std::size_t(t), false);
    int remaining = t - 1;
    served[std::size_t(nb.index)] = true;
    // Tasks are served in the order in which they publish their blocks.
    wait_until([&] {
      for (int j = 0; j < t; ++j) {
        if (served[std::size_t(j)]) continue;
        ControlBlock b{nb.at(j)};
        if (word(b.words().tag).load(std::memory_order_acquire) != tag) continue;
        src.pack(j, b.scratch());
        b.mark_taken();
        served[std::size_t(j)] = true;
        --remaining;
      }
      return remaining == 0;
    });
  } else {
    const int e = sends.wait();
    if (rc == 0) rc = e;
    own.wait_counter(std::uint32_t(nchildren));
  }
  own.reset();
  const int e = sends.wait();
  return rc != 0 ? rc : e;
}

// A task that does not lead: its block comes from the leader's block or by message; with
// messages it reports through the completion tree even after a failed receive, so that no task
// of the node is left waiting for it.
int member_receives(const ccl_call_t& d, const ScatterNode& node) {
  const NodeBlocks& nb = node.blocks;
  const int t = nb.ntasks, base = node.state.root_pos >= 0 ? node.state.root_pos : 0;
  const int rel = (nb.index - base + t) % t;
  int children[max_tree_children + completion_group], nchildren = 0, count = 0, parent = 0;
  getchildren2(rel, completion_group, t, children, &nchildren, &count, &parent);
  const std::uint32_t tag = published_tag(d.tag);
  ControlBlock head{nb.at(base)};
  const Mode mode = head.take(tag);
  ControlBlock own{nb.own()};
  if (mode == Mode::in_scratch) {
    own.publish(tag, Mode::in_scratch, 0);
    own.wait_counter(1);
    unpack_own(d, own.scratch(), nb.segment->buf_size);
    own.reset();
    return 0;
  }
  if (mode != Mode::by_message) fatal(__LINE__, std::int64_t(mode));
  own.publish(tag, Mode::none, 0);
  const int rc = recv_exact(d, d.recvbuf, d.recvcount, d.rslot.layout,
                            std::int64_t(d.recvcount) * d.rslot.size, node.state.leader);
  if (nchildren > 0) own.wait_counter(std::uint32_t(nchildren));
  own.reset();
  ControlBlock up{nb.at((base + parent) % t)};
  if (parent != 0) up.take(tag);
  up.count_in();
  return rc;
}

}  // namespace

NodeTable::NodeTable(int comm, int nodes) : nodes_(nodes), rows_(std::size_t(nodes) * row_ints) {
  const group_rec& g = group_of(comm);
  const group_rec& j = group_of(comm_of(comm).junior);
  for (int c = 0; c < nodes; ++c) {
    _task_clustering(g.node_order, g.size, j.task_of[c], &rows_[std::size_t(c) * row_ints]);
  }
}

ScatterNode scatter_node(int comm, int root_task, int junior_root) {
  const group_rec& g = group_of(comm);
  ScatterNode node;
  node.blocks = node_blocks(comm);
  node.tasks = g.node_slice;
  node.state.leader = _get_node_leader(root_task, g.node_slice[0]);
  node.state.root_pos = _get_root_position(root_task, g.node_slice, g.node_ntasks);
  node.state.junior_root = junior_root;
  node.table = NodeTable(comm, group_of(comm_of(comm).junior).size);
  return node;
}

int scatterv_shm_alg(ccl_call_t& d, const ScatterNode& node) {
  const NodeBlocks& nb = node.blocks;
  const int own_task = node.tasks[nb.index];
  if (node.state.leader != own_task) return member_receives(d, node);
  const bool at_root = d.rank == d.root;
  Sends sends{std::size_t(node.table.nodes() + nb.ntasks)};
  MergedLayouts merged;
  NodeBlocksSource src{d, node, at_root};
  std::unique_ptr<std::byte[]> staging;
  int rc = 0;
  if (at_root) {
    rc = root_to_nodes(d, node, sends, merged);
  } else {
    const int root_task = d.task_of[d.root];
    const int t = nb.ntasks;
    src.offsets.resize(std::size_t(t));
    rc = recv_exact(d, src.offsets.data(), t * offset_word, ports.transport.byte, t * offset_word,
                    root_task);
    if (rc == 0) {
      src.total = src.offsets[0];
      src.offsets[0] = 0;
      staging.reset(new std::byte[std::size_t(std::max<std::int64_t>(src.total, 1))]);
      src.staging = staging.get();
      rc = recv_exact(d, staging.get(), src.total, ports.transport.byte, src.total, root_task);
    }
  }
  if (rc != 0) {
    // The node's tasks still wait for their blocks: hand out empty ones rather than none.
    src.at_root = false;
    src.offsets.assign(std::size_t(nb.ntasks), 0);
    src.total = 0;
  }
  const int served = leader_serves(d, node, src, sends);
  return rc != 0 ? rc : served;
}

}  // namespace mpi::coll::shm
