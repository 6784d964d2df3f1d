#include "mpi/coll/shm/alltoall_shm.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "mpi/coll/ports.h"
#include "mpi/coll/shm/control_block.h"

namespace mpi::coll::shm {

namespace {

constexpr int max_node_tasks = waiter_slots;

[[noreturn]] void fatal(int line, std::int64_t value) {
  ports.core.fatal(int(Err::internal_failure), line, "alltoall_shm", value);
}

// The call as the staging sees it: every block moves as its b = count x size packed bytes, so a
// type of extent 0 that holds data still moves, and one of size 0 moves nothing.
struct Staging {
  ccl_call_t& c;
  int n, t, nodes, n0, l0;
  std::int64_t b;

  int rank_at(int position) const { return c.rank_of[c.task_of[position]]; }

  // Where the bytes a node task j contributes to node k (relative to the own node) go in A, with
  // the blocks of one counterpart node forming one chunk of t blocks.
  std::int64_t staged_at(int k_rel, int j) const { return (std::int64_t(k_rel) * t + j) * b; }

  void out(Immediate& x, int r, std::byte* to) const {
    if (b == 0) return;
    const std::int64_t at = std::int64_t(r) * c.count * c.sslot.extent;
    if (c.sslot.dense) {
      std::memcpy(to, static_cast<const std::byte*>(c.sendbuf) + c.sslot.true_lb + at,
                  std::size_t(b));
    } else {
      x.pack(at_bytes(c.sendbuf, at), c.count, c.sslot.layout, to, b);
    }
  }
  void in(Immediate& x, int r, const std::byte* from) const {
    if (b == 0) return;
    const std::int64_t at = std::int64_t(r) * c.recvcount * c.rslot.extent;
    if (c.rslot.dense) {
      std::memcpy(static_cast<std::byte*>(c.recvbuf) + c.rslot.true_lb + at, from, std::size_t(b));
    } else {
      x.unpack(from, b, at_bytes(c.recvbuf, at), c.recvcount, c.rslot.layout);
    }
  }
};

// All n blocks of every task fit its scratch buffer: each task writes its whole send buffer there
// and publishes it; the others take from it the blocks for their counterparts as soon as it is
// published, with no barrier before reading.
void redistribute_small(Immediate& x, const Staging& s, const NodeBlocks& nb, std::byte* a) {
  ControlBlock own{nb.own()};
  const std::uint32_t tag = published_tag(s.c.tag);
  own.wait_tag(std::uint32_t(TagWord::free));
  for (int r = 0; r < s.n; ++r) s.out(x, r, own.scratch() + r * s.b);
  own.publish(tag, Mode::in_scratch, std::uint64_t(s.n * s.b));
  std::array<bool, max_node_tasks> done{};
  int remaining = nb.ntasks;
  wait_until([&] {
    for (int j = 0; j < nb.ntasks; ++j) {
      if (done[std::size_t(j)]) continue;
      shmcc_ctrl_t& theirs = nb.at(j);
      if (word(theirs.tag).load(std::memory_order_acquire) != tag) continue;
      if (s.b > 0) {
        for (int k = 0; k < s.nodes; ++k) {
          const int r = s.rank_at(k * s.t + s.l0);
          std::memcpy(a + s.staged_at((k - s.n0 + s.nodes) % s.nodes, j), theirs.scratch + r * s.b,
                      std::size_t(s.b));
        }
      }
      done[std::size_t(j)] = true;
      --remaining;
    }
    return remaining == 0;
  });
  _barrier_onnode(nb);
}

// The blocks do not fit: each task lays its blocks out as one stream per destination node index
// (stream l holds the blocks for the tasks with node index l, node 0 first) and passes the
// streams through its scratch buffer in rounds of one slot per node task, each round between two
// node barriers. A block may straddle two rounds.
void redistribute_large(Immediate& x, const Staging& s, const NodeBlocks& nb, std::byte* a,
                        std::byte* p) {
  const int tasks = nb.ntasks;
  const std::int64_t stream = std::int64_t(s.nodes) * s.b;
  for (int r = 0; r < s.n; ++r) {
    const int pos = s.c.node_pos[r];
    s.out(x, r, p + (std::int64_t(pos % s.t) * s.nodes + pos / s.t) * s.b);
  }
  const std::int64_t slot = nb.segment->buf_size / tasks;
  const std::int64_t rounds = (stream + slot - 1) / slot;
  ControlBlock own{nb.own()};
  own.publish(published_tag(s.c.tag), Mode::in_scratch, std::uint64_t(stream));
  for (std::int64_t round = 0; round < rounds; ++round) {
    const std::int64_t from = round * slot, len = std::min(slot, stream - from);
    for (int l = 0; l < tasks; ++l) {
      std::memcpy(own.scratch() + l * slot, p + l * stream + from, std::size_t(len));
    }
    _barrier_onnode(nb);
    for (int j = 0; j < tasks; ++j) {
      const std::byte* piece = nb.at(j).scratch + s.l0 * slot;
      for (std::int64_t o = from; o < from + len;) {
        const int k = int(o / s.b);
        const std::int64_t within = o % s.b, part = std::min(s.b - within, from + len - o);
        std::memcpy(a + s.staged_at((k - s.n0 + s.nodes) % s.nodes, j) + within, piece + (o - from),
                    std::size_t(part));
        o += part;
      }
    }
    _barrier_onnode(nb);
  }
}

}  // namespace

void alltoall_node_staged(Immediate& x, ccl_call_t& c, const NodeBlocks& nb) {
  const Staging s{c,
                  c.size,
                  c.max_tpn,
                  c.nnodes,
                  c.rank / c.max_tpn,
                  c.rank % c.max_tpn,
                  std::int64_t(c.count) * c.sslot.size};
  if (nb.index != s.l0 || nb.ntasks != s.t || s.t > max_node_tasks) fatal(__LINE__, -1);
  auto* a = static_cast<std::byte*>(x.temp(s.n * s.b));
  // The receive buffer serves as pack buffer when its n blocks are one run of n x b bytes; it
  // starts at its true lower bound, so that the bytes before the data stay untouched.
  std::byte* p = nullptr;
  if (c.sslot.dense && c.rslot.dense && std::int64_t(c.recvcount) * c.rslot.extent == s.b) {
    p = static_cast<std::byte*>(c.recvbuf) + c.rslot.true_lb;
  } else {
    p = static_cast<std::byte*>(x.temp(s.n * s.b));
  }

  if (s.n * s.b <= nb.segment->buf_size) {
    redistribute_small(x, s, nb, a);
  } else {
    redistribute_large(x, s, nb, a, p);
  }
  // Every node task has passed the last node barrier, so none still reads the own block.
  ControlBlock{nb.own()}.reset();

  // The log-step exchange among counterparts, one chunk of t blocks per partner node: chunk k of
  // A holds what this node sends to the node k ahead, until the step that carries it there.
  const std::int64_t chunk = std::int64_t(s.t) * s.b;
  const Layout* byte = ports.transport.byte;
  for (int d = 1; d < s.nodes && x.ok(); d *= 2) {
    int m = 0;
    for (int k = 0; k < s.nodes; ++k) {
      if (k & d) x.copy(p + (m++) * chunk, a + k * chunk, chunk);
    }
    const std::int64_t bytes = m * chunk;
    x.post_send({p, bytes, byte}, c.task_of[((s.n0 + d) % s.nodes) * s.t + s.l0]);
    x.recv_now({p + bytes, bytes, byte}, c.task_of[((s.n0 - d + s.nodes) % s.nodes) * s.t + s.l0],
               bytes);
    x.wait_all();
    for (int k = 0, i = m; k < s.nodes; ++k) {
      if (k & d) x.copy(a + k * chunk, p + (i++) * chunk, chunk);
    }
  }
  if (!x.ok()) return;
  // Chunk k of A now holds what the node k behind sent this task.
  for (int k = 0; k < s.nodes; ++k) {
    for (int j = 0; j < s.t; ++j) {
      s.in(x, s.rank_at(k * s.t + j), a + s.staged_at((s.n0 - k + s.nodes) % s.nodes, j));
    }
  }
}

}  // namespace mpi::coll::shm
