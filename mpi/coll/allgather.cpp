/*
 * Gathers a block from each task of a communicator into every task's receive buffer, with equal
 * blocks or with per-task counts and displacements. The entry points lead to a driver that fills a
 * ccl_call_t, checks the arguments, sends blocking intercommunicator calls to a pairwise exchange
 * and otherwise picks ring or Bruck by estimated cost. Each algorithm is one template, run with
 * Immediate for blocking calls and Scheduled for those that build a ccl_sched_t. Rings receive
 * straight into the receive buffer, while Bruck forms collect packed blocks in a temporary one.
 * Node-aware paths overwrite c.rank and c.task_of midway, so whatever needs the caller's own rank
 * must come first.
 */
#include "mpi/coll/allgather.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "mpi/coll/cost_model.h"
#include "mpi/core/global_lock.h"

namespace mpi::coll {

namespace {

// The two-level path computes positions as node * max_tpn + local, which holds only when all nodes
// have the same number of tasks, hence the uniform test. With one node or one task per node, one
// of its two phases would have no rounds. The kind test keeps calls of another kind on the flat
// ring.
bool two_level_ring(const ccl_call_t& c) {
  return _mpi_initialized && settings.use_dsk_alg && c.kind == Kind::allgather && c.max_tpn >= 2 &&
         c.nnodes >= 2 && c.uniform != 0;
}

// Each task passes on the block it received the round before; n - 1 rounds bring them all.
template <Exchange X>
void ring(X& x, ccl_call_t& c) {
  const int n = c.size;
  const auto block = [&](int b) {
    // The block number is widened before the multiplication: block 50,000 with a count of 50,000
    // starts at element 2,500,000,000, which a 32-bit int cannot hold.
    return Piece{at_bytes(c.recvbuf, std::int64_t(b) * c.recvcount * c.rslot.extent), c.recvcount,
                 c.rslot.layout};
  };
  const std::int64_t bytes = c.recvcount * c.rslot.size;
  // Round 0 sends the own block out of the receive buffer, so it has to be there first. An
  // in-place call already has it there.
  if (c.sendbuf != MPI_IN_PLACE_ADDR) {
    x.typed_copy(c.sendbuf, c.count, c.sslot, block(c.rank).buf, c.recvcount, c.rslot);
  }
  if (!two_level_ring(c)) {
    const int r = c.rank;
    // For n = 4 and r = 1 the rounds send blocks 1, 0, 3 to task 2 and receive 0, 3, 2 from task
    // 0. What comes in during one round goes out in the next, so a round must finish before the
    // next one starts.
    for (int i = 0; i < n - 1 && x.ok(); ++i) {
      // The remainder of a negative number is negative in C++, and i can exceed r, so n is added
      // before the second remainder: r = 1, i = 3, n = 5 gives -2, then 3.
      x.post_send(block(((r - i) % n + n) % n), c.task_of[(r + 1) % n]);
      x.recv_now(block(((r - i - 1) % n + n) % n), c.task_of[(r - 1 + n) % n], bytes);
      x.wait_all();
    }
    x.wait_all();
    return;
  }
  if (c.node_order == nullptr || c.node_pos == nullptr) {
    ports.core.fatal(code(Err::internal_failure), __LINE__, "allgather.cpp", -1);
  }
  // node_pos turns a rank into a position in node order, and node_order turns a position into a
  // task. With t = 4, position 6 is local index 2 on node 1.
  const int p = c.node_pos[c.rank], t = c.max_tpn, nodes = c.nnodes;
  const int node = p / t, local = p % t;
  if (settings.dsk_debug && c.rank == 0)
    std::fprintf(stderr, "%s, %d\n", "running the alga pipe alg", 0);
  c.task_of = c.node_order;
  // From here c.rank is a position, not a rank. The own block was copied and node_pos was read
  // above, while c.rank still had its first meaning.
  c.rank = p;
  const int* order = c.node_order;
  // Blocks lie in the receive buffer by rank, so a position must go through its task back to a
  // rank before it can select a block.
  const auto rank_at = [&](int position) { return c.rank_of[order[position]]; };
  // First phase: a ring over the nodes among tasks with the same local index. With t = 2 and 3
  // nodes, position 3 (node 1, local 1) sends to position 5 and receives from position 1.
  // Afterwards each task holds the blocks of its local index from every node, which is the column
  // the second phase passes on.
  for (int i = 0; i < nodes - 1 && x.ok(); ++i) {
    x.post_send(block(rank_at(((node - i) % nodes + nodes) % nodes * t + local)),
                order[(node + 1) % nodes * t + local]);
    x.recv_now(block(rank_at(((node - i - 1) % nodes + nodes) % nodes * t + local)),
               order[(node - 1 + nodes) % nodes * t + local], bytes);
    x.wait_all();
  }
  // Within the node each step moves a whole column: the blocks of one local index on every node,
  // described by one merged layout and sent without a copy.
  std::vector<std::int64_t> displs(nodes);
  std::vector<std::int32_t> counts(nodes, c.recvcount);
  const auto column = [&](int l) {
    for (int k = 0; k < nodes; ++k)
      displs[k] = std::int64_t(rank_at(k * t + l)) * c.recvcount * c.rslot.extent;
    return ports.layouts.merge(nodes, displs.data(), counts.data(), c.rslot.layout);
  };
  const Layout* a = column(local);
  // Second phase: a ring inside the node, with columns in place of blocks. For t = 4 and local = 1
  // the columns arrive in the order 0, 3, 2.
  for (int i = 1; i < t && x.ok(); ++i) {
    const Layout* b = column((local - i + t) % t);
    // The count is 1 because the merged layout already covers all nodes' blocks, with
    // displacements measured from the start of the receive buffer.
    x.post_send({c.recvbuf, 1, a}, order[node * t + (local + 1) % t]);
    x.recv_now({c.recvbuf, 1, b}, order[node * t + (local - 1 + t) % t], nodes * bytes);
    x.wait_all();
    // The layout just sent is finished with once wait_all returns, while the one just received is
    // sent in the next step. Handing b over to a means each layout is released once, the last one
    // after the loop, also when the loop stops early on an error.
    x.release_layout(a);
    a = b;
  }
  x.release_layout(a);
  x.wait_all();
}

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, but 6 & 5 is 4. Without the v > 0 test, zero
// would pass.
constexpr bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// With one factor a power of two, splitting the stages by level adds none: 3 nodes of 4 tasks need
// 2 + 2 = 4, as many as 12 tasks in one level. For 3 nodes of 5 it would be 2 + 3 = 5 against 4
// for 15 tasks, so such shapes stay on the flat path.
bool two_level_bruck(const ccl_call_t& c) {
  return _mpi_initialized && settings.use_dsk_alg && c.kind == Kind::allgather && c.max_tpn >= 2 &&
         c.nnodes >= 2 && c.uniform != 0 && (power_of_two(c.max_tpn) || power_of_two(c.nnodes));
}

// Bruck: in stage d every task sends the blocks it holds to the task d behind it and gets as many
// from the one d ahead. Blocks are staged packed, count x size bytes each, so interleaving send
// datatypes cannot overlap in the staging buffer; the wire carries the same bytes.
template <Exchange X>
void bruck(X& x, ccl_call_t& c) {
  const int n = c.size;
  const std::int64_t b = c.count * c.sslot.size;
  auto* staged = static_cast<std::byte*>(x.temp(n * b));
  const Layout* byte = ports.transport.byte;
  const std::int64_t rblock = c.recvcount * c.rslot.extent;
  // An in-place call has its own block in the receive buffer at its rank. The driver has then set
  // c.count and c.sslot from the receive arguments, so the staging call below fits both cases.
  // This must precede the change of c.rank further down.
  const void* own =
      c.sendbuf == MPI_IN_PLACE_ADDR ? at_bytes(c.recvbuf, c.rank * rblock) : c.sendbuf;
  x.stage(own, c.count, c.sslot, staged, b);
  // Sends the first blocks of the staging buffer and appends the received ones at block d. The
  // next stage sends what this one received, so the stages must run in order.
  const auto stage = [&](int d, int blocks, int to, int from) {
    x.post_send({staged, blocks * b, byte}, to);
    x.recv_now({staged + d * b, blocks * b, byte}, from, blocks * b);
    x.wait_all();
  };
  if (!two_level_bruck(c)) {
    const int r = c.rank;
    // Before stage d the buffer holds the blocks of ranks r to r + d - 1, modulo n. The last stage
    // takes only what is left: for n = 6 the stages bring 1, 2 and 2 blocks, which with the own
    // block makes 6.
    for (int d = 1; d < n && x.ok(); d *= 2) {
      stage(d, std::min(d, n - d), c.task_of[(r - d + n) % n], c.task_of[(r + d) % n]);
    }
    // The staged blocks start at rank r and wrap around, so two pieces put them in rank order. For
    // n = 6 and r = 2 the first four go to blocks 2 to 5 and the last two to blocks 0 and 1.
    x.unpack(staged, (n - r) * b, at_bytes(c.recvbuf, r * rblock),
             static_cast<std::int64_t>(n - r) * c.recvcount, c.rslot.layout);
    x.unpack(staged + (n - r) * b, r * b, c.recvbuf, static_cast<std::int64_t>(r) * c.recvcount,
             c.rslot.layout);
    x.wait_all();
    return;
  }
  if (c.node_order == nullptr || c.node_pos == nullptr) {
    ports.core.fatal(code(Err::internal_failure), __LINE__, "allgather.cpp", -1);
  }
  if (settings.dsk_debug && c.rank == 0)
    std::fprintf(stderr, "%s, %d\n", "running the alga tree alg", 0);
  const int p = c.node_pos[c.rank], t = c.max_tpn, nodes = c.nnodes;
  const int node = p / t, local = p % t;
  const int* order = c.node_order;
  c.task_of = order;
  c.rank = p;
  // Stages across nodes at a fixed local index come first and leave one block per node, starting
  // with the own node's.
  for (int d = 1; d < nodes && x.ok(); d *= 2) {
    stage(d, std::min(d, nodes - d), order[(node - d + nodes) % nodes * t + local],
          order[(node + d) % nodes * t + local]);
  }
  // Stages inside the node move whole groups of that size, so both offset and length are
  // multiplied by nodes. All tasks of a node start their groups at the same node, which keeps the
  // order inside a group the same for sender and receiver.
  for (int d = 1; d < t && x.ok(); d *= 2) {
    stage(d * nodes, std::min(d, t - d) * nodes, order[node * t + (local - d + t) % t],
          order[node * t + (local + d) % t]);
  }
  // Slot nodes * j + k holds the block of node + k and local index + j, both wrapped. With t = 2,
  // 2 nodes and position 1, the slots hold positions 1, 3, 0, 2. Neighbouring slots need not be
  // neighbouring ranks, so blocks are unpacked one at a time.
  for (int j = 0; j < t; ++j) {
    for (int k = 0; k < nodes; ++k) {
      const int rank = c.rank_of[order[t * ((node + k) % nodes) + (local + j) % t]];
      x.unpack(staged + (nodes * j + k) * b, b, at_bytes(c.recvbuf, rank * rblock), c.recvcount,
               c.rslot.layout);
    }
  }
  x.wait_all();
}

// The v form of Bruck keeps every send in flight until the end; blocks are staged packed in the
// receive datatype's bytes, one after the other from the own block.
template <Exchange X>
void bruck_v(X& x, ccl_call_t& c) {
  const int n = c.size;
  const std::int64_t rsize = c.rslot.size;
  // The node count must be a power of two here: then every distance d from nodes upward is a
  // multiple of nodes and its peer is on the same node. With 2 nodes of 4 tasks, d = 1 leaves the
  // node, while d = 2 and d = 4 stay inside it.
  const bool reordered = settings.use_dsk_alg && c.kind == Kind::allgatherv && c.max_tpn >= 2 &&
                         c.uniform != 0 && c.nnodes >= 2 && power_of_two(c.nnodes);
  const int* const task_of = c.task_of;
  const int* order = c.node_order;
  const int t = c.max_tpn, nodes = c.nnodes;
  int own = c.rank;
  if (reordered) {
    if (order == nullptr || c.node_pos == nullptr) {
      ports.core.fatal(code(Err::internal_failure), __LINE__, "allgather.cpp", -1);
    }
    if (settings.dsk_debug && c.rank == 0)
      std::fprintf(stderr, "%s, %d\n", "running the algv tree alg", 0);
    const int p = c.node_pos[c.rank];
    // Places run through all nodes for one local index before the next, and task_at reverses this
    // mapping. With t = 2 and 4 nodes, position 5 (node 2, local 1) becomes place 6, and
    // task_at(6) reads order[2 * 2 + 1], position 5 again.
    own = (p % t) * nodes + p / t;
  }
  // Place x of the ring: its task and its receive block.
  const auto task_at = [&](int place) {
    return reordered ? order[(place % nodes) * t + place / nodes] : task_of[place];
  };
  // recvcounts and displs are indexed by rank, so a reordered place has to be turned back into a
  // rank before either is read.
  const auto block_at = [&](int place) { return reordered ? c.rank_of[task_at(place)] : place; };
  const auto count_at = [&](int place) {
    return static_cast<std::int64_t>(c.recvcounts[block_at(place)]);
  };
  std::int64_t total = 0;
  for (int i = 0; i < n; ++i) total += c.recvcounts[i];
  auto* staged = static_cast<std::byte*>(x.temp(total * rsize));
  const Layout* byte = ports.transport.byte;
  const auto block = [&](int j) { return at_bytes(c.recvbuf, c.displs[j] * c.rslot.extent); };
  const void* src = c.sendbuf == MPI_IN_PLACE_ADDR ? block(c.rank) : c.sendbuf;
  x.stage(src, c.count, c.sslot, staged, count_at(own) * rsize);
  // Done only after the source block was picked, since block(c.rank) needs the rank and not the
  // position.
  if (reordered) {
    c.task_of = order;
    c.rank = c.node_pos[c.rank];
  }
  std::int64_t pos = count_at(own);
  // pos is the element total of the blocks staged so far, where the next receive lands. Each send
  // covers at most the first d blocks, so later receives, which write from pos onward, do not
  // touch bytes a pending send still reads.
  for (int d = 1; d < n && x.ok(); d *= 2) {
    // The number of blocks in this stage, cut short in the last one: for n = 6 it is 1, 2, 2.
    const int m = std::min(2 * d, n) - d;
    std::int64_t sc = 0, rc = 0;
    // Blocks differ in size, so both lengths are summed from recvcounts, which each task has in
    // full. No sizes need to be exchanged.
    for (int i = 0; i < m; ++i) {
      sc += count_at((own + i) % n);
      rc += count_at((own + d + i) % n);
    }
    x.post_send({staged, sc * rsize, byte}, task_at((own - d + n) % n));
    x.recv_now({staged + pos * rsize, rc * rsize, byte}, task_at((own + d) % n), rc * rsize);
    pos += rc;
  }
  std::int64_t off = 0;
  // The staged blocks follow place order from the own place, and off moves on by each block's own
  // count, so this loop must visit places in the same order as the stages did.
  for (int i = 0; i < n; ++i) {
    const int place = (own + i) % n;
    const std::int64_t k = count_at(place);
    x.unpack(staged + off * rsize, k * rsize, block(block_at(place)), k, c.rslot.layout);
    off += k;
  }
  x.wait_all();
}

// The ring of the v form, in node order when MP_S_USE_DSK_ALG is on and nodes hold several tasks.
template <Exchange X>
void ring_v(X& x, ccl_call_t& c) {
  const int n = c.size;
  const auto block = [&](int j) {
    return Piece{at_bytes(c.recvbuf, c.displs[j] * c.rslot.extent), c.recvcounts[j],
                 c.rslot.layout};
  };
  if (c.sendbuf != MPI_IN_PLACE_ADDR) {
    x.typed_copy(c.sendbuf, c.count, c.sslot, block(c.rank).buf, c.recvcounts[c.rank], c.rslot);
  }
  // This is one ring over all tasks in another order, with no arithmetic on node and local index,
  // so unlike two_level_ring it does not ask for equal node sizes.
  const bool by_node = settings.use_dsk_alg && c.kind == Kind::allgatherv && c.max_tpn >= 2;
  if (by_node) {
    if (settings.dsk_debug && c.rank == 0)
      std::fprintf(stderr, "%s, %d\n", "running the algv pipe alg", 0);
    if (c.node_order == nullptr || c.node_pos == nullptr) {
      ports.core.fatal(code(Err::internal_failure), __LINE__, "allgather.cpp", -1);
    }
    c.task_of = c.node_order;
    c.rank = c.node_pos[c.rank];
  }
  // A place in node order leads to a task and then to its rank, by which counts and displacements
  // are indexed. Without reordering, place and rank are the same.
  const auto block_of = [&](int place) { return by_node ? c.rank_of[c.task_of[place]] : place; };
  const int o = c.rank;
  for (int i = 0; i < n - 1 && x.ok(); ++i) {
    x.post_send(block(block_of((o - i + n) % n)), c.task_of[(o + 1) % n]);
    // The incoming block has its own length, which can differ from that of the block sent in the
    // same round, so the expected bytes come from its own count.
    const int in = block_of((o - i - 1 + n) % n);
    x.recv_now(block(in), c.task_of[(o - 1 + n) % n], c.recvcounts[in] * c.rslot.size);
    x.wait_all();
  }
  x.wait_all();
}

}  // namespace

int allgather_tree_b(ccl_call_t& c) { return run_blocking<bruck<Immediate>>(c); }

int allgather_tree_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<bruck<Scheduled>>(c, s);
}

// Every task exchanges directly with each remote task, one peer at a time: its whole send block
// goes out and block i of the receive buffer comes in. An error ends the loop early, and finish
// supplies the result in either case.
int allgather_inter_b(ccl_call_t& c) {
  Immediate x(c);
  for (int i = 0; i < c.remote_size && x.ok(); ++i) {
    x.post_send({c.sendbuf, c.count, c.sslot.layout}, c.remote_task_of[i]);
    x.post_recv({at_bytes(c.recvbuf, std::int64_t(i) * c.recvcount * c.rslot.extent), c.recvcount,
                 c.rslot.layout},
                c.remote_task_of[i], c.recvcount * c.rslot.size);
    x.wait_all();
  }
  return x.finish();
}

int allgatherv_tree_b(ccl_call_t& c) { return run_blocking<bruck_v<Immediate>>(c); }

int allgatherv_tree_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<bruck_v<Scheduled>>(c, s);
}

int allgatherv_pipe_b(ccl_call_t& c) { return run_blocking<ring_v<Immediate>>(c); }

int allgatherv_pipe_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<ring_v<Scheduled>>(c, s);
}

// Counts and displacements are indexed by remote rank here, which is why the driver and the
// parameter check run over remote_size for an intercommunicator.
int allgatherv_tree_ib(ccl_call_t& c) {
  Immediate x(c);
  for (int i = 0; i < c.remote_size && x.ok(); ++i) {
    x.post_send({c.sendbuf, c.count, c.sslot.layout}, c.remote_task_of[i]);
    x.post_recv(
        {at_bytes(c.recvbuf, c.displs[i] * c.rslot.extent), c.recvcounts[i], c.rslot.layout},
        c.remote_task_of[i], c.recvcounts[i] * c.rslot.size);
    x.wait_all();
  }
  return x.finish();
}

// Estimates both algorithms and lets the settings overrule them. For n = 8, log2n = 3 and max_tpn
// = 1, tree costs 6a + 14be + 9by and pipe 14a + 14be + by, so tree wins while a is larger than b
// * y, that is for small blocks.
AllgatherChoice choose_allgather(int n, int log2n, int max_tpn, int nnodes, std::int64_t bytes) {
  const bool one_node = settings.shared_memory && nnodes == 1;
  const double a = one_node ? model.pureshm[1] : model.latency;
  const double e = one_node ? model.pureshm[3] : model.exch_spb;
  const double y = one_node ? model.pureshm[4] : model.copy_spb;
  const double b = static_cast<double>(bytes);
  const double tree = 2 * (log2n * a + (n - 1) * b * e * max_tpn) + (n + 1) * b * y;
  const double pipe = (2.0 * n - 2) * (b * e + a) + b * y;
  AllgatherAlg alg = AllgatherAlg::pipe;
  // Tree needs the scratch buffer setting to win on cost, and a tie stays with pipe. A non-zero
  // allgather_alg then decides by its sign alone, even with that setting off.
  if (settings.use_scr_buf && pipe > tree) alg = AllgatherAlg::tree;
  if (settings.allgather_alg > 0) alg = AllgatherAlg::tree;
  if (settings.allgather_alg < 0) alg = AllgatherAlg::pipe;
  return {alg, tree, pipe};
}

// The quotients are integer ones and the byte costs always the network's.
AllgatherChoice choose_allgatherv(int n, int log2n, int nnodes, std::int64_t total,
                                  std::int64_t rsize) {
  const bool one_node = settings.shared_memory && nnodes == 1;
  const double a = one_node ? model.pureshm[1] : model.latency;
  // Rounding down leaves few values: q8 is 4 for n = 2, 5 for n = 3, 6 for n = 4 to 7 and 7 from n
  // = 8 on, while q2 is 1 for every n from 2. For n = 1 both are 0.
  const int q8 = n > 0 ? (8 * n - 8) / n : 0;
  const int q2 = n > 0 ? (2 * n - 2) / n : 0;
  const double bytes = static_cast<double>(total) * static_cast<double>(rsize);
  const double tree = 2.0 * log2n * a + (q8 * model.exch_spb + model.copy_spb) * bytes;
  const double pipe = 2.0 * a * (n - 1) + q2 * model.exch_spb * bytes;
  AllgatherAlg alg = AllgatherAlg::pipe;
  if (settings.use_scr_buf && pipe > tree) alg = AllgatherAlg::tree;
  if (settings.allgatherv_alg > 0) alg = AllgatherAlg::tree;
  if (settings.allgatherv_alg < 0) alg = AllgatherAlg::pipe;
  return {alg, tree, pipe};
}

// These overloads run the ring on an exchange the caller already has and leave finishing it to the
// caller. If the two-level path is taken, c.rank and c.task_of come back changed.
void allgather_pipe(Immediate& x, ccl_call_t& c) { ring(x, c); }
void allgather_pipe(Scheduled& x, ccl_call_t& c) { ring(x, c); }

int allgather_pipe_b(ccl_call_t& c) { return run_blocking<ring<Immediate>>(c); }

int allgather_pipe_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<ring<Scheduled>>(c, s);
}

}  // namespace mpi::coll

#include "mpi/coll/driver.h"

namespace mpi::coll {

// Returns 0 or the first refusal, so the order of the tests decides which error is reported. The
// in-place tests apply only to non-zero counts.
int check_allgather_parms(int blocking, ccl_check_t& check, void* sendbuf, int sendcount,
                          int sendtype, void* recvbuf, int recvcount, int recvtype,
                          const CommView& v) {
  const int comm = v.handle;
  const auto done = [&] {
    if (ports.core.develop_level() >= 3) check.blocking = blocking;
    return 0;
  };
  if (recvcount != 0 && recvbuf == MPI_IN_PLACE_ADDR)
    return refuse(comm, Err::in_place_not_allowed);
  if (recvcount < 0) return refuse(comm, Err::negative_count, recvcount);
  if (int rc = check_type(comm, recvtype)) return rc;
  // An intercommunicator call returns before the byte comparison: what is sent goes to the other
  // group and what is received comes from it, so the two sizes may differ.
  if (v.inter) {
    if (sendcount != 0 && sendbuf == MPI_IN_PLACE_ADDR)
      return refuse(comm, Err::in_place_not_allowed);
    if (sendcount < 0) return refuse(comm, Err::negative_count, sendcount);
    if (int rc = check_type(comm, sendtype)) return rc;
    return done();
  }
  if (!blocking && sendcount != 0 && sendbuf == MPI_IN_PLACE_ADDR) {
    return refuse(comm, Err::in_place_not_allowed);
  }
  // The driver passes the receive count and type as the send ones for an in-place call, and both
  // have been checked above.
  if (sendbuf == MPI_IN_PLACE_ADDR) return done();
  if (sendcount < 0) return refuse(comm, Err::negative_count, sendcount);
  if (int rc = check_type(comm, sendtype)) return rc;
  const std::int64_t send_bytes = sendcount * slot_of(sendtype).size;
  const std::int64_t recv_bytes = recvcount * slot_of(recvtype).size;
  // Sizes are compared in bytes, not in counts or types: 3 elements of 8 bytes match 6 elements of
  // 4.
  if (send_bytes != recv_bytes) return refuse(comm, Err::bytes_differ, send_bytes);
  check.send_bytes = send_bytes;
  check.recv_bytes = recv_bytes;
  return done();
}

int check_allgatherv_parms(int blocking, ccl_check_t& check, void* sendbuf, int sendcount,
                           int sendtype, void* recvbuf, const int* recvcounts, int recvtype,
                           const CommView& v) {
  const int comm = v.handle;
  const int n = v.inter ? v.remote_size : v.size;
  std::int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    if (recvcounts[i] < 0) return refuse(comm, Err::negative_count, recvcounts[i]);
    sum += recvcounts[i];
  }
  // No count is negative at this point, so a non-zero sum means that at least one block has data.
  if (sum != 0 && recvbuf == MPI_IN_PLACE_ADDR) return refuse(comm, Err::in_place_not_allowed);
  if ((!blocking || v.inter) && sendcount != 0 && sendbuf == MPI_IN_PLACE_ADDR) {
    return refuse(comm, Err::in_place_not_allowed);
  }
  if (sendbuf != MPI_IN_PLACE_ADDR || v.inter) {
    if (sendcount < 0) return refuse(comm, Err::negative_count, sendcount);
    if (int rc = check_type(comm, sendtype)) return rc;
  }
  if (int rc = check_type(comm, recvtype)) return rc;
  if (ports.core.develop_level() >= 3) check.blocking = blocking;
  return 0;
}

namespace {

struct Sent {
  int count, type;
};

// An in-place intracommunicator call describes its own block by the receive arguments.
Sent in_place_send(const CommView& v, void* sendbuf, int sendcount, int sendtype, int recvcount,
                   int recvtype) {
  if (!v.inter && sendbuf == MPI_IN_PLACE_ADDR) return {recvcount, recvtype};
  return {sendcount, sendtype};
}

// Common path of the blocking and nonblocking forms. A non-null s marks the nonblocking one, and
// run receives the chosen algorithm. It is called only for intracommunicator calls that passed the
// checks.
template <class Run>
int allgather_driver(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                     int recvtype, int comm, ccl_sched_t* shadow, ccl_sched_t* s, std::uint32_t err,
                     ccl_call_t& d, Run&& run) {
  Call call(comm, d, s);
  const Sent a = in_place_send(call.v, sendbuf, sendcount, sendtype, recvcount, recvtype);
  d.sendbuf = sendbuf;
  d.recvbuf = recvbuf;
  d.count = a.count;
  d.recvcount = recvcount;
  d.sslot = slot_of(a.type);
  d.rslot = slot_of(recvtype);
  ccl_sched_t* header = s != nullptr ? s : call.level >= 2 ? shadow : nullptr;
  if (header != nullptr) record(*header, d, d.sslot.type, d.rslot.type, a.count, recvcount);
  // The two-level tests of the algorithms read this field, so it must be set before run.
  d.kind = Kind::allgather;
  if (int rc = call.checks(err, [&] {
        return check_allgather_parms(s == nullptr, d.check, sendbuf, a.count, a.type, recvbuf,
                                     recvcount, recvtype, call.v);
      })) {
    return rc;
  }
  // Intercommunicator calls have just one algorithm and skip the cost model. The nonblocking form
  // is refused.
  if (call.v.inter) {
    if (s != nullptr) return call.refuse_inter();
    return call.intercomm([&] { return allgather_inter_b(d); });
  }
  const std::int64_t bytes = d.sslot.type != CCL_NONE ? d.count * d.sslot.size : 1;
  const AllgatherChoice c = choose_allgather(d.size, d.log2size, d.max_tpn, d.nnodes, bytes);
  if (settings.cc_debug && d.rank == 0)
    print_estimates("allgather", "tree", c.tree, "pipe", c.pipe);
  return run(call, err, c.alg);
}

template <class Run>
int allgatherv_driver(void* sendbuf, int sendcount, int sendtype, void* recvbuf,
                      const int* recvcounts, const int* displs, int recvtype, int comm,
                      ccl_sched_t* shadow, ccl_sched_t* s, std::uint32_t err, ccl_call_t& d,
                      Run&& run) {
  Call call(comm, d, s);
  // Must come first, because the in-place case and the total below already read recvcounts.
  if (int rc = refuse_nulls(comm, {{recvcounts, Arg::recvcounts}, {displs, Arg::displs}}))
    return rc;
  // In place, the own block is described by this rank's entry in recvcounts and by the receive
  // type.
  const Sent a = call.v.inter || sendbuf != MPI_IN_PLACE_ADDR
                     ? Sent{sendcount, sendtype}
                     : Sent{recvcounts[call.v.rank], recvtype};
  d.sendbuf = sendbuf;
  d.recvbuf = recvbuf;
  d.count = a.count;
  d.recvcounts = recvcounts;
  d.displs = displs;
  d.sslot = slot_of(a.type);
  d.rslot = slot_of(recvtype);
  std::int64_t total = 0;
  for (int i = 0; i < (call.v.inter ? call.v.remote_size : call.v.size); ++i)
    total += recvcounts[i];
  ccl_sched_t* header = s != nullptr ? s : call.level >= 2 ? shadow : nullptr;
  if (header != nullptr)
    record(*header, d, d.sslot.type, d.rslot.type, a.count, static_cast<int>(total));
  d.kind = Kind::allgatherv;
  if (int rc = call.checks(err, [&] {
        return check_allgatherv_parms(s == nullptr, d.check, sendbuf, a.count, a.type, recvbuf,
                                      recvcounts, recvtype, call.v);
      })) {
    return rc;
  }
  if (call.v.inter) {
    if (s != nullptr) return call.refuse_inter();
    return call.intercomm([&] { return allgatherv_tree_ib(d); });
  }
  // With a size of 0 the byte terms vanish and latency alone decides: for 8 tasks that is 6a for
  // tree against 14a for pipe.
  const std::int64_t rsize = d.rslot.type != CCL_NONE ? d.rslot.size : 0;
  const AllgatherChoice c = choose_allgatherv(d.size, d.log2size, d.nnodes, total, rsize);
  if (settings.cc_debug && d.rank == 0)
    print_estimates("allgatherv", "tree", c.tree, "pipe", c.pipe);
  return run(call, err, c.alg);
}

}  // namespace

int _mpi_allgather(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                   int recvtype, int comm, ccl_sched_t* shadow, std::uint32_t err) {
  // The descriptor lives on this stack frame and the lambda refers to it, so the operation has to
  // be over on return. The nonblocking form takes its descriptor from the caller instead.
  ccl_call_t d;
  return allgather_driver(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm, shadow,
                          nullptr, err, d, [&](Call& call, std::uint32_t e, AllgatherAlg alg) {
                            return call.blocking(e, [&] {
                              return alg == AllgatherAlg::tree ? allgather_tree_b(d)
                                                               : allgather_pipe_b(d);
                            });
                          });
}

int _mpi_iallgather(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                    int recvtype, int comm, ccl_sched_t& s, std::uint32_t err, ccl_call_t& d) {
  return allgather_driver(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm, nullptr,
                          &s, err, d, [&](Call& call, std::uint32_t e, AllgatherAlg alg) {
                            return call.building(e, s, [&] {
                              return alg == AllgatherAlg::tree ? allgather_tree_nb(d, s)
                                                               : allgather_pipe_nb(d, s);
                            });
                          });
}

int _mpi_allgatherv(void* sendbuf, int sendcount, int sendtype, void* recvbuf,
                    const int* recvcounts, const int* displs, int recvtype, int comm,
                    ccl_sched_t* shadow, std::uint32_t err) {
  ccl_call_t d;
  return allgatherv_driver(
      sendbuf, sendcount, sendtype, recvbuf, recvcounts, displs, recvtype, comm, shadow, nullptr,
      err, d, [&](Call& call, std::uint32_t e, AllgatherAlg alg) {
        return call.blocking(e, [&] {
          return alg == AllgatherAlg::tree ? allgatherv_tree_b(d) : allgatherv_pipe_b(d);
        });
      });
}

int _mpi_iallgatherv(void* sendbuf, int sendcount, int sendtype, void* recvbuf,
                     const int* recvcounts, const int* displs, int recvtype, int comm,
                     ccl_sched_t& s, std::uint32_t err, ccl_call_t& d) {
  return allgatherv_driver(
      sendbuf, sendcount, sendtype, recvbuf, recvcounts, displs, recvtype, comm, nullptr, &s, err,
      d, [&](Call& call, std::uint32_t e, AllgatherAlg alg) {
        return call.building(e, s, [&] {
          return alg == AllgatherAlg::tree ? allgatherv_tree_nb(d, s) : allgatherv_pipe_nb(d, s);
        });
      });
}

}  // namespace mpi::coll

#include "mpi/core/entry_point.h"

using namespace mpi::coll;

// The const is cast away because the internal functions take a plain void*. The algorithms above
// use the send buffer only as a source.
MPI_ENTRY(int, Allgather, const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
          int recvcount, MPI_Datatype recvtype, MPI_Comm comm) {
  return blocking_entry("MPI_Allgather", Routine::allgather, comm, {sendtype, recvtype}, -1,
                        [&](ccl_sched_t* sh) {
                          return _mpi_allgather(const_cast<void*>(sendbuf), sendcount, sendtype,
                                                recvbuf, recvcount, recvtype, comm, sh, 0);
                        });
}

MPE_ENTRY(int, Iallgather, const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
          int recvcount, MPI_Datatype recvtype, MPI_Comm comm, MPI_Request* request) {
  return nonblocking_entry("MPE_Iallgather", Routine::iallgather, comm, request,
                           [&](ccl_sched_t& s, ccl_call_t& d) {
                             return _mpi_iallgather(const_cast<void*>(sendbuf), sendcount, sendtype,
                                                    recvbuf, recvcount, recvtype, comm, s, 0, d);
                           });
}

MPI_ENTRY(int, Allgatherv, const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
          const int recvcounts[], const int displs[], MPI_Datatype recvtype, MPI_Comm comm) {
  return blocking_entry(
      "MPI_Allgatherv", Routine::allgatherv, comm, {sendtype, recvtype}, -1, [&](ccl_sched_t* sh) {
        return _mpi_allgatherv(const_cast<void*>(sendbuf), sendcount, sendtype, recvbuf, recvcounts,
                               displs, recvtype, comm, sh, 0);
      });
}

// The schedule and the descriptor both come from nonblocking_entry and are passed down by
// reference, so the driver fills the caller's objects and not copies.
MPE_ENTRY(int, Iallgatherv, const void* sendbuf, int sendcount, MPI_Datatype sendtype,
          void* recvbuf, const int recvcounts[], const int displs[], MPI_Datatype recvtype,
          MPI_Comm comm, MPI_Request* request) {
  return nonblocking_entry(
      "MPE_Iallgatherv", Routine::iallgatherv, comm, request, [&](ccl_sched_t& s, ccl_call_t& d) {
        return _mpi_iallgatherv(const_cast<void*>(sendbuf), sendcount, sendtype, recvbuf,
                                recvcounts, displs, recvtype, comm, s, 0, d);
      });
}
