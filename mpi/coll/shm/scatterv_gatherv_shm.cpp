#include "mpi/coll/shm/scatterv_gatherv_shm.h"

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

enum class Way { scatter, gather };

[[noreturn]] void fatal(int line, std::int64_t value) {
  ports.core.fatal(int(Err::internal_failure), line, "scatterv_gatherv_shm", value);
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

int send_now(const ccl_call_t& d, const void* buf, std::int64_t count, const Layout* layout,
             int task) {
  return transport_error(ports.transport.send(buf, count, layout, task, -d.tag, d.context_id,
                                              nullptr, SendMode::standard, nullptr, 0, 0));
}

// The transfers a leader has posted, completed together. Room for `most` is kept from the start,
// so that a posted handle never moves. A receive into which more arrived than it expected (which
// the transport drops whole) is 117, or, when the transfers only `relay` blocks on to the root,
// the room it had is kept for `refused` and the error left to the root.
class Transfers {
 public:
  Transfers(const ccl_call_t& d, std::size_t most, bool relay = false) : d_(d), relay_(relay) {
    handles_.reserve(most);
    expected_.reserve(most);
  }
  int send(const void* buf, std::int64_t count, const Layout* layout, int task) {
    handles_.push_back(0);
    expected_.push_back(-1);
    return transport_error(ports.transport.send(buf, count, layout, task, -d_.tag, d_.context_id,
                                                &handles_.back(), SendMode::standard, nullptr, 0,
                                                0));
  }
  int recv(void* buf, std::int64_t count, const Layout* layout, int task, std::int64_t expected) {
    handles_.push_back(0);
    expected_.push_back(expected);
    return transport_error(ports.transport.recv(buf, count, layout, task, -d_.tag, d_.context_id,
                                                &handles_.back(), nullptr, nullptr, 0, 0));
  }
  int wait() {
    const int n = int(handles_.size());
    if (n == 0) return 0;
    std::vector<std::uint32_t> done(handles_.size());
    std::vector<TransferStatus> st(handles_.size());
    const int rc = ports.transport.wait(n, handles_.data(), done.data(), st.data(), n);
    int result = transport_error(rc);
    for (int i = 0; i < n && result == 0; ++i) {
      const std::int64_t want = expected_[std::size_t(i)];
      if (want < 0 || std::int64_t(st[std::size_t(i)].bytes) <= want) continue;
      if (relay_) {
        refused_ = want;
      } else {
        result = ports.core.report_unlocked(d_.comm, int(Err::truncated), want);
      }
    }
    handles_.clear();
    expected_.clear();
    return result;
  }
  std::int64_t refused() const { return refused_; }

 private:
  const ccl_call_t& d_;
  bool relay_;
  std::int64_t refused_ = -1;
  std::vector<Handle> handles_;
  std::vector<std::int64_t> expected_;
};

// The merged layouts the root made for other nodes, released once their transfers are done.
class MergedLayouts {
 public:
  MergedLayouts() = default;
  MergedLayouts(const MergedLayouts&) = delete;
  ~MergedLayouts() {
    for (const Layout* l : layouts_) ports.layouts.release(l);
  }
  void keep(const Layout* l) { layouts_.push_back(l); }

 private:
  std::vector<const Layout*> layouts_;
};

// The root's buffer, which holds (scatterv) or takes (gatherv) every task's block, and each
// task's own block on the other side.
struct Sides {
  void* root_buf;
  const std::int32_t* counts;
  const TypeSlot* root_slot;
  void* own_buf;
  std::int32_t own_count;
  const TypeSlot* own_slot;
  bool root_keeps_own;  // MPI_IN_PLACE at the root: its own block stays where it is
};

Sides sides_of(const ccl_call_t& d, Way way) {
  if (way == Way::scatter) {
    return {d.sendbuf,
            d.sendcounts,
            &d.sslot,
            d.recvbuf,
            d.recvcount,
            &d.rslot,
            d.recvbuf == MPI_IN_PLACE_ADDR};
  }
  return {d.recvbuf,
          d.recvcounts,
          &d.rslot,
          d.sendbuf,
          d.count,
          &d.sslot,
          d.sendbuf == MPI_IN_PLACE_ADDR};
}

// count elements of a layout as a packed stream: dense ones are one copy from the true lower
// bound, whatever their extent (a type resized to extent 0 still carries count x size bytes).
void to_stream(const void* buf, std::int64_t count, const TypeSlot& t, std::byte* out,
               std::int64_t room) {
  const std::int64_t bytes = count * t.size;
  const std::int64_t n = std::min(bytes, room);
  if (n <= 0) return;
  if (t.dense) {
    std::memcpy(out, static_cast<const std::byte*>(buf) + t.true_lb, std::size_t(n));
    return;
  }
  std::int64_t position = 0;
  if (n == bytes) {
    ports.layouts.pack(buf, count, t.layout, out, bytes, &position);
    return;
  }
  std::unique_ptr<std::byte[]> whole{new std::byte[std::size_t(bytes)]};
  ports.layouts.pack(buf, count, t.layout, whole.get(), bytes, &position);
  std::memcpy(out, whole.get(), std::size_t(n));
}

// The mirror image: at most count x size bytes of the stream go into the buffer.
void from_stream(const std::byte* in, std::int64_t bytes, void* buf, std::int64_t count,
                 const TypeSlot& t) {
  const std::int64_t n = std::min(count * t.size, bytes);
  if (n <= 0) return;
  if (t.dense) {
    std::memcpy(static_cast<std::byte*>(buf) + t.true_lb, in, std::size_t(n));
    return;
  }
  std::int64_t position = 0;
  ports.layouts.unpack(in, n, &position, buf, count, t.layout);
}

// Where the blocks of this node are while its leader exchanges them: the root's own buffer
// (block j at its displacement), or the staging stream of another node's leader.
struct NodePlace {
  const ccl_call_t& d;
  const ScatterNode& node;
  Sides sides;
  bool at_root;
  std::byte* staging = nullptr;
  std::vector<std::int64_t> offsets;  // staging only: block j starts at offsets[j]
  std::int64_t total = 0;
  // Elements per block where the root's blocks are equal and in rank order (scatter and gather):
  // block r then starts at r x count elements, which may pass what a displacement holds.
  std::int64_t equal_count = -1;

  int rank_at(int j) const { return d.rank_of[node.tasks[j]]; }
  std::int64_t length(int j) const {
    if (at_root) return std::int64_t(sides.counts[rank_at(j)]) * sides.root_slot->size;
    const int t = node.blocks.ntasks;
    return (j + 1 < t ? offsets[std::size_t(j) + 1] : total) - offsets[std::size_t(j)];
  }
  std::byte* root_block(int r) const {
    const std::int64_t at = equal_count >= 0 ? r * equal_count : std::int64_t(d.displs[r]);
    return static_cast<std::byte*>(sides.root_buf) + at * sides.root_slot->extent;
  }
  std::byte* staged(int j) const { return staging + offsets[std::size_t(j)]; }
  void out(int j, std::byte* stream) const {
    if (!at_root) {
      if (length(j) > 0) std::memcpy(stream, staged(j), std::size_t(length(j)));
      return;
    }
    const int r = rank_at(j);
    to_stream(root_block(r), sides.counts[r], *sides.root_slot, stream, length(j));
  }
  void in(int j, const std::byte* stream) const {
    if (!at_root) {
      if (length(j) > 0) std::memcpy(staged(j), stream, std::size_t(length(j)));
      return;
    }
    const int r = rank_at(j);
    from_stream(stream, length(j), root_block(r), sides.counts[r], *sides.root_slot);
  }
  int post(int j, Way way, Transfers& x) const {
    const int task = node.tasks[j];
    if (!at_root) {
      return way == Way::scatter
                 ? x.send(staged(j), length(j), ports.transport.byte, task)
                 : x.recv(staged(j), length(j), ports.transport.byte, task, length(j));
    }
    const int r = rank_at(j);
    const Layout* l = sides.root_slot->layout;
    return way == Way::scatter ? x.send(root_block(r), sides.counts[r], l, task)
                               : x.recv(root_block(r), sides.counts[r], l, task, length(j));
  }
  // The leader's own block between its place and its own buffer. A block longer than the room it
  // goes to moves nothing: returns that room, else -1.
  std::int64_t own_block(Way way) const {
    const int own = node.blocks.index;
    if (at_root && sides.root_keeps_own) return -1;
    const std::int64_t bytes = length(own);
    const std::int64_t own_bytes = std::int64_t(sides.own_count) * sides.own_slot->size;
    if (way == Way::scatter && bytes > own_bytes) return own_bytes;
    if (way == Way::gather && own_bytes > bytes) return bytes;
    std::unique_ptr<std::byte[]> packed;
    std::byte* stream = staged_or_null(own);
    if (stream == nullptr) {
      packed.reset(new std::byte[std::size_t(std::max<std::int64_t>(bytes, 1))]);
      stream = packed.get();
    }
    if (way == Way::scatter) {
      if (at_root) out(own, stream);
      from_stream(stream, bytes, sides.own_buf, sides.own_count, *sides.own_slot);
    } else {
      to_stream(sides.own_buf, sides.own_count, *sides.own_slot, stream, bytes);
      if (at_root) in(own, stream);
    }
    return -1;
  }
  std::byte* staged_or_null(int j) const { return at_root ? nullptr : staged(j); }
};

// The root's exchange with the other nodes: the offset table, then every block in one message.
int root_with_nodes(const ccl_call_t& d, const ScatterNode& node, const Sides& sides, Way way,
                    Transfers& x, MergedLayouts& merged) {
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
      running += std::int64_t(sides.counts[r]) * sides.root_slot->size;
      if (sides.counts[r] == 0) continue;
      displs.push_back(std::int64_t(d.displs[r]) * sides.root_slot->extent);
      counts.push_back(sides.counts[r]);
    }
    table[0] = running;
    if (int rc = send_now(d, table.data(), k * offset_word, ports.transport.byte, tasks[0])) {
      return rc;
    }
    // A node whose blocks are all empty exchanges an empty message.
    const Layout* l = ports.transport.byte;
    std::int64_t n = 0;
    if (!counts.empty()) {
      l = ports.layouts.merge(int(counts.size()), displs.data(), counts.data(),
                              sides.root_slot->layout);
      if (l == nullptr) fatal(__LINE__, c);
      merged.keep(l);
      n = 1;
    }
    void* at = n == 0 ? nullptr : sides.root_buf;
    const int rc =
        way == Way::scatter ? x.send(at, n, l, tasks[0]) : x.recv(at, n, l, tasks[0], running);
    if (rc != 0) return rc;
  }
  return 0;
}

// The leader's part on its node. A block longer than its room moves nothing; its room is left in
// `too_long`, and reported as 117 unless the leader only relays its node's blocks to the root.
int node_exchanges(const ccl_call_t& d, const ScatterNode& node, const NodePlace& place, Way way,
                   Transfers& x, std::int64_t& too_long) {
  const NodeBlocks& nb = node.blocks;
  const int t = nb.ntasks;
  if (t == 1) {
    too_long = place.own_block(way);
    return x.wait();
  }
  int children[max_tree_children + completion_group], nchildren = 0, count = 0, parent = 0;
  getchildren2(0, completion_group, t, children, &nchildren, &count, &parent);
  std::int64_t longest = 0;
  for (int j = 0; j < t; ++j) longest = std::max(longest, place.length(j));
  const Mode mode = longest <= nb.segment->buf_size ? Mode::in_scratch : Mode::by_message;
  int rc = 0;
  if (mode == Mode::by_message) {
    for (int j = 0; j < t && rc == 0; ++j) {
      if (j != nb.index) rc = place.post(j, way, x);
    }
  }
  const std::uint32_t tag = published_tag(d.tag);
  ControlBlock own{nb.own()};
  own.publish(tag, mode, 0);
  too_long = place.own_block(way);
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
        if (way == Way::scatter) {
          place.out(j, b.scratch());
          // The task judges the block's length against its own room.
          store64(b.words().data_length, std::uint64_t(place.length(j)));
        } else if (std::int64_t(load64(b.words().data_length)) > place.length(j)) {
          if (too_long < 0) too_long = place.length(j);
        } else {
          place.in(j, b.scratch());
        }
        b.mark_taken();
        served[std::size_t(j)] = true;
        --remaining;
      }
      return remaining == 0;
    });
  } else {
    const int e = x.wait();
    if (rc == 0) rc = e;
    own.wait_counter(std::uint32_t(nchildren));
  }
  own.reset();
  const int e = x.wait();
  return rc == 0 ? e : rc;
}

int leader_exchanges(const ccl_call_t& d, const ScatterNode& node, const NodePlace& place, Way way,
                     Transfers& x) {
  std::int64_t too_long = -1;
  const int rc = node_exchanges(d, node, place, way, x, too_long);
  if (rc != 0 || too_long < 0) return rc;
  return ports.core.report_unlocked(d.comm, int(Err::truncated), too_long);
}

// A task that does not lead: its block goes through its own scratch buffer or by message; with
// messages it reports through the completion tree even after a failed transfer, so that no task
// of the node is left waiting for it.
int member_exchanges(const ccl_call_t& d, const ScatterNode& node, Way way) {
  const NodeBlocks& nb = node.blocks;
  const Sides sides = sides_of(d, way);
  const int t = nb.ntasks, base = node.state.root_pos >= 0 ? node.state.root_pos : 0;
  const int rel = (nb.index - base + t) % t;
  int children[max_tree_children + completion_group], nchildren = 0, count = 0, parent = 0;
  getchildren2(rel, completion_group, t, children, &nchildren, &count, &parent);
  const std::uint32_t tag = published_tag(d.tag);
  ControlBlock head{nb.at(base)};
  const Mode mode = head.take(tag);
  ControlBlock own{nb.own()};
  const std::int64_t room = nb.segment->buf_size;
  if (mode == Mode::in_scratch) {
    // Never more than the scratch buffer holds, whatever the own count says.
    own.publish(tag, [&](shmcc_ctrl_t& c) {
      word(c.mode).store(std::uint32_t(Mode::in_scratch), std::memory_order_relaxed);
      if (way == Way::gather) {
        to_stream(sides.own_buf, sides.own_count, *sides.own_slot, c.scratch, room);
        // What the task holds, which the leader compares with the room the root gives it.
        store64(c.data_length,
                std::uint64_t(sides.own_count) * std::uint64_t(sides.own_slot->size));
      }
    });
    own.wait_counter(1);
    // A scattered block longer than the room moves nothing, as a message of it would not.
    const std::int64_t own_bytes = std::int64_t(sides.own_count) * sides.own_slot->size;
    const std::int64_t length = std::int64_t(load64(own.words().data_length));
    const bool fits = way == Way::gather || length <= own_bytes;
    if (way == Way::scatter && fits) {
      from_stream(own.scratch(), length, sides.own_buf, sides.own_count, *sides.own_slot);
    }
    own.reset();
    return fits ? 0 : ports.core.report_unlocked(d.comm, int(Err::truncated), own_bytes);
  }
  if (mode != Mode::by_message) fatal(__LINE__, std::int64_t(mode));
  own.publish(tag, Mode::none, 0);
  const std::int64_t bytes = std::int64_t(sides.own_count) * sides.own_slot->size;
  const int rc = way == Way::scatter ? recv_exact(d, sides.own_buf, sides.own_count,
                                                  sides.own_slot->layout, bytes, node.state.leader)
                                     : send_now(d, sides.own_buf, sides.own_count,
                                                sides.own_slot->layout, node.state.leader);
  if (nchildren > 0) own.wait_counter(std::uint32_t(nchildren));
  own.reset();
  ControlBlock up{nb.at((base + parent) % t)};
  if (parent != 0) up.take(tag);
  up.count_in();
  return rc;
}

int exchange(ccl_call_t& d, const ScatterNode& node, Way way) {
  const NodeBlocks& nb = node.blocks;
  const int own_task = node.tasks[nb.index];
  if (node.state.leader != own_task) return member_exchanges(d, node, way);
  const Sides sides = sides_of(d, way);
  const bool at_root = d.rank == d.root;
  // Another node's gathering leader only passes its node's blocks on: a block that does not fit
  // the room the root gave it is the root's error, as it would be if the block came by message.
  const bool relays = way == Way::gather && !at_root;
  Transfers x{d, std::size_t(node.table.nodes() + nb.ntasks), relays};
  MergedLayouts merged;
  NodePlace place{d, node, sides, at_root};
  std::unique_ptr<std::byte[]> staging;
  const int t = nb.ntasks, root_task = d.task_of[d.root];
  int rc = 0;
  if (at_root) {
    rc = root_with_nodes(d, node, sides, way, x, merged);
  } else {
    place.offsets.resize(std::size_t(t));
    rc = recv_exact(d, place.offsets.data(), t * offset_word, ports.transport.byte, t * offset_word,
                    root_task);
    // Alone on its node, a gathering leader sends its block straight from its own buffer.
    if (rc == 0 && way == Way::gather && t == 1) {
      return send_now(d, sides.own_buf, sides.own_count, sides.own_slot->layout, root_task);
    }
    if (rc == 0) {
      place.total = place.offsets[0];
      place.offsets[0] = 0;
      // One byte more than the blocks: see the message to the root below.
      staging.reset(new std::byte[std::size_t(place.total + 1)]);
      staging[std::size_t(place.total)] = std::byte{0};
      place.staging = staging.get();
      if (way == Way::scatter) {
        rc =
            recv_exact(d, staging.get(), place.total, ports.transport.byte, place.total, root_task);
      }
    }
  }
  if (rc != 0) {
    // The node's tasks still wait on their leader: exchange empty blocks rather than none.
    place.at_root = false;
    place.offsets.assign(std::size_t(t), 0);
    place.total = 0;
    if (place.staging == nullptr) {
      staging.reset(new std::byte[1]());
      place.staging = staging.get();
    }
  }
  if (!relays) {
    const int done = leader_exchanges(d, node, place, way, x);
    return rc != 0 ? rc : done;
  }
  std::int64_t too_long = -1;
  int done = node_exchanges(d, node, place, way, x, too_long);
  // Even after a failure the root waits for this node's message. A block that did not fit left a
  // hole in it: one byte more than the root expects makes the root drop the node's message whole
  // and report the length error, so that nothing of it lands in the root's buffer.
  const bool refused = too_long >= 0 || x.refused() >= 0;
  // The root drops it unread, and the hole holds no byte of this task's writing.
  if (refused) std::memset(place.staging, 0, std::size_t(place.total));
  const int sent =
      send_now(d, place.staging, place.total + (refused ? 1 : 0), ports.transport.byte, root_task);
  if (done == 0) done = sent;
  return rc != 0 ? rc : done;
}

// Scatter and gather: equal blocks, and a split tree among the node leaders in which every leader
// forwards (scatter) or collects (gather) its whole subtree in one message; the root sends or
// receives each child's subtree in place in its own buffer through one merged layout.
int tree_exchange(ccl_call_t& d, const ScatterNode& node, Way way) {
  const NodeBlocks& nb = node.blocks;
  const bool at_root = d.rank == d.root;
  // Block r of the root's buffer starts at r x count elements of the root's type.
  const int root_count = way == Way::scatter ? d.count : d.recvcount;
  std::vector<std::int32_t> counts(std::size_t(d.size), root_count);
  (way == Way::scatter ? d.sendcounts : d.recvcounts) = counts.data();
  const int own_task = node.tasks[nb.index];
  if (node.state.leader != own_task) return member_exchanges(d, node, way);

  const Sides sides = sides_of(d, way);
  const std::int64_t block = at_root ? std::int64_t(d.recvcount) * d.rslot.size
                                     : std::int64_t(sides.own_count) * sides.own_slot->size;
  const int J = node.table.nodes(), rj = node.state.junior_root, t = nb.ntasks;
  int jr = rj;
  if (!at_root) {
    for (int c = 0; c < J; ++c) {
      if (c != rj && node.table.tasks(c)[0] == own_task) jr = c;
    }
  }
  constexpr std::int64_t fan_out_bytes = 32768;
  std::vector<int> children(std::size_t(std::max(J, max_tree_children))),
      sizes(children.size() + 1);
  int nchildren = 0, parent = 0;
  getchildren((jr - rj + J) % J, J, children.data(), sizes.data(), &nchildren, &parent,
              block >= fan_out_bytes ? 1.0 : 0.5);
  const auto node_at = [&](int x) { return (rj + x) % J; };
  const auto tasks_in = [&](int c) {
    std::int64_t n = 0;
    for (int x = children[std::size_t(c)]; x < children[std::size_t(c)] + sizes[std::size_t(c)];
         ++x) {
      n += node.table.count(node_at(x));
    }
    return n;
  };
  Transfers x{d, std::size_t(J + t + 1)};
  MergedLayouts merged;
  NodePlace place{d, node, sides, at_root};
  place.equal_count = root_count;

  if (at_root) {
    for (int c = nchildren - 1; c >= 0; --c) {
      std::vector<std::int64_t> at;
      std::vector<std::int32_t> n;
      for (int k = children[std::size_t(c)]; k < children[std::size_t(c)] + sizes[std::size_t(c)];
           ++k) {
        const int row = node_at(k);
        for (int j = 0; j < node.table.count(row); ++j) {
          if (root_count == 0) continue;
          at.push_back(std::int64_t(d.rank_of[node.table.tasks(row)[j]]) * root_count *
                       sides.root_slot->extent);
          n.push_back(root_count);
        }
      }
      const int to = node.table.tasks(node_at(children[std::size_t(c)]))[0];
      const Layout* l = ports.transport.byte;
      std::int64_t elements = 0;
      if (!n.empty()) {
        l = ports.layouts.merge(int(n.size()), at.data(), n.data(), sides.root_slot->layout);
        if (l == nullptr) fatal(__LINE__, c);
        merged.keep(l);
        elements = 1;
      }
      void* buf = elements == 0 ? nullptr : sides.root_buf;
      const std::int64_t expected = tasks_in(c) * root_count * sides.root_slot->size;
      const int rc = way == Way::scatter ? x.send(buf, elements, l, to)
                                         : x.recv(buf, elements, l, to, expected);
      if (rc != 0) return rc;
    }
    return leader_exchanges(d, node, place, way, x);
  }

  const int from = parent == 0 ? d.task_of[d.root] : node.table.tasks(node_at(parent))[0];
  std::int64_t subtree = t;
  for (int c = 0; c < nchildren; ++c) subtree += tasks_in(c);
  if (subtree < 2) {
    return way == Way::scatter
               ? recv_exact(d, sides.own_buf, sides.own_count, sides.own_slot->layout, block, from)
               : send_now(d, sides.own_buf, sides.own_count, sides.own_slot->layout, from);
  }
  std::unique_ptr<std::byte[]> staging{new std::byte[std::size_t(subtree * block)]};
  int rc = 0;
  if (way == Way::scatter) {
    rc = recv_exact(d, staging.get(), subtree * block, ports.transport.byte, subtree * block, from);
  }
  // The children's parts follow the node's own blocks, nearest child first.
  std::int64_t offset = t * block;
  for (int c = nchildren - 1; c >= 0 && rc == 0; --c) {
    const std::int64_t part = tasks_in(c) * block;
    const int to = node.table.tasks(node_at(children[std::size_t(c)]))[0];
    rc = way == Way::scatter ? x.send(staging.get() + offset, part, ports.transport.byte, to)
                             : x.recv(staging.get() + offset, part, ports.transport.byte, to, part);
    offset += part;
  }
  place.staging = staging.get();
  place.offsets.resize(std::size_t(t));
  for (int j = 0; j < t; ++j) place.offsets[std::size_t(j)] = j * block;
  place.total = rc == 0 ? t * block : 0;
  if (rc != 0) place.offsets.assign(std::size_t(t), 0);
  const int done = leader_exchanges(d, node, place, way, x);
  if (way == Way::gather) {
    // Even after a failure the parent waits for this subtree's message.
    const int sent = send_now(d, staging.get(), rc == 0 && done == 0 ? subtree * block : 0,
                              ports.transport.byte, from);
    if (rc == 0 && done == 0) rc = sent;
  }
  return rc != 0 ? rc : done;
}

}  // namespace

ScatterNode scatter_node(int comm, int root_task, int junior_root) {
  const group_rec& g = group_of(comm);
  ScatterNode node;
  node.blocks = node_blocks(comm);
  node.tasks = g.node_slice;
  node.state.leader = _get_node_leader(root_task, g.node_slice[0]);
  node.state.root_pos = _get_root_position(root_task, g.node_slice, g.node_ntasks);
  node.state.junior_root = junior_root;
  node.table = NodeTable(g);
  return node;
}

int scatterv_shm_alg(ccl_call_t& d, const ScatterNode& node) {
  return exchange(d, node, Way::scatter);
}

int gatherv_shm_alg(ccl_call_t& d, const ScatterNode& node) {
  return exchange(d, node, Way::gather);
}

int scatter_shm_alg(ccl_call_t& d, const ScatterNode& node) {
  return tree_exchange(d, node, Way::scatter);
}

int gather_shm_alg(ccl_call_t& d, const ScatterNode& node) {
  return tree_exchange(d, node, Way::gather);
}

}  // namespace mpi::coll::shm
