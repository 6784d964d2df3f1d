/*
 * Reduces one node's long vectors into its leader in two forms, both of which fall back to plain
 * messages into one area when the node has no control blocks. The chunked form lets the tasks work
 * in parallel on disjoint segments, kept in step by node barriers and a chunk counter in the
 * leader's block, and then runs the reduce among node leaders itself. The other form collects
 * whole vectors in the leader's area and leaves only the node's total, while the remaining tasks
 * count in through a tree of blocks.
 */
#include "mpi/coll/shm/reduce_long_shm.h"

#include "mpi/coll/shm/control_block.h"
#include "mpi/coll/shm/export.h"
#include "mpi/coll/shm/reduce_steps.h"
#include "mpi/coll/trees.h"

namespace mpi::coll::shm {

namespace {

constexpr int counting_group = 8;

int leader_index(const RootedNode& node) {
  return node.state.root_pos >= 0 ? node.state.root_pos : 0;
}

bool leads(const RootedNode& node) { return node.blocks.index == leader_index(node); }

const std::byte* own_source(const ccl_call_t& d, const RootedNode& node) {
  const bool in_place = node.state.root_pos == node.blocks.index && d.sendbuf == MPI_IN_PLACE_ADDR;
  return data_of(in_place ? d.recvbuf : d.sendbuf, d.sslot);
}

// slot 0 = slot T - 1 op (... op (slot 1 op slot 0)): the node's fixed order.
void fold_area(const ccl_call_t& d, std::byte* area, int ntasks, std::int64_t bytes) {
  for (int i = 1; i < ntasks; ++i) combine_into(d, area + i * bytes, area, d.count, nullptr);
}

// Without control blocks every task sends its vector to the leader, which reduces them all.
void gather_by_messages(ccl_call_t& d, const RootedNode& node, std::byte* result) {
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  const NodeBlocks& nb = node.blocks;
  if (!leads(node)) {
    send_bytes(d, own_source(d, node), bytes, node.tasks[leader_index(node)]);
    return;
  }
  Temporary area{nb.ntasks * bytes};
  AreaReceives receives{d, node, area.data(), bytes};
  copy_bytes(area.data() + nb.index * bytes, own_source(d, node), bytes);
  receives.wait_area();
  fold_area(d, area.data(), nb.ntasks, bytes);
  copy_bytes(result, area.data(), bytes);
}

// One chunk's own segment, reduced over every task's scratch buffer in node order into `into`.
void reduce_segment(const ccl_call_t& d, const NodeBlocks& nb, std::int64_t offset_bytes,
                    std::int64_t elements, std::byte* into, std::byte* bounce) {
  if (elements <= 0) return;
  // The first buffer is copied before the others are combined, so `into` must not overlap a
  // scratch buffer: task 2 writing straight into its own would lose its vector before its turn.
  copy_bytes(into, nb.at(0).scratch + offset_bytes, elements * d.sslot.size);
  for (int j = 1; j < nb.ntasks; ++j) {
    combine_into(d, nb.at(j).scratch + offset_bytes, into, elements, bounce);
  }
}

// The leader's block stays published for the whole call; its data-length word counts the chunks
// the leader has collected, so that no task stages the next chunk over a segment still unread.
void alls_through_blocks(ccl_call_t& d, const RootedNode& node, std::byte* result) {
  const NodeBlocks& nb = node.blocks;
  const std::int64_t size = d.sslot.size;
  const std::int64_t chunk = chunk_elements(nb.segment->buf_size, size);
  const std::int64_t nchunks = (std::int64_t(d.count) + chunk - 1) / chunk;
  const std::byte* source = own_source(d, node);
  const std::uint32_t tag = published_tag(d.tag);
  ControlBlock head{nb.at(leader_index(node))};
  std::uint32_t& collected = head.words().data_length[0];
  std::byte* const own_scratch = nb.own().scratch;
  Temporary bounce{std::min<std::int64_t>(chunk, d.count) * size};
  const bool leader = leads(node);

  if (leader) {
    head.publish(tag, Mode::in_scratch, 0);
  } else {
    const Mode mode = head.take(tag);
    if (mode != Mode::in_scratch && mode != Mode::by_message) reduce_fatal(__LINE__, int(mode));
  }
  // A segment can be as long as the chunk: 100 elements among 16 tasks give each = 100 / 128 * 8 =
  // 0, and the last task owns all 100.
  Temporary own_part{leader ? 0 : std::min<std::int64_t>(chunk, d.count) * size};
  for (std::int64_t c = 0; c < nchunks; ++c) {
    const std::int64_t first = c * chunk;
    const std::int64_t elements = std::min(chunk, std::int64_t(d.count) - first);
    const Segments seg{elements, nb.ntasks};
    // For 1000 elements and 3 tasks the element offsets are 0, 328 and 656, and the lengths 328,
    // 328 and 344.
    const std::int64_t o = seg.offset(nb.index) * size, len = seg.length(nb.index);
    if (!leader) {
      wait_until(
          [&] { return word(collected).load(std::memory_order_acquire) == std::uint32_t(c); });
    }
    copy_bytes(own_scratch, source + first * size, elements * size);
    // No task may read the other buffers before all of them hold this chunk.
    _barrier_onnode(nb);
    if (leader) {
      reduce_segment(d, nb, o, len, result + first * size + o, bounce.data());
    } else {
      reduce_segment(d, nb, o, len, own_part.data(), bounce.data());
      // Only this task reads this range of its own buffer during the reduction, so the write back
      // needs no barrier before it.
      copy_bytes(own_scratch + o, own_part.data(), len * size);
    }
    // The leader may collect only after every segment has been written back.
    _barrier_onnode(nb);
    if (!leader) continue;
    for (int i = 0; i < nb.ntasks; ++i) {
      if (i == nb.index) continue;
      const std::int64_t oi = seg.offset(i) * size;
      copy_bytes(result + first * size + oi, nb.at(i).scratch + oi, seg.length(i) * size);
    }
    head.advance(collected, std::uint32_t(c + 1));
  }
  // The leader gets here only after its last copy, so the others cannot leave, and reuse their
  // scratch buffers, while it still reads them.
  _barrier_onnode(nb);
  if (leader) head.reset();
}

}  // namespace

int reduce_onnode_alls(ccl_call_t& d, const RootedNode& node) {
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  const bool leader = leads(node);
  Temporary result{leader ? bytes : 0};
  if (node.has_blocks()) {
    alls_through_blocks(d, node, result.data());
  } else {
    gather_by_messages(d, node, result.data());
  }
  if (!leader) return 0;
  // The result starts at the data itself, so the address is moved back by the type's true lower
  // bound to form a buffer address.
  if (d.nnodes >= 2) return node_leaders_reduce(d, node, result.data() - d.sslot.true_lb);
  copy_bytes(data_of(d.recvbuf, d.sslot), result.data(), bytes);
  return 0;
}

// The area cannot be exported for the tasks' direct copies, so the vectors always go to the leader
// by message; the control blocks count the tasks whose vectors are on their way, on the two-level
// tree of the node.
int reduce_onnode_allc(ccl_call_t& d, const RootedNode& node) {
  const NodeBlocks& nb = node.blocks;
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  if (!node.has_blocks()) {
    gather_by_messages(d, node, data_of(d.recvbuf, d.sslot));
    return 0;
  }
  const int T = nb.ntasks, shift = leader_index(node);
  // Indexes are turned so that the leader is 0: with T = 4 and leader 2, indexes 2, 3, 0, 1 become
  // 0, 1, 2, 3.
  const int rel = (nb.index - shift + T) % T;
  const auto index_of = [&](int r) { return (r + shift) % T; };
  int children[max_tree_children + counting_group], nchildren = 0, count = 0, parent = 0;
  getchildren2(rel, counting_group, T, children, &nchildren, &count, &parent);
  const std::uint32_t tag = published_tag(d.tag);
  ControlBlock own{nb.own()};

  if (leads(node)) {
    Temporary area{T * bytes};
    int handle = no_export;
    std::uintptr_t start = 0;
    if (do_export(area.data(), std::int64_t(T) * d.count, d.sslot, &handle, &start) != -1) {
      reduce_fatal(__LINE__, handle);
    }
    AreaReceives receives{d, node, area.data(), bytes};
    // The others send only after taking this block, and by then the receives are already posted.
    own.publish(tag, Mode::by_message, std::uint64_t(bytes));
    copy_bytes(area.data() + nb.index * bytes, own_source(d, node), bytes);
    receives.wait_area();
    // Arrived vectors are not enough: the children also count themselves in on this block, so it
    // must not be reset before they have.
    own.wait_counter(std::uint32_t(nchildren));
    fold_area(d, area.data(), T, bytes);
    copy_bytes(data_of(d.recvbuf, d.sslot), area.data(), bytes);
    own.reset();
    return 0;
  }
  ControlBlock head{nb.at(shift)};
  const Mode mode = head.take(tag);
  if (mode != Mode::by_message) reduce_fatal(__LINE__, int(mode));
  own.publish(tag, Mode::none, 0);
  send_bytes(d, own_source(d, node), bytes, node.tasks[shift]);
  if (nchildren > 0) own.wait_counter(std::uint32_t(nchildren));
  ControlBlock up{nb.at(index_of(parent))};
  // The leader's block was already taken above; another parent's must be seen published for this
  // tag before it is counted in.
  if (parent != 0) up.take(tag);
  up.count_in();
  own.reset();
  return 0;
}

}  // namespace mpi::coll::shm
