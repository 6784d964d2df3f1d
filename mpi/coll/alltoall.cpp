/*
 * Gives each task's separate block for each peer to that peer, for equal blocks, per-peer lengths
 * and per-peer datatypes. The entry points call _mpi_ functions, whose shared drivers fill a
 * descriptor, record and check it, turn intercommunicators aside and pass a lambda the right to
 * run. Small accessors over the descriptor hide how blocks are laid out, so the pairwise exchanges
 * serve several forms. Blocking calls may use windows that react to completions; scheduled calls
 * use fixed batches or the log-step exchange. Node ordering rewrites the descriptor's rank and
 * task table, so block lookups then have to translate positions back to ranks.
 */
#include "mpi/coll/alltoall.h"

#include <algorithm>
#include <cstdio>

#include "mpi/coll/cost_model.h"
#include "mpi/coll/exchange.h"
#include "mpi/coll/shm/alltoall_shm.h"
#include "mpi/coll/trees.h"
#include "mpi/core/comm_record.h"

namespace mpi::coll {

namespace {

// Where the block for (or from) peer j lies, how many elements of which type it holds: one
// accessor per form, so one exchange serves all three all-to-alls.
struct FixedBlocks {
  // The accessor refers to the descriptor and copies nothing, so the descriptor must outlive it.
  const ccl_call_t& c;
  // The index is widened before the multiplication so that the offset is computed in 64 bits.
  // Blocks are placed by extent, not size: count 3 with extent 8 puts the block for peer 2 at byte
  // 48.
  void* out(int j) const { return at_bytes(c.sendbuf, std::int64_t(j) * c.count * c.sslot.extent); }
  void* in(int j) const {
    return at_bytes(c.recvbuf, std::int64_t(j) * c.recvcount * c.rslot.extent);
  }
  std::int64_t scount(int) const { return c.count; }
  std::int64_t rcount(int) const { return c.recvcount; }
  const TypeSlot& sslot(int) const { return c.sslot; }
  const TypeSlot& rslot(int) const { return c.rslot; }
};

struct VBlocks {
  const ccl_call_t& c;
  // Displacements count elements of the datatype: displs[j] = 5 with extent 8 is byte 40. In the
  // descriptor displs is the send side and rdispls the receive side.
  void* out(int j) const { return at_bytes(c.sendbuf, c.displs[j] * c.sslot.extent); }
  void* in(int j) const { return at_bytes(c.recvbuf, c.rdispls[j] * c.rslot.extent); }
  std::int64_t scount(int j) const { return c.sendcounts[j]; }
  std::int64_t rcount(int j) const { return c.recvcounts[j]; }
  const TypeSlot& sslot(int) const { return c.sslot; }
  const TypeSlot& rslot(int) const { return c.rslot; }
};

struct WBlocks {
  const ccl_call_t& c;
  // Here the displacements are already bytes, as peers may have different datatypes and so no
  // common extent to scale by.
  void* out(int j) const { return at_bytes(c.sendbuf, c.displs[j]); }
  void* in(int j) const { return at_bytes(c.recvbuf, c.rdispls[j]); }
  std::int64_t scount(int j) const { return c.sendcounts[j]; }
  std::int64_t rcount(int j) const { return c.recvcounts[j]; }
  const TypeSlot& sslot(int j) const { return c.stypes[j]; }
  const TypeSlot& rslot(int j) const { return c.rtypes[j]; }
};

template <class B>
Piece outgoing(const B& b, int j) {
  return {b.out(j), b.scount(j), b.sslot(j).layout};
}
template <class B>
Piece incoming(const B& b, int j) {
  return {b.in(j), b.rcount(j), b.rslot(j).layout};
}
template <class B>
std::int64_t send_bytes(const B& b, int j) {
  // Message lengths use the type's size, the data it carries, whereas the accessors place blocks
  // by extent, which may include gaps.
  return b.scount(j) * b.sslot(j).size;
}
template <class B>
std::int64_t recv_bytes(const B& b, int j) {
  return b.rcount(j) * b.rslot(j).size;
}

template <Exchange X, class B>
void own_block(X& x, const B& b, int me) {
  // The task's own block takes no message. The index is a rank in the caller's numbering, so a
  // node-ordered caller must save its rank before switching.
  x.typed_copy(b.out(me), b.scount(me), b.sslot(me), b.in(me), b.rcount(me), b.rslot(me));
}

// Node-ordered positions: node p / t, local index p mod t. The partner of each round, with the own
// node met in the round in which it sits out or comes last.
int local_partner(int j, int l0, int t) {
  // With t odd there are t rounds and a negative match marks the one a task sits out; returning l0
  // uses that round for its own index. With t even the t - 1 matched rounds leave the last one for
  // it: t = 4 pairs in rounds 0 to 2 and returns l0 in round 3.
  if (t % 2 != 0) {
    const int l = _mpi_match(j, l0, t);
    return l < 0 ? l0 : l;
  }
  return j < t - 1 ? _mpi_match(j, l0, t) : l0;
}

// The same rule one level up, so that in nodes rounds a node meets the others and, once, itself.
int node_partner(int k, int n0, int nodes) {
  if (nodes % 2 != 0) {
    const int m = _mpi_match(k, n0, nodes);
    return m < 0 ? n0 : m;
  }
  return k < nodes - 1 ? _mpi_match(k, n0, nodes) : n0;
}

// Calls visit(position) for every partner of the batched exchanges, in round order.
template <class F>
void batched_rounds(const ccl_call_t& c, bool by_node, F&& visit) {
  const int n = c.size, me = c.rank;
  if (!by_node) {
    // An even n needs n - 1 rounds and an odd n needs n, because someone sits out each time: n = 4
    // runs k from 0 to 2, n = 5 from 0 to 4. The range test drops the round without a partner.
    for (int k = 0; k <= n + n % 2 - 2; ++k) {
      const int p = _mpi_match(k, me, n);
      if (p >= 0 && p < n) visit(p);
    }
    return;
  }
  // The division is valid only if c.rank is already a node-ordered position and each node has t
  // tasks. With t = 2 and two nodes, position 1 visits 2 and 3 on the other node, then 0 on its
  // own, and skips itself.
  const int t = c.max_tpn, nodes = c.nnodes, n0 = me / t, l0 = me % t;
  for (int k = 0; k < nodes; ++k) {
    const int m = node_partner(k, n0, nodes);
    for (int j = 0; j < t; ++j) {
      const int p = m * t + local_partner(j, l0, t);
      if (p >= 0 && p < n && p != me) visit(p);
    }
  }
}

// Switches the descriptor to node-ordered positions; the caller sees the change.
void to_node_order(ccl_call_t& c) {
  // Both tables are needed for the switch; without them the job is stopped rather than run with
  // mixed numberings.
  if (c.node_order == nullptr || c.node_pos == nullptr) {
    ports.core.fatal(code(Err::internal_failure), __LINE__, "alltoall.cpp", -1);
  }
  // This may run only once for a descriptor: node_pos is indexed by the old rank, and a second
  // pass would translate a position as if it were a rank.
  c.rank = c.node_pos[c.rank];
  c.task_of = c.node_order;
}

// The rank whose blocks are exchanged with position p.
int rank_at(const ccl_call_t& c, bool by_node, int p) {
  // Buffers stay in the caller's rank order even when the exchange runs over positions. If
  // node_order is 0, 2, 1, 3, position 1 is task 2, and its blocks are those of rank_of[2].
  return by_node ? c.rank_of[c.task_of[p]] : p;
}

// The block limit applies to one pair, while the other two are compared after multiplying by the
// tasks on a node, so that they bound the load of the whole node.
constexpr std::int64_t batch_block_limit = 30000;
constexpr std::int64_t batch_bytes_limit = 120000;
constexpr int batch_pairs_limit = 40;

// Batched pairwise exchange: every pair of a batch is posted before the batch is waited for.
template <Exchange X>
void scatter_batched(X& x, ccl_call_t& c) {
  const bool by_node = node_ordered(c);
  // Taken before the switch to positions, because own_block looks the block up by rank.
  const int own = c.rank;
  if (by_node) to_node_order(c);
  const FixedBlocks b{c};
  own_block(x, b, own);
  const std::int64_t block = c.count * c.sslot.size;
  // Long messages post the send first, short ones the receive. The test uses the receive length,
  // which the checks have made equal to the send length.
  const bool send_first = c.recvcount * c.rslot.size >= settings.atoa_switch_point;
  const int t = c.max_tpn;
  std::int64_t sum = 0;
  int pairs = 0;
  batched_rounds(c, by_node, [&](int p) {
    // batched_rounds has no early exit, so after a failure the remaining visits fall through
    // without posting.
    if (!x.ok()) return;
    const int r = rank_at(c, by_node, p), task = c.task_of[p];
    if (send_first) x.post_send(outgoing(b, r), task);
    x.post_recv(incoming(b, r), task, recv_bytes(b, r));
    if (!send_first) x.post_send(outgoing(b, r), task);
    sum += block;
    ++pairs;
    // With t = 4 and 10000-byte blocks the fourth pair brings t * sum to 160000 and ends the
    // batch. With 1000-byte blocks the pair count ends it first, at the eleventh pair, where 4 *
    // 11 exceeds 40.
    if (block > batch_block_limit || t * sum > batch_bytes_limit || t * pairs > batch_pairs_limit) {
      sum = 0;
      pairs = 0;
      x.wait_all();
    }
  });
  // The last batch usually ends below the limits and is waited for here.
  x.wait_all();
}

constexpr std::int64_t pair_bytes_limit = 20000;
constexpr std::int64_t v_batch_bytes_limit = 100000;

// Batched exchange with per-peer blocks. The batch sum lags one pair: it adds the bytes of the
// pair before.
template <Exchange X, class B>
void scatter_v_batched(X& x, ccl_call_t& c, const B& b) {
  own_block(x, b, c.rank);
  const int t = c.max_tpn;
  std::int64_t pair_bytes = 0, sum = 0;
  int pairs = 0;
  // Node order is off, so p is a plain rank and can index both the blocks and task_of.
  batched_rounds(c, false, [&](int p) {
    if (!x.ok()) return;
    x.post_send(outgoing(b, p), c.task_of[p]);
    x.post_recv(incoming(b, p), c.task_of[p], recv_bytes(b, p));
    ++pairs;
    sum += pair_bytes;
    pair_bytes = send_bytes(b, p) + recv_bytes(b, p);
    // A pair above 20000 bytes is waited for at once. With 15000-byte pairs and t = 1 the lagging
    // sum reaches 105000 at the eighth pair, which ends the first batch.
    if (pair_bytes > pair_bytes_limit || sum > v_batch_bytes_limit ||
        t * pairs > batch_pairs_limit) {
      sum = 0;
      pairs = 0;
      x.wait_all();
    }
  });
  x.wait_all();
}

// ---- Windowed exchanges (blocking only: they react to completions) ----

constexpr std::int64_t small_block = 32768;
constexpr std::int64_t window_bytes = 262144;
constexpr int window_messages = 80;
constexpr int min_window = 2;

// outstanding counts transfers posted but not yet retired. When it reaches threshold, up to
// wait_count completions are waited for before more is posted. A recv_first of 1 posts the receive
// of a pair before its send; other values post the send first.
struct Window {
  int threshold = min_window;
  int wait_count = min_window;
  int recv_first = -1;
  int outstanding = 0;
};

// Small blocks get a window sized by bytes and by messages, shared among the node's t tasks;
// larger ones keep the minimum of 2. For 8192-byte blocks and t = 4, by_bytes is 262144 / 32768 =
// 8 and by_count is 20, so the window is 8. Empty blocks count as one byte to avoid a division by
// zero. Nonzero settings then override the result, and the threshold still cannot fall below 2.
Window window_for(std::int64_t block, int t) {
  Window w;
  if (block <= small_block) {
    const std::int64_t by_bytes = window_bytes / (std::max<std::int64_t>(block, 1) * t);
    const int by_count = window_messages / t;
    w.threshold = w.wait_count = static_cast<int>(
        std::max<std::int64_t>(min_window, std::min<std::int64_t>(by_bytes, by_count)));
  }
  if (settings.atoa_wait_thresh != 0) w.threshold = std::max(min_window, settings.atoa_wait_thresh);
  if (settings.atoa_wait_cnt != 0) w.wait_count = settings.atoa_wait_cnt;
  w.recv_first = settings.atoa_recv_first != 0 ? settings.atoa_recv_first : -1;
  return w;
}

// Waits until k more transfers have completed, then length-checks and retires those entries.
// `retired(entry)` sees each retired entry before its flag is cleared.
template <class F>
void retire(Immediate& x, Window& w, int k, F&& retired) {
  ccl_call_t& c = x.call();
  const int posted = x.posted();
  // The wait counts completions over the posted entries, including those already dealt with, so
  // these are added to k: 10 posted, 6 outstanding and k = 2 wait for 6 in total.
  x.wait_some(k + (posted - w.outstanding));
  for (int i = 0; i < posted && x.ok(); ++i) {
    // More than k entries may have completed, and each one found is retired. Clearing the flag
    // afterwards keeps a later pass from counting the same entry again.
    if (c.req_flags[i] == 1 &&
        c.statuses[i].state == static_cast<std::uint32_t>(TransferState::complete)) {
      retired(i);
      x.check_lengths(i, i + 1);
      c.req_flags[i] = 0;
      --w.outstanding;
    }
  }
  // The entry table can be reset only when nothing in it is still in flight; until then it keeps
  // growing.
  if (w.outstanding == 0) x.clear_entries();
}

// A message that arrived before its receive was posted can only be the partner's.
void ready_check(const TransferStatus& peek, int partner_task) {
  if (peek.source_task != static_cast<std::uint32_t>(partner_task)) {
    ports.core.fatal(code(Err::internal_failure), __LINE__, "alltoall.cpp", peek.source_task);
  }
}

void debug_line(const char* text) { std::fprintf(stderr, "%s, %d\n", text, 0); }

// One exchange of the windowed forms: receive first only in receive-first mode 1.
template <class B>
void windowed_pair(Immediate& x, Window& w, const B& b, int s, int r, int sblock, int rblock) {
  ccl_call_t& c = x.call();
  // After the first half of a pair the wait leaves one transfer out. If both partners waited for
  // their first receive before sending, neither would go on. The minimum threshold of 2 makes sure
  // that outstanding - 1 is at least 1 here.
  const auto after = [&](int first) {
    if (w.outstanding >= w.threshold) {
      retire(x, w, std::min(first ? w.outstanding - 1 : w.outstanding, w.wait_count), [](int) {});
    }
  };
  const auto send = [&](SendMode mode) {
    x.post_send(outgoing(b, sblock), c.task_of[s], mode);
    // A send may finish at once and leave no request; it then takes no place in the window.
    if (x.ok() && c.reqs[x.posted() - 1] != 0) ++w.outstanding;
  };
  if (w.recv_first == 1) {
    TransferStatus peek{};
    x.post_recv(incoming(b, rblock), c.task_of[r], recv_bytes(b, rblock), &peek);
    ++w.outstanding;
    after(1);
    SendMode mode = SendMode::standard;
    // A ready send requires that the peer has already posted its receive. When s == r and both
    // sides receive first, the arrival of the partner's message shows that its receive was posted
    // before it. In a ring the message comes from another task than the one sent to, so it proves
    // nothing.
    if (s == r && peek.source_task != unmatched_source && settings.atoa_ready_send != 0) {
      ready_check(peek, c.task_of[r]);
      mode = SendMode::ready;
    }
    send(mode);
    after(0);
  } else {
    send(SendMode::standard);
    after(1);
    x.post_recv(incoming(b, rblock), c.task_of[r], recv_bytes(b, rblock));
    ++w.outstanding;
    after(0);
  }
}

// Runs the exchange over ranks, or over node-ordered positions with the own node last. Positions
// select the tasks to talk to, while rank_at supplies the indices of the blocks.
void scatter_windowed(Immediate& x, ccl_call_t& c, bool by_node) {
  // The caller's rank is kept for own_block, since to_node_order replaces c.rank.
  const int own = c.rank;
  const FixedBlocks b{c};
  const int t = c.max_tpn;
  Window w = window_for(c.count * c.sslot.size, t);
  if (by_node) {
    to_node_order(c);
    if (settings.dsk_debug && c.rank == 0) debug_line("running the a2a sca ring alg");
  }
  own_block(x, b, own);
  const int n = c.size, me = c.rank;
  if (!by_node) {
    if (settings.dsk_debug && me == 0) debug_line("running the a2a sca pair alg");
    for (int k = 0; k <= n - 2 && x.ok(); ++k) {
      int s, r;
      // An odd n uses a ring, where nobody sits out: with n = 5, rank 1 in round k = 1 sends to 3
      // and receives from 4. An even n can pair the tasks, so both directions go to one partner.
      if (n % 2 != 0) {
        s = (me + k + 1) % n;
        r = (me + n - k - 1) % n;
      } else {
        s = r = _mpi_match(k, me, n);
      }
      windowed_pair(x, w, b, s, r, s, r);
    }
  } else {
    const int nodes = c.nnodes, n0 = me / t, l0 = me % t;
    for (int k = 0; k < nodes && x.ok(); ++k) {
      // The last round keeps these defaults and so stays within the node.
      int snode = n0, rnode = n0;
      if (k < nodes - 1) {
        if (nodes % 2 != 0) {
          snode = (n0 + k + 1) % nodes;
          rnode = (n0 + nodes - k - 1) % nodes;
        } else {
          snode = rnode = _mpi_match(k, n0, nodes);
        }
      }
      for (int j = 0; j < t && x.ok(); ++j) {
        const int l = local_partner(j, l0, t);
        if (k == nodes - 1 && l == l0) continue;
        // The local index l is used on both nodes. Local pairing is mutual, so the task at l on
        // snode expects its message in this same step from local index l0 here.
        const int s = snode * t + l, r = rnode * t + l;
        windowed_pair(x, w, b, s, r, rank_at(c, true, s), rank_at(c, true, r));
      }
    }
  }
  // The window leaves transfers unfinished at the end; they are completed here.
  x.wait_all();
}

constexpr std::int64_t round_bytes_limit = 40000;
constexpr std::int64_t running_bytes_limit = 199999;

// Windowed exchange with per-peer blocks: besides the window, rounds with much data in flight
// wait at once.
template <class B>
void scatter_v_windowed(Immediate& x, ccl_call_t& c, const B& b, const char* debug_text) {
  own_block(x, b, c.rank);
  const int n = c.size, me = c.rank, t = c.max_tpn;
  if (settings.dsk_debug && me == 0) debug_line(debug_text);
  Window w;
  // Block lengths differ by peer, so the window starts from the message count alone: t = 16 gives
  // 5, and t = 64 gives 1, raised to 2. Bytes are limited separately in the loop.
  w.threshold = w.wait_count = std::max(min_window, window_messages / t);
  if (settings.atoa_wait_thresh != 0) w.threshold = std::max(min_window, settings.atoa_wait_thresh);
  if (settings.atoa_wait_cnt != 0) w.wait_count = settings.atoa_wait_cnt;
  w.recv_first = settings.atoa_recv_first != 0 ? settings.atoa_recv_first : -1;
  std::int64_t running = 0;
  for (int k = 0; k <= n - 2 && x.ok(); ++k) {
    int s, r;
    if (n % 2 != 0) {
      s = (me + k + 1) % n;
      r = (me + n - k - 1) % n;
    } else {
      s = r = _mpi_match(k, me, n);
    }
    // Collects the bytes this round puts in flight: the receive from the start, the send only if
    // it did not finish at once.
    std::int64_t in_flight = recv_bytes(b, r);
    const auto send = [&](SendMode mode) {
      x.post_send(outgoing(b, s), c.task_of[s], mode);
      if (!x.ok()) return;
      const int e = x.posted() - 1;
      if (c.reqs[e] != 0) {
        ++w.outstanding;
        if (send_bytes(b, s) != 0) {
          in_flight += send_bytes(b, s);
          // The negative length marks the entry as a send and lets the retire callback subtract
          // the same bytes from running later.
          c.expected[e] = -send_bytes(b, s);
        }
      }
    };
    if (w.recv_first == 1) {
      TransferStatus peek{};
      x.post_recv(incoming(b, r), c.task_of[r], recv_bytes(b, r), &peek);
      ++w.outstanding;
      SendMode mode = SendMode::standard;
      // With n even, s equals r, which the ready send depends on just as in windowed_pair.
      if (n % 2 == 0 && peek.source_task != unmatched_source && settings.atoa_ready_send != 0) {
        ready_check(peek, c.task_of[r]);
        mode = SendMode::ready;
      }
      send(mode);
    } else {
      send(SendMode::standard);
      x.post_recv(incoming(b, r), c.task_of[r], recv_bytes(b, r));
      ++w.outstanding;
    }
    running += in_flight;
    // Both halves of the round are posted by now, so the wait may cover all outstanding transfers
    // and needs no allowance for the newest. A round above 40000 bytes triggers it even when the
    // window is far from full.
    if (x.ok() && (w.outstanding >= w.threshold || in_flight > round_bytes_limit ||
                   running > running_bytes_limit)) {
      retire(x, w, std::min(w.wait_count, w.outstanding), [&](int e) {
        // A send gives its bytes back (an entry of -1 gives 1); a receive its length.
        running += c.expected[e] < 0 ? c.expected[e] : -c.expected[e];
      });
    }
    if (w.outstanding == 0) x.clear_entries();
  }
  x.wait_all();
}

// ---- Log-step (tree) exchange ----

// Every block is staged as its packed bytes, so an interleaving datatype cannot make two staged
// blocks overlap; the messages carry the same bytes as the datatype would.
template <Exchange X>
void tree_exchange(X& x, ccl_call_t& c) {
  // Takes about log2(n) rounds instead of n - 1 by passing blocks on through other tasks. Slot j
  // first holds the block for rank me + j. In round d the slots with bit d set move d ranks ahead,
  // so a block in slot 3 moves by 1 and then by 2 and arrives. The send and receive block sizes
  // must be equal, which the checks ensure within one communicator.
  const int n = c.size, me = c.rank;
  const std::int64_t b = c.count * c.sslot.size;
  const std::int64_t rb = c.recvcount * c.rslot.size;
  auto* a = static_cast<std::byte*>(x.temp(n * b));
  // One buffer serves both directions: the m outgoing blocks come first and the m incoming ones
  // follow. No bit is set in more than half of the slots, so 2 * m never exceeds n.
  auto* p = static_cast<std::byte*>(x.temp(n * b));
  const FixedBlocks blocks{c};
  const Layout* byte = ports.transport.byte;
  for (int i = 0; i < n; ++i)
    x.pack(blocks.out((me + i) % n), c.count, c.sslot.layout, a + i * b, b);
  for (int d = 1; d < n && x.ok(); d *= 2) {
    int m = 0;
    for (int j = 0; j < n; ++j) {
      if (j & d) x.copy(p + (m++) * b, a + j * b, b);
    }
    x.post_send({p, m * b, byte}, c.task_of[(me + d) % n]);
    x.recv_now({p + m * b, m * b, byte}, c.task_of[(me - d + n) % n], m * rb);
    // The next round refills p, so the send from it has to be finished first.
    x.wait_all();
    for (int j = 0, i = m; j < n; ++j) {
      if (j & d) x.copy(a + j * b, p + (i++) * b, b);
    }
  }
  for (int i = 0; i < n; ++i) {
    // In the end slot j holds the block from rank me - j, hence the reversed index: for me = 1 and
    // n = 4 the block from rank 3 is in slot 2.
    x.unpack(a + ((me - i + n) % n) * b, b, blocks.in(i), c.recvcount, c.rslot.layout);
  }
}

template <Exchange X, class B>
void inter_exchange(X& x, ccl_call_t& c, const B& b) {
  // Blocks are indexed by rank in the remote group, and there is no own block to copy. Only one
  // remote task is dealt with at a time.
  for (int i = 0; i < c.remote_size && x.ok(); ++i) {
    x.post_send(outgoing(b, i), c.remote_task_of[i]);
    x.post_recv(incoming(b, i), c.remote_task_of[i], recv_bytes(b, i));
    x.wait_all();
  }
}

}  // namespace

// The staged form needs the same number of tasks on each node and claimed control blocks. The kind
// test confines it to equal blocks, as alltoall_driver sets that kind.
bool node_staged(const ccl_call_t& c) {
  return settings.use_dsk_alg && c.uniform != 0 && c.kind == Kind::alltoall &&
         c.shm_state == std::uint32_t(ShmState::claimed);
}

// Positions are split into node and local index by dividing by max_tpn, which is right only for a
// uniform layout. With one task a node the reordering would gain nothing.
bool node_ordered(const ccl_call_t& c) {
  return c.kind == Kind::alltoall && settings.atoa_perm != 0 && c.max_tpn >= 2 && c.uniform != 0;
}

// The overloads on the exchange type let run_blocking and run_scheduled take the same name. Only
// this one can choose the windowed form, because a schedule is built before its transfers
// complete.
void alltoall_pairwise(Immediate& x, ccl_call_t& c) {
  if (settings.use_dsk_alg) {
    scatter_windowed(x, c, node_ordered(c));
  } else {
    scatter_batched(x, c);
  }
}

void alltoall_pairwise(Scheduled& x, ccl_call_t& c) { scatter_batched(x, c); }

void alltoallv_pairwise(Immediate& x, ccl_call_t& c) {
  if (settings.use_dsk_alg) {
    scatter_v_windowed(x, c, VBlocks{c}, "running the a2av sca alg");
  } else {
    scatter_v_batched(x, c, VBlocks{c});
  }
}

void alltoallv_pairwise(Scheduled& x, ccl_call_t& c) { scatter_v_batched(x, c, VBlocks{c}); }

int alltoall_scatter_b(ccl_call_t& c) { return run_blocking<alltoall_pairwise>(c); }

int alltoall_scatter_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<alltoall_pairwise>(c, s);
}

int alltoallv_scatter_b(ccl_call_t& c) { return run_blocking<alltoallv_pairwise>(c); }

int alltoallv_scatter_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<alltoallv_pairwise>(c, s);
}

int alltoallw_scatter_b(ccl_call_t& c) {
  Immediate x(c);
  if (settings.use_dsk_alg) {
    scatter_v_windowed(x, c, WBlocks{c}, "running the a2aw sca alg");
  } else {
    scatter_v_batched(x, c, WBlocks{c});
  }
  return x.finish();
}

// Works like the v form with per-peer slots, so d.stypes and d.rtypes must be set before the call.
int alltoallw_scatter_nb(ccl_call_t& c, ccl_sched_t& s) {
  Scheduled x(c, s);
  scatter_v_batched(x, c, WBlocks{c});
  return x.finish();
}

int alltoall_tree_b(ccl_call_t& c, const shm::NodeBlocks* node) {
  Immediate x(c);
  if (node != nullptr) {
    // Printed before the switch, so it comes from communicator rank 0 and not from position 0.
    if (settings.dsk_debug && c.rank == 0) debug_line("running the a2a tree alg");
    // The staged exchange works on node-ordered positions, so the descriptor is switched just
    // before it.
    to_node_order(c);
    shm::alltoall_node_staged(x, c, *node);
  } else {
    tree_exchange(x, c);
  }
  return x.finish();
}

int alltoall_tree_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<tree_exchange<Scheduled>>(c, s);
}

int alltoall_inter_b(ccl_call_t& c) {
  Immediate x(c);
  inter_exchange(x, c, FixedBlocks{c});
  return x.finish();
}

int alltoallv_inter_b(ccl_call_t& c) {
  Immediate x(c);
  inter_exchange(x, c, VBlocks{c});
  return x.finish();
}

int alltoallw_inter_b(ccl_call_t& c) {
  Immediate x(c);
  inter_exchange(x, c, WBlocks{c});
  return x.finish();
}

// With n = 8, log2n = 3 and one task a node, tree comes to 6 * k.a + 24 * bytes * k.c + 40 * bytes
// * k.y, and scatter to 14 * k.a + 14 * bytes * k.c + bytes * k.y. Short blocks thus favour the
// tree. The estimate can select it only with use_scr_buf on, but a positive alltoall_alg forces
// the tree and a negative one the scatter regardless.
AlltoallChoice choose_alltoall(int n, int log2n, int max_tpn, int nnodes, double bytes) {
  const Costs k = costs_for(nnodes);
  const double tree = log2n * (2 * k.a + static_cast<double>(n * max_tpn) * bytes * k.c) +
                      static_cast<double>((log2n + 2) * n) * bytes * k.y;
  const double scatter =
      static_cast<double>(2 * max_tpn * (n - 1)) * (bytes * k.c + k.a) + bytes * k.y;
  AlltoallAlg alg = AlltoallAlg::scatter;
  if (settings.use_scr_buf && scatter > tree) alg = AlltoallAlg::tree;
  if (settings.alltoall_alg > 0) alg = AlltoallAlg::tree;
  if (settings.alltoall_alg < 0) alg = AlltoallAlg::scatter;
  return {alg, tree, scatter};
}

}  // namespace mpi::coll

#include <vector>

#include "mpi/coll/driver.h"
#include "mpi/coll/shm/comm_blocks.h"

namespace mpi::coll {

int check_alltoall_parms(int blocking, ccl_check_t& check, void* sendbuf, int sendcount,
                         int sendtype, void* recvbuf, int recvcount, int recvtype,
                         const CommView& v) {
  const int comm = v.handle;
  // The in-place marker is refused only with a nonzero count, since an empty side never touches
  // its buffer.
  if ((sendcount != 0 && sendbuf == MPI_IN_PLACE_ADDR) ||
      (recvcount != 0 && recvbuf == MPI_IN_PLACE_ADDR)) {
    return refuse(comm, Err::in_place_not_allowed);
  }
  if (sendcount < 0) return refuse(comm, Err::negative_count, sendcount);
  if (int rc = check_type(comm, sendtype)) return rc;
  if (recvcount < 0) return refuse(comm, Err::negative_count, recvcount);
  if (int rc = check_type(comm, recvtype)) return rc;
  const std::int64_t send_bytes = sendcount * slot_of(sendtype).size;
  const std::int64_t recv_bytes = recvcount * slot_of(recvtype).size;
  // Inside one communicator both sizes must agree, because tree_exchange uses one block size for
  // staging and for unpacking. Between two groups they may differ.
  if (!v.inter && send_bytes != recv_bytes) return refuse(comm, Err::bytes_differ, send_bytes);
  check.send_bytes = send_bytes;
  check.recv_bytes = recv_bytes;
  if (ports.core.develop_level() >= 3) check.blocking = blocking;
  return 0;
}

int check_alltoallv_parms(int blocking, ccl_check_t& check, void* sendbuf, const int* sendcounts,
                          int sendtype, void* recvbuf, const int* recvcounts, int recvtype,
                          const int* sendtypes, const int* recvtypes, const CommView& v) {
  const int comm = v.handle;
  // On an intercommunicator the arrays have one entry for each task of the remote group.
  const int n = v.inter ? v.remote_size : v.size;
  // The sums serve only to tell whether a side carries data at all, for the in-place test below.
  std::int64_t s = 0, r = 0;
  for (int i = 0; i < n; ++i) {
    if (sendcounts[i] < 0) return refuse(comm, Err::negative_count, sendcounts[i]);
    s += sendcounts[i];
  }
  for (int i = 0; i < n; ++i) {
    if (recvcounts[i] < 0) return refuse(comm, Err::negative_count, recvcounts[i]);
    r += recvcounts[i];
  }
  if ((s != 0 && sendbuf == MPI_IN_PLACE_ADDR) || (r != 0 && recvbuf == MPI_IN_PLACE_ADDR)) {
    return refuse(comm, Err::in_place_not_allowed);
  }
  // A null sendtypes marks the v form with its two datatypes. In the w form only types with a
  // positive count are checked, so a peer that gets nothing may have an unusable entry.
  if (sendtypes == nullptr) {
    if (int rc = check_type(comm, sendtype)) return rc;
    if (int rc = check_type(comm, recvtype)) return rc;
  } else {
    // A type that reaches the transport must have a layout.
    for (int i = 0; i < n; ++i) {
      if (sendcounts[i] > 0) {
        if (int rc = check_type(comm, sendtypes[i])) return rc;
      }
    }
    for (int i = 0; i < n; ++i) {
      if (recvcounts[i] > 0) {
        if (int rc = check_type(comm, recvtypes[i])) return rc;
      }
    }
  }
  if (ports.core.develop_level() >= 3) check.blocking = blocking;
  return 0;
}

namespace {

// Serves both call styles: a non-null s means scheduled, and the blocking form passes null with an
// optional shadow. The run lambda is reached only after the checks pass and for
// intracommunicators.
template <class Run>
int alltoall_driver(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                    int recvtype, int comm, ccl_sched_t* shadow, ccl_sched_t* s, std::uint32_t err,
                    ccl_call_t& d, Run&& run) {
  Call call(comm, d, s);
  d.sendbuf = sendbuf;
  d.recvbuf = recvbuf;
  d.count = sendcount;
  d.recvcount = recvcount;
  d.sslot = slot_of(sendtype);
  d.rslot = slot_of(recvtype);
  d.kind = Kind::alltoall;
  // A schedule is always recorded into; the shadow header of a blocking call only from level 2 up.
  ccl_sched_t* header = s != nullptr ? s : call.level >= 2 ? shadow : nullptr;
  if (header != nullptr) record(*header, d, d.sslot.type, d.rslot.type, sendcount, recvcount);
  // A slot of type CCL_NONE counts as one byte instead of being multiplied out.
  const std::int64_t bytes = d.sslot.type != CCL_NONE ? sendcount * d.sslot.size : 1;
  if (int rc = call.checks(err, [&] {
        return check_alltoall_parms(s == nullptr, d.check, sendbuf, sendcount, sendtype, recvbuf,
                                    recvcount, recvtype, call.v);
      })) {
    return rc;
  }
  if (call.v.inter) {
    if (s != nullptr) return call.refuse_inter();
    return call.intercomm([&] { return alltoall_inter_b(d); });
  }
  const AlltoallChoice c =
      choose_alltoall(d.size, d.log2size, d.max_tpn, d.nnodes, static_cast<double>(bytes));
  if (settings.cc_debug && d.rank == 0)
    print_estimates("alltoall", "tree", c.tree, "scatter", c.scatter);
  return run(call, err, c.alg);
}

// The per-peer slots of the w form; a peer that carries nothing gets the byte layout.
struct PeerSlots {
  std::vector<TypeSlot> send, recv;
  PeerSlots(int n, const int* sendtypes, const int* sendcounts, const int* recvtypes,
            const int* recvcounts)
      : send(n), recv(n) {
    for (int i = 0; i < n; ++i) {
      // The caller's entry is not looked up when the count is 0, in line with the check that skips
      // it too.
      send[i] = slot_of(sendcounts[i] > 0 ? sendtypes[i] : byte_type);
      recv[i] = slot_of(recvcounts[i] > 0 ? recvtypes[i] : byte_type);
    }
  }
};

// Serves the v and w forms, blocking and scheduled. A non-null sendtypes selects the w form
// throughout: per-peer slots, intercommunicator exchange and debug name.
template <class Run>
int alltoallv_driver(void* sendbuf, const int* sendcounts, const int* sdispls, int sendtype,
                     const int* sendtypes, void* recvbuf, const int* recvcounts, const int* rdispls,
                     int recvtype, const int* recvtypes, int comm, ccl_sched_t* shadow,
                     ccl_sched_t* s, std::uint32_t err, ccl_call_t& d, Run&& run) {
  Call call(comm, d, s);
  // These arrays are read by the loops below, before the regular checks, so null pointers have to
  // be refused first.
  if (int rc = refuse_nulls(comm, {{sendcounts, Arg::sendcounts},
                                   {sdispls, Arg::sdispls},
                                   {recvcounts, Arg::recvcounts},
                                   {rdispls, Arg::rdispls}}))
    return rc;
  const int n = call.v.inter ? call.v.remote_size : call.v.size;
  const bool w = sendtypes != nullptr;  // the w form's type arrays were looked at on its way in
  d.sendbuf = sendbuf;
  d.recvbuf = recvbuf;
  d.sendcounts = sendcounts;
  d.recvcounts = recvcounts;
  d.displs = sdispls;
  d.rdispls = rdispls;
  // Declared outside the branch so that the vectors d.stypes and d.rtypes point into still exist
  // when run uses them.
  std::optional<PeerSlots> slots;
  if (w) {
    slots.emplace(n, sendtypes, sendcounts, recvtypes, recvcounts);
    d.stypes = slots->send.data();
    d.rtypes = slots->recv.data();
  } else {
    d.sslot = slot_of(sendtype);
    d.rslot = slot_of(recvtype);
  }
  std::int64_t stotal = 0, rtotal = 0;
  for (int i = 0; i < n; ++i) {
    stotal += sendcounts[i];
    rtotal += recvcounts[i];
  }
  ccl_sched_t* header = s != nullptr ? s : call.level >= 2 ? shadow : nullptr;
  if (header != nullptr) {
    // The header has room for one type on each side, so the w form records its first entries.
    record(*header, d, w ? sendtypes[0] : d.sslot.type, w ? recvtypes[0] : d.rslot.type,
           static_cast<int>(stotal), static_cast<int>(rtotal));
  }
  if (int rc = call.checks(err, [&] {
        return check_alltoallv_parms(s == nullptr, d.check, sendbuf, sendcounts, sendtype, recvbuf,
                                     recvcounts, recvtype, sendtypes, recvtypes, call.v);
      })) {
    return rc;
  }
  if (call.v.inter) {
    if (s != nullptr) return call.refuse_inter();
    return call.intercomm([&] { return w ? alltoallw_inter_b(d) : alltoallv_inter_b(d); });
  }
  if (settings.cc_debug && d.rank == 0) {
    print_estimates(w ? "alltoallw" : "alltoallv", "scatter", 0.0, "scatter", 0.0);
  }
  return run(call, err);
}

}  // namespace

int _mpi_alltoall(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                  int recvtype, int comm, ccl_sched_t* shadow, std::uint32_t err) {
  ccl_call_t d;
  return alltoall_driver(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm, shadow,
                         nullptr, err, d, [&](Call& call, std::uint32_t e, AlltoallAlg alg) {
                           // The node's blocks are read under the lock; the communicator keeps
                           // them for the length of the call.
                           std::optional<shm::NodeBlocks> node;
                           if (alg == AlltoallAlg::tree && !call.own_error(e) && node_staged(d)) {
                             node = shm::node_blocks(comm);
                           }
                           return call.blocking(e, [&] {
                             // A null node pointer makes the tree run as the log-step exchange
                             // over the network. The optional outlives this call, so the pointer
                             // into it stays valid.
                             return alg == AlltoallAlg::tree
                                        ? alltoall_tree_b(d, node ? &*node : nullptr)
                                        : alltoall_scatter_b(d);
                           });
                         });
}

// Uses no node blocks: a scheduled tree is always the log-step exchange.
int _mpi_ialltoall(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                   int recvtype, int comm, ccl_sched_t& s, std::uint32_t err, ccl_call_t& d) {
  return alltoall_driver(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm, nullptr,
                         &s, err, d, [&](Call& call, std::uint32_t e, AlltoallAlg alg) {
                           return call.building(e, s, [&] {
                             return alg == AlltoallAlg::tree ? alltoall_tree_nb(d, s)
                                                             : alltoall_scatter_nb(d, s);
                           });
                         });
}

int _mpi_alltoallv(void* sendbuf, const int* sendcounts, const int* sdispls, int sendtype,
                   void* recvbuf, const int* recvcounts, const int* rdispls, int recvtype, int comm,
                   ccl_sched_t* shadow, std::uint32_t err) {
  ccl_call_t d;
  return alltoallv_driver(sendbuf, sendcounts, sdispls, sendtype, nullptr, recvbuf, recvcounts,
                          rdispls, recvtype, nullptr, comm, shadow, nullptr, err, d,
                          [&](Call& call, std::uint32_t e) {
                            return call.blocking(e, [&] { return alltoallv_scatter_b(d); });
                          });
}

int _mpi_ialltoallv(void* sendbuf, const int* sendcounts, const int* sdispls, int sendtype,
                    void* recvbuf, const int* recvcounts, const int* rdispls, int recvtype,
                    int comm, ccl_sched_t& s, std::uint32_t err, ccl_call_t& d) {
  return alltoallv_driver(sendbuf, sendcounts, sdispls, sendtype, nullptr, recvbuf, recvcounts,
                          rdispls, recvtype, nullptr, comm, nullptr, &s, err, d,
                          [&](Call& call, std::uint32_t e) {
                            return call.building(e, s, [&] { return alltoallv_scatter_nb(d, s); });
                          });
}

int _mpi_alltoallw(void* sendbuf, const int* sendcounts, const int* sdispls, const int* sendtypes,
                   void* recvbuf, const int* recvcounts, const int* rdispls, const int* recvtypes,
                   int comm, ccl_sched_t* shadow, std::uint32_t err) {
  ccl_call_t d;
  // The single-type arguments are CCL_NONE because the driver reads the type arrays instead once
  // they are non-null.
  return alltoallv_driver(sendbuf, sendcounts, sdispls, CCL_NONE, sendtypes, recvbuf, recvcounts,
                          rdispls, CCL_NONE, recvtypes, comm, shadow, nullptr, err, d,
                          [&](Call& call, std::uint32_t e) {
                            return call.blocking(e, [&] { return alltoallw_scatter_b(d); });
                          });
}

int _mpi_ialltoallw(void* sendbuf, const int* sendcounts, const int* sdispls, const int* sendtypes,
                    void* recvbuf, const int* recvcounts, const int* rdispls, const int* recvtypes,
                    int comm, ccl_sched_t& s, std::uint32_t err, ccl_call_t& d) {
  return alltoallv_driver(sendbuf, sendcounts, sdispls, CCL_NONE, sendtypes, recvbuf, recvcounts,
                          rdispls, CCL_NONE, recvtypes, comm, nullptr, &s, err, d,
                          [&](Call& call, std::uint32_t e) {
                            return call.building(e, s, [&] { return alltoallw_scatter_nb(d, s); });
                          });
}

}  // namespace mpi::coll

#include "mpi/core/entry_point.h"

using namespace mpi::coll;

MPI_ENTRY(int, Alltoall, const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
          int recvcount, MPI_Datatype recvtype, MPI_Comm comm) {
  // The -1 stands where a reduction passes its operator.
  return blocking_entry("MPI_Alltoall", Routine::alltoall, comm, {sendtype, recvtype}, -1,
                        [&](ccl_sched_t* sh) {
                          return _mpi_alltoall(const_cast<void*>(sendbuf), sendcount, sendtype,
                                               recvbuf, recvcount, recvtype, comm, sh, 0);
                        });
}

MPE_ENTRY(int, Ialltoall, const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
          int recvcount, MPI_Datatype recvtype, MPI_Comm comm, MPI_Request* request) {
  return nonblocking_entry("MPE_Ialltoall", Routine::ialltoall, comm, request,
                           [&](ccl_sched_t& s, ccl_call_t& d) {
                             return _mpi_ialltoall(const_cast<void*>(sendbuf), sendcount, sendtype,
                                                   recvbuf, recvcount, recvtype, comm, s, 0, d);
                           });
}

MPI_ENTRY(int, Alltoallv, const void* sendbuf, const int sendcounts[], const int sdispls[],
          MPI_Datatype sendtype, void* recvbuf, const int recvcounts[], const int rdispls[],
          MPI_Datatype recvtype, MPI_Comm comm) {
  return blocking_entry(
      "MPI_Alltoallv", Routine::alltoallv, comm, {sendtype, recvtype}, -1, [&](ccl_sched_t* sh) {
        return _mpi_alltoallv(const_cast<void*>(sendbuf), sendcounts, sdispls, sendtype, recvbuf,
                              recvcounts, rdispls, recvtype, comm, sh, 0);
      });
}

MPE_ENTRY(int, Ialltoallv, const void* sendbuf, const int sendcounts[], const int sdispls[],
          MPI_Datatype sendtype, void* recvbuf, const int recvcounts[], const int rdispls[],
          MPI_Datatype recvtype, MPI_Comm comm, MPI_Request* request) {
  return nonblocking_entry(
      "MPE_Ialltoallv", Routine::ialltoallv, comm, request, [&](ccl_sched_t& s, ccl_call_t& d) {
        return _mpi_ialltoallv(const_cast<void*>(sendbuf), sendcounts, sdispls, sendtype, recvbuf,
                               recvcounts, rdispls, recvtype, comm, s, 0, d);
      });
}

// References are held on the first send and receive types only, as for the v form's two.
MPI_ENTRY(int, Alltoallw, const void* sendbuf, const int sendcounts[], const int sdispls[],
          const MPI_Datatype sendtypes[], void* recvbuf, const int recvcounts[],
          const int rdispls[], const MPI_Datatype recvtypes[], MPI_Comm comm) {
  // The arrays are read here before they are checked, so a null one yields CCL_NONE instead of
  // being dereferenced.
  const int held[2] = {sendtypes ? sendtypes[0] : CCL_NONE, recvtypes ? recvtypes[0] : CCL_NONE};
  return blocking_entry(
      "MPI_Alltoallw", Routine::alltoallw, comm, {held[0], held[1]}, -1, [&](ccl_sched_t* sh) {
        // This must come before the driver, which would take a null sendtypes for the v form.
        if (int rc = refuse_nulls(comm, {{sendtypes, Arg::sendtypes}, {recvtypes, Arg::recvtypes}}))
          return rc;
        return _mpi_alltoallw(const_cast<void*>(sendbuf), sendcounts, sdispls, sendtypes, recvbuf,
                              recvcounts, rdispls, recvtypes, comm, sh, 0);
      });
}
