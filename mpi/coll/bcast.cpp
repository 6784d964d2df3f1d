/*
 * Broadcasts one buffer from a root, inside a communicator or from one group of an
 * intercommunicator to the other. A driver fills the call descriptor, checks the arguments and
 * renumbers the ranks by node where that applies; then a cost estimate picks between a split tree
 * and a pipeline that streams segments over a hypercube. Blocking calls can also go through shared
 * memory, while nonblocking ones build the split tree as a schedule. Both algorithms work on ranks
 * relative to the root and turn them into tasks through task_of, so rank, root and task_of must
 * change together.
 */
#include "mpi/coll/bcast.h"

#include <algorithm>
#include <vector>

#include "mpi/coll/cost_model.h"
#include "mpi/coll/trees.h"

namespace mpi::coll {

namespace {

// From this size on the range is halved; below it the sender keeps six tenths. With 7 tasks the
// first cut is int(3.5) = 3 for a long message and int(4.2) = 4 for a short one.
constexpr std::int64_t even_split_bytes = 32769;

// The head of each subtree sends to the heads of its upper parts, largest first.
template <Exchange X>
void split_tree(X& x, ccl_call_t& c) {
  // Each pass cuts the current range of m tasks at k, and r is this task's place in that range.
  // With 7 tasks and a short message, 0 sends to 4; then 0..3 and 4..6 go on as ranges of their
  // own, each led by a task that already holds the data.
  const int n = c.size;
  const std::int64_t bytes = c.count * c.sslot.size;
  const double f = bytes >= even_split_bytes ? 0.5 : 0.6;
  // The same buffer is the source at the root and the destination elsewhere, so a task must have
  // received before it sends.
  const Piece data{c.sendbuf, c.count, c.sslot.layout};
  int m = n, r = (c.rank - c.root + n) % n;
  while (m > 1 && x.ok()) {
    // The clamp leaves at least one task on each side of the cut, so m shrinks on every pass and
    // the loop ends: for m = 2, int(1.2) = 1.
    const int k = std::max(1, std::min(m - 1, static_cast<int>(m * f)));
    if (r == 0) x.send_now(data, c.task_of[(c.rank + k + n) % n]);
    if (r == k) x.recv_now(data, c.task_of[(c.rank - r + n) % n], bytes);
    // The receiver at k gets r = 0 here and is the sender of the upper range from the next pass
    // on.
    if (r >= k) {
      m -= k;
      r -= k;
    } else {
      m = k;
    }
  }
  x.wait_all();
}

}  // namespace

// These forms run on an exchange the caller has opened. They return nothing, so a failure stays in
// x for the caller to collect.
void bcast_tree(Immediate& x, ccl_call_t& c) { split_tree(x, c); }
void bcast_tree(Scheduled& x, ccl_call_t& c) { split_tree(x, c); }

int bcast_tree_b(ccl_call_t& c) { return run_blocking<split_tree<Immediate>>(c); }

int bcast_tree_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<split_tree<Scheduled>>(c, s);
}

namespace {

constexpr std::int64_t segment_bytes = 131072;
constexpr std::int64_t long_message = 1048575;
constexpr int default_segments_divisor = 300;

}  // namespace

// Each path yields at least 1, which matters because the caller divides by the result. Without
// bulk transfer, 1048575 bytes still give 1048575 / 131072 = 7 segments, while one byte more is
// divided by ppbcast_min_msg_size instead.
int bcast_segments(int n, int log2n, std::int64_t b) {
  if (n <= 2) return 1;
  std::int64_t s;
  if (settings.bulk_xfer_enabled != 0 && b >= settings.bulk_min_msg_size) {
    const int p = settings.ppbcast_param != 0 ? settings.ppbcast_param : default_segments_divisor;
    const std::int64_t min_seg = std::max<std::int64_t>(settings.bulk_min_msg_size, segment_bytes);
    s = std::max<std::int64_t>(1,
                               static_cast<std::int64_t>(_mpi_sqrt(double((log2n - 1) * b))) / p);
    // The square root can ask for segments shorter than min_seg; the count then drops until each
    // has at least min_seg bytes, or to a single segment.
    if (b / s < min_seg) s = std::max<std::int64_t>(1, b / min_seg);
  } else if (b > long_message) {
    s = std::max<std::int64_t>(1, b / settings.ppbcast_min_msg_size);
  } else {
    s = std::max<std::int64_t>(1, b / segment_bytes);
  }
  return static_cast<int>(s);
}

int bcast_alltoall_b(ccl_call_t& c) {
  const int n = c.size;
  if (n < 2) return 0;
  Immediate x(c);
  const int l = c.log2size;
  // log2size is rounded up, so d is the dimension of the largest hypercube that fits: 6 tasks have
  // l = 3, d = 2 and p = 4.
  const int d = (1 << l) == n ? l : l - 1;
  const int p = 1 << d;
  const int rel = (c.rank - c.root + n) % n;
  const auto task = [&](int relative) { return c.task_of[(relative + c.root) % n]; };
  const std::int64_t b = c.count * c.sslot.size;
  const int segments = bcast_segments(n, l, b);
  // The last segment also carries the remainder: 1000000 bytes in 7 segments are six of 142857 and
  // one of 142858.
  const std::int64_t seg = b / segments, rem = b - segments * seg;
  std::byte* work;
  if (c.sslot.dense) {
    // A dense type is sent from and received into the user's buffer directly. Other types go
    // through a packed copy, filled here at the root and unpacked at the end elsewhere.
    work = static_cast<std::byte*>(at_bytes(c.sendbuf, c.sslot.true_lb));
  } else {
    work = static_cast<std::byte*>(x.temp(b));
    if (rel == 0) x.pack(c.sendbuf, c.count, c.sslot.layout, work, b);
  }
  const Layout* byte = ports.transport.byte;
  const auto segment = [&](int j) {
    return Piece{work + j * seg, seg + (j == segments - 1 ? rem : 0), byte};
  };
  const auto length = [&](int j) { return seg + (j == segments - 1 ? rem : 0); };
  // The twin of a task outside the hypercube, or of the one inside it pairs with; -1 for none.
  const auto twin = [&](int v) {
    // With 6 tasks and p = 4, task 1 pairs with 4 and 2 with 5, while 0 and 3 have no twin.
    // Relative rank 0 never has one, so the root always acts alone.
    if (v >= 1 && v <= n - p) return v + p - 1;
    if (v >= p && v <= n - 1) return v - p + 1;
    return -1;
  };
  // A task outside the hypercube takes its twin's corner, so both compute the same steps and
  // differ only in their role.
  const int v = rel < p ? rel : twin(rel);
  const bool has_twin = twin(rel) >= 0 && twin(rel) != rel;

  if (rel < p) {
    // The first phase seeds the hypercube down a tree. The root gives successive children
    // successive segments, and other tasks pass on the one they received. The receiver takes its
    // segment number from bsubtree and the root by counting, so the two must agree.
    int j = rel > 0 ? std::min(segments - 1, bsubtree(rel)) : 0;
    if (rel > 0) x.recv_now(segment(j), task(bparent(rel)), length(j));
    for (int i = 0; x.ok(); ++i) {
      const int child = bchildren(rel, p, i);
      if (child < 0) break;
      if (child >= p) continue;
      x.send_now(segment(j), task(child));
      if (rel == 0) j = std::min(segments - 1, j + 1);
    }
  }

  // The pair (v, twin) splits its work: by the parity of the dimensions used so far, one of the
  // two sends on the hypercube edge and the other receives.
  struct Roles {
    int sender, receiver;
  };
  const auto roles = [&](int w, int k) {
    const int t = twin(w);
    // A task without a twin plays both roles, and so both sends and receives on the edge.
    if (t < 0 || t == w) return Roles{w, w};
    return bnum1s(w, k, d) % 2 == 0 ? Roles{w, t} : Roles{t, w};
  };
  int r = v;
  for (int k = 0; k <= segments - 2 && x.ok(); ++k) {
    const Roles own = roles(v, k);
    // Twins pass segment k - 1 between them one step after it was due on the edges. With 5
    // segments the loop covers 0 to 2 this way, and the exchange after it covers 3 and 4.
    if (k >= 1 && has_twin) {
      if (rel == own.receiver) x.post_send(segment(k - 1), task(own.sender));
      if (rel == own.sender) x.post_recv(segment(k - 1), task(own.receiver), length(k - 1));
    }
    const int vp = v ^ (1 << (k % d));
    const Roles other = roles(vp, k);
    int idx;
    // The two ends of an edge must take opposite branches: the odd end sends segment k and
    // receives idx, the even end does the reverse. Nothing is sent towards corner 0, since the
    // root has all the data.
    if (r & 1) {
      if (vp == 0) {
        idx = std::min(segments - 1, d + k);
      } else {
        if (rel == own.sender) x.post_send(segment(k), task(other.receiver));
        // Shifting out the low bit drops the one in which the two ends differ, so both reach the
        // same idx without exchanging it. The cap makes late steps repeat the last segment.
        idx = std::min(segments - 1, k + 1 + std::max(0, bsubtree(r >> 1)));
      }
      if (rel == own.receiver) x.post_recv(segment(idx), task(other.sender), length(idx));
    } else {
      if (v == 0) {
        idx = std::min(segments - 1, d + k);
      } else {
        if (rel == own.receiver) x.post_recv(segment(k), task(other.sender), length(k));
        idx = std::min(segments - 1, k + 1 + std::max(0, bsubtree(r >> 1)));
      }
      if (rel == own.sender) x.post_send(segment(idx), task(other.receiver));
    }
    // A segment received in this step may be sent on in the next, so it must have arrived first.
    x.wait_all();
    r = bcycle(r, d, 1);
  }
  if (has_twin && x.ok()) {
    const int last = segments - 1;
    const Roles own = roles(v, last);
    if (rel == own.sender) {
      const int peer = task(own.receiver);
      x.post_send(segment(last), peer);
      if (segments >= 2) x.post_recv(segment(last - 1), peer, length(last - 1));
    } else {
      const int peer = task(own.sender);
      if (segments >= 2) x.post_send(segment(last - 1), peer);
      x.post_recv(segment(last), peer, length(last));
    }
    x.wait_all();
  }
  if (!c.sslot.dense && rel != 0) x.unpack(work, b, c.sendbuf, c.count, c.sslot.layout);
  return x.finish();
}

BcastChoice choose_bcast(int log2n, int nnodes, std::int64_t bytes, bool blocking) {
  const Costs k = costs_for(nnodes);
  const double b = static_cast<double>(bytes);
  const double tree = log2n * (k.a + b * k.c);
  // One more than the tree's cost, so the tree wins unless the pipeline is really estimated below.
  double pipe = tree + 1.0;
  if (blocking && settings.use_13c_alg != 0 && bytes >= settings.ppbcast_min_msg_size) {
    // The size test above keeps this count from being zero when it divides. With log2n = 4 and 8
    // segments the tree costs 4a + 4bc and the pipeline 11a + 1.375bc, so the pipeline gains as
    // messages grow.
    const std::int64_t whole_segments = bytes / settings.ppbcast_min_msg_size;
    const double segs = static_cast<double>(whole_segments);
    pipe = (log2n + segs - 1) * (k.a + b * k.c / segs);
  }
  BcastAlg alg = BcastAlg::tree;
  // A tie goes to the pipeline. A nonzero bcast_alg then overrides the estimate in either
  // direction.
  if (settings.use_scr_buf && !(pipe > tree)) alg = BcastAlg::pipeline;
  if (settings.bcast_alg > 0) alg = BcastAlg::tree;
  if (settings.bcast_alg < 0) alg = BcastAlg::pipeline;
  return {alg, tree, pipe};
}

}  // namespace mpi::coll

#include "mpi/coll/driver.h"
#include "mpi/coll/shm/bcast_shm.h"
#include "mpi/coll/shm/comm_blocks.h"

namespace mpi::coll {

int check_bcast_parms(int blocking, ccl_check_t& check, void* buf, int count, int datatype,
                      int root, const CommView& v) {
  const int comm = v.handle;
  const bool special = v.inter && (root == MPI_ROOT_RANK || root == MPI_PROC_NULL_RANK);
  if (root < 0 && !special) return refuse(comm, Err::bad_root, root);
  if (root >= (v.inter ? v.remote_size : v.size)) return refuse(comm, Err::bad_root, root);
  check.root = root;
  if (buf == MPI_IN_PLACE_ADDR && count != 0) return refuse(comm, Err::in_place_not_allowed);
  // The receiving group of an intercommunicator broadcast is checked too: its count and type
  // describe the receive that the transport must lay out.
  if (!v.inter || root != MPI_PROC_NULL_RANK) {
    if (count < 0) return refuse(comm, Err::negative_count, count);
    if (int rc = check_type(comm, datatype)) return rc;
  }
  // Only the byte count is recorded, not the type, so tasks may describe the same data with
  // different types.
  if (root >= 0) check.send_bytes = count * slot_of(datatype).size;
  if (ports.core.develop_level() >= 3) check.blocking = blocking;
  return 0;
}

namespace {

void fill(ccl_call_t& d, void* buf, int count, int datatype, int root) {
  d.sendbuf = buf;
  d.count = count;
  d.root = root;
  d.sslot = slot_of(datatype);
  d.rslot = slot_of(byte_type);
  d.kind = Kind::bcast;
}

std::int64_t block_bytes(const ccl_call_t& d) {
  return d.sslot.type != CCL_NONE ? d.count * d.sslot.size : 1;
}

// Both groups run one split tree over [the root's task, the receiving group's tasks].
int bcast_inter(ccl_call_t& d, const CommView& v) {
  if (d.root == MPI_PROC_NULL_RANK) return 0;
  std::vector<std::int32_t> tasks;
  if (d.root == MPI_ROOT_RANK) {
    tasks.push_back(v.task_of[v.rank]);
    tasks.insert(tasks.end(), v.remote_task_of, v.remote_task_of + v.remote_size);
    d.rank = 0;
  } else {
    // Both sides must build the same list: a receiver puts the remote root first and moves up by
    // one, so rank 2 of a group of 4 becomes 3 of 5. This reads d.root, which is reset only
    // afterwards.
    tasks.push_back(v.remote_task_of[d.root]);
    tasks.insert(tasks.end(), v.task_of, v.task_of + v.size);
    d.rank = v.rank + 1;
  }
  d.size = static_cast<int>(tasks.size());
  d.root = 0;
  // The list dies with this function, so d.task_of must not be read after it returns. d.log2size
  // still describes the old group; the split tree does not read it, but the pipeline would.
  d.task_of = tasks.data();
  return bcast_tree_b(d);
}

// The root leads its node for the call, and stands in for its node's first task among the node
// leaders until the call returns.
int bcast_through_shm(Call& call, ccl_call_t& d, int root, std::uint32_t err) {
  const int comm = call.v.handle;
  const int root_task = call.v.task_of[root];
  const shm::JuniorLeader junior{comm, root_task};
  const group_rec& g = group_of(comm);
  const int leader = shm::_get_node_leader(root_task, g.node_slice[0]);
  const int root_pos = shm::_get_root_position(root_task, g.node_slice, g.node_ntasks);
  const shm::NodeBlocks nb = shm::node_blocks(comm);
  const bool leads = leader == g.node_slice[g.node_index];
  const int junior_comm = comm_of(comm).junior;
  // Printed by the first task in node order, the one that prints on the renumbered paths.
  if (settings.cc_debug && g.node_pos[d.rank] == 0) {
    print_shm_choice("bcast");
  }
  return call.blocking(err, [&] {
    return shm::bcast_shm_alg(d, nb, leads, root_pos >= 0 ? root_pos : 0, junior_comm,
                              junior.root());
  });
}

}  // namespace

int _mpi_bcast(void* buf, int count, int datatype, int root, int comm, ccl_sched_t* shadow,
               std::uint32_t err) {
  ccl_call_t d;
  Call call(comm, d);
  fill(d, buf, count, datatype, root);
  if (shadow != nullptr && call.level >= 2)
    record(*shadow, d, d.sslot.type, CCL_NONE, count, CCL_NONE);
  if (call.level >= 1) {
    if (call.level >= 3) d.check = {};
    const int rc = check_bcast_parms(1, d.check, buf, count, datatype, root, call.v);
    // Where keep_going lets a refused call continue, the tests of err below hold back the steps
    // that index by root.
    if (!call.keep_going(rc, err)) return rc;
  }
  if (call.v.inter) return call.intercomm([&] { return bcast_inter(d, call.v); });
  // The node-leader set-up reads the root's task: only after the root has passed its check.
  if (d.shm_state == std::uint32_t(ShmState::claimed) && (err & own_error_mask) == 0) {
    return bcast_through_shm(call, d, root, err);
  }
  // Renumbering reads node_pos[root]: only after the root has passed its check.
  if ((err & own_error_mask) == 0 && d.max_tpn >= 2) {
    if (int rc = renumber(d, call.v, true)) return rc;
  }
  BcastChoice choice = choose_bcast(d.log2size, d.nnodes, block_bytes(d), true);
  if (settings.cc_debug && d.rank == 0) {
    print_estimates("bcast", "tree", choice.tree, "alltoall", choice.pipeline);
  }
  // The pipeline needs its segment sizes; where they do not apply the split tree runs.
  const bool pipeline = choice.alg == BcastAlg::pipeline && settings.use_13c_alg != 0 &&
                        block_bytes(d) >= settings.ppbcast_min_msg_size;
  return call.blocking(err, [&] { return pipeline ? bcast_alltoall_b(d) : bcast_tree_b(d); });
}

int _mpi_ibcast(void* buf, int count, int datatype, int root, int comm, ccl_sched_t& s,
                std::uint32_t err, ccl_call_t& d) {
  Call call(comm, d, &s);
  fill(d, buf, count, datatype, root);
  record(s, d, d.sslot.type, CCL_NONE, count, CCL_NONE);
  if (call.level >= 1) {
    if (call.level >= 3) d.check = {};
    const int rc = check_bcast_parms(0, d.check, buf, count, datatype, root, call.v);
    if (!call.keep_going(rc, err)) return rc;
  }
  // Placed after the argument checks, so a bad argument is reported ahead of the
  // intercommunicator.
  if (call.v.inter) return refuse(comm, Err::intercomm_not_allowed, comm);
  if ((err & own_error_mask) == 0 && d.max_tpn >= 2) {
    if (int rc = renumber(d, call.v, true)) return rc;
  }
  // The choice feeds only the debug print; the schedule is built from the split tree in any case.
  const BcastChoice choice = choose_bcast(d.log2size, d.nnodes, block_bytes(d), false);
  if (settings.cc_debug && d.rank == 0) {
    print_estimates("bcast", "tree", choice.tree, "alltoall", choice.tree + 1.0);
  }
  return call.building(err, s, [&] { return bcast_tree_nb(d, s); });
}

}  // namespace mpi::coll

#include "mpi/core/entry_point.h"

using namespace mpi::coll;

MPI_ENTRY(int, Bcast, void* buffer, int count, MPI_Datatype datatype, int root, MPI_Comm comm) {
  return blocking_entry("MPI_Bcast", Routine::bcast, comm, {datatype}, -1, [&](ccl_sched_t* sh) {
    return _mpi_bcast(buffer, count, datatype, root, comm, sh, 0);
  });
}

MPE_ENTRY(int, Ibcast, void* buffer, int count, MPI_Datatype datatype, int root, MPI_Comm comm,
          MPI_Request* request) {
  return nonblocking_entry("MPE_Ibcast", Routine::ibcast, comm, request,
                           [&](ccl_sched_t& s, ccl_call_t& d) {
                             return _mpi_ibcast(buffer, count, datatype, root, comm, s, 0, d);
                           });
}
