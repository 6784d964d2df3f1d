/*
 * Reduces one vector per task to a single result at a root, at once or as a schedule. The entry
 * routines pass their arguments to the drivers, which fill and check a call descriptor, then let a
 * cost estimate choose between a split tree and a block method that reduces shares in parallel and
 * gathers them. The blocking driver can also go through shared memory or across an
 * intercommunicator. The algorithms are templates over the exchange, so one body serves both
 * modes. They overwrite the descriptor's root, buffers and counts as they go, so a step that needs
 * the caller's values must save them first.
 */
#include "mpi/coll/reduce.h"

#include "mpi/coll/alltoall.h"
#include "mpi/coll/cost_model.h"
#include "mpi/coll/gather.h"
#include "mpi/coll/trees.h"

namespace mpi::coll {

namespace {

constexpr std::int64_t even_split_above = 32768;

// A commutative operator roots the tree at the root, so results need no extra hop; a
// non-commutative one roots it at rank 0, where each child's subtree is the next range of ranks
// above the accumulator, and the result then travels to the root.
template <Exchange X>
void split_tree(X& x, ccl_call_t& c) {
  const int n = c.size;
  const bool commute = c.commute != 0;
  const int shift = commute ? c.root : 0;
  // Renumbers the tasks so that the tree's top is v = 0. With n = 4 and root 2, rank 1 becomes (1
  // - 2 + 4) % 4 = 3; adding shift modulo n, as the transfers below do, gives (3 + 2) % 4 = 1
  // again.
  const int v = commute ? (c.rank - c.root + n) % n : c.rank;
  const std::int64_t bytes = c.count * c.sslot.size;
  const double f = bytes <= even_split_above ? 0.6 : 0.5;
  const TypeSlot& t = c.sslot;
  void* acc = x.temp_for(t, c.count);
  void* in = x.temp_for(t, c.count);
  // With MPI_IN_PLACE the root's contribution lies in recvbuf. It is copied to acc before anything
  // is received, so neither the user's input nor recvbuf is touched while partial results build
  // up.
  const void* own = c.rank == c.root && c.sendbuf == MPI_IN_PLACE_ADDR ? c.recvbuf : c.sendbuf;
  x.typed_copy(own, c.count, t, acc, c.count, t);
  int children[max_tree_children], nchildren = 0, parent = 0;
  getchildren(v, n, children, nullptr, &nchildren, &parent, f);
  // The last listed child is folded first. A non-commutative operator depends on this order, since
  // each received range must directly follow the ranks acc already covers.
  for (int i = nchildren - 1; i >= 0 && x.ok(); --i) {
    x.recv_now({in, c.count, t.layout}, c.task_of[(children[i] + shift) % n], bytes);
    if (commute) {
      x.reduce(in, acc, c.count);
    } else {
      // The result lands in the second argument, so acc goes first to stay the left operand. The
      // result must then be copied back to acc, because the next receive overwrites in.
      x.reduce(acc, in, c.count);
      x.typed_copy(in, c.count, t, acc, c.count, t);
    }
  }
  // The top of the tree is its own parent and sends nothing; every other task sends its finished
  // subtree once.
  if (v != parent) x.send_now({acc, c.count, t.layout}, c.task_of[(parent + shift) % n]);
  if (commute || c.root == 0) {
    if (v == 0) x.typed_copy(acc, c.count, t, c.recvbuf, c.count, t);
  } else {
    // Extra hop for a non-commutative operator whose root is not rank 0. The root has already sent
    // its share up the tree as an ordinary member; the send posted here is completed by the
    // wait_all below.
    if (c.rank == 0) x.post_send({acc, c.count, t.layout}, c.task_of[c.root]);
    if (c.rank == c.root) x.recv_now({c.recvbuf, c.count, t.layout}, c.task_of[0], bytes);
  }
  x.wait_all();
}

// Splits the vector into n equal blocks, lets each task reduce one of them, and passes the reduced
// block to deliver. The elements that don't divide evenly go through rest. On return the
// descriptor describes the last step run, not the caller's call.
template <Exchange X>
void by_blocks(X& x, ccl_call_t& c, bool in_place, void (*deliver)(X&, ccl_call_t&),
               void (*rest)(X&, ccl_call_t&)) {
  const int n = c.size;
  void* const sendbuf = c.sendbuf;
  void* const recvbuf = c.recvbuf;
  const int count = c.count;
  const std::int64_t extent = c.sslot.extent;
  auto* partial = static_cast<std::byte*>(x.temp_for(c.sslot, count));
  // Blocks are whole multiples of 8 elements. With n = 4 and count = 100, 100 / 32 = 3 gives q =
  // 24 and a tail of 4; with count = 20, q is 0 and all 20 elements are tail.
  const int q = (count / (8 * n)) * 8;
  const int tail = count - n * q;
  const std::int64_t b = q * extent;
  c.count = c.recvcount = q;
  c.rslot = c.sslot;
  if (in_place) c.sendbuf = recvbuf;
  c.recvbuf = partial;
  alltoall_pairwise(x, c);
  // Block k of partial came from rank k, so folding upward keeps rank order, which a
  // non-commutative operator needs. For n = 3, block 1 becomes b0 op b1 and block 2 becomes that
  // op b2, leaving the result in the last block.
  for (int i = 0; i < n - 1; ++i) x.reduce(partial + i * b, partial + (i + 1) * b, q);
  c.recvbuf = recvbuf;
  c.sendbuf = partial + (n - 1) * b;
  deliver(x, c);
  if (tail > 0 && x.ok()) {
    const std::int64_t offset = (count - tail) * extent;
    // The marker is handed on instead of an address, so that rest finds its input in the recvbuf
    // set on the next line, already moved past the n * q elements delivered.
    c.sendbuf = in_place ? MPI_IN_PLACE_ADDR : at_bytes(sendbuf, offset);
    c.recvbuf = at_bytes(recvbuf, offset);
    c.count = tail;
    rest(x, c);
  }
}

// Only the root may be in place here, as it alone has a receive buffer holding its input. The
// parameter types of by_blocks select the matching overload of gather_serial and instance of
// split_tree.
template <Exchange X>
void scatter_gather(X& x, ccl_call_t& c) {
  by_blocks<X>(x, c, c.rank == c.root && c.sendbuf == MPI_IN_PLACE_ADDR, gather_serial, split_tree);
}

// Reduces within the local group to rank 0, into a temporary it returns; other ranks get null. It
// overwrites c.root, and sendbuf must be a real buffer, since an in-place rank 0 would read the
// fresh temporary as its input.
template <Exchange X>
void* to_local_leader(X& x, ccl_call_t& c) {
  c.root = 0;
  void* partial = nullptr;
  if (c.rank == 0) {
    partial = x.temp_for(c.sslot, c.count);
    c.recvbuf = partial;
  }
  split_tree(x, c);
  return partial;
}

// The sending group reduces to its leader, which hands the result to the root on the other side.
template <Exchange X>
void inter(X& x, ccl_call_t& c) {
  const std::int64_t bytes = c.count * c.sslot.size;
  if (c.root == MPI_PROC_NULL_RANK) return;
  if (c.root == MPI_ROOT_RANK) {
    x.recv_now({c.recvbuf, c.count, c.sslot.layout}, c.remote_task_of[0], bytes);
    return;
  }
  // Saved first because to_local_leader sets c.root to 0, while the leader still has to address
  // the root by its rank in the remote group.
  const int remote_root = c.root;
  void* partial = to_local_leader(x, c);
  if (c.rank == 0) x.send_now({partial, c.count, c.sslot.layout}, c.remote_task_of[remote_root]);
}

}  // namespace

void reduce_tree(Immediate& x, ccl_call_t& c) { split_tree(x, c); }
void reduce_tree(Scheduled& x, ccl_call_t& c) { split_tree(x, c); }
void* reduce_to_local_leader(Immediate& x, ccl_call_t& c) { return to_local_leader(x, c); }
void reduce_by_blocks(Immediate& x, ccl_call_t& c, bool in_place,
                      void (*deliver)(Immediate&, ccl_call_t&),
                      void (*rest)(Immediate&, ccl_call_t&)) {
  by_blocks(x, c, in_place, deliver, rest);
}
void reduce_by_blocks(Scheduled& x, ccl_call_t& c, bool in_place,
                      void (*deliver)(Scheduled&, ccl_call_t&),
                      void (*rest)(Scheduled&, ccl_call_t&)) {
  by_blocks(x, c, in_place, deliver, rest);
}

int reduce_tree_b(ccl_call_t& c) { return run_blocking<split_tree<Immediate>>(c); }

int reduce_tree_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<split_tree<Scheduled>>(c, s);
}

int reduce_alltoall_b(ccl_call_t& c) { return run_blocking<scatter_gather<Immediate>>(c); }

int reduce_alltoall_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<scatter_gather<Scheduled>>(c, s);
}

int reduce_inter_b(ccl_call_t& c) { return run_blocking<inter<Immediate>>(c); }

// Estimates both methods and returns the estimates with the choice so that the caller can print
// them. For n = 8 and log2n = 3, the tree pays k.a 3 times and the block method 2 * (3 + 7) = 20
// times, but the block method pays b * k.r once instead of 3 times.
ReduceChoice choose_reduce(int n, int log2n, int max_tpn, int nnodes, std::int64_t bytes) {
  const Costs k = costs_for(nnodes);
  const double b = static_cast<double>(bytes);
  const double tree = log2n * (k.a + b * k.c + b * k.r) + 2 * b * k.y;
  const double rs = 2 * k.a * (log2n + n - 1) + max_tpn * b * k.c * 3.0 * (n - 1) / n + b * k.r;
  // A tie goes to the block method, as the tree has to be strictly cheaper.
  const bool model_tree = rs > tree;
  const Pick p = pick(settings.reduce_alg, model_tree);
  return {p == Pick::first ? ReduceAlg::tree : ReduceAlg::alltoall, tree, rs};
}

}  // namespace mpi::coll

#include "mpi/coll/driver.h"
#include "mpi/coll/shm/reduce_shm.h"

namespace mpi::coll {

// Runs before the arguments are checked, so it must cope with a bad operator handle: op becomes
// CCL_NONE, and op_fn and commute are left as they were.
void fill_reduction(ccl_call_t& d, void* sendbuf, void* recvbuf, int count, int datatype, int op) {
  d.sendbuf = sendbuf;
  d.recvbuf = recvbuf;
  d.count = count;
  d.sslot = reduction_slot_of(datatype);
  op_rec_view view;
  if (ports.records.op(op, &view)) {
    d.op = op;
    d.op_fn = view;
    d.commute = view.commute;
  } else {
    d.op = CCL_NONE;
  }
}

// Gives 1 when the slot has no type, so a cost estimate can still be made for a call whose
// datatype was not usable.
std::int64_t reduction_bytes(const ccl_call_t& d) {
  return d.sslot.type != CCL_NONE ? d.count * d.sslot.size : 1;
}

// The order of the tests decides which error is reported when several arguments are wrong. Buffer
// markers are tested only for a nonzero count, and sizes are read only after the datatype has
// passed.
int check_reduce_parms(int blocking, ccl_check_t& check, void* sendbuf, void* recvbuf, int count,
                       int datatype, int op, int root, const CommView& v) {
  const int comm = v.handle;
  const auto odk = [&]() -> int {
    if (int rc = check_op(comm, op, datatype, check)) return rc;
    check.type = datatype;
    return 0;
  };
  if (!v.inter) {
    const bool is_root = v.rank == root;
    if (is_root && count != 0 && recvbuf == MPI_IN_PLACE_ADDR)
      return refuse(comm, Err::in_place_not_allowed);
    // MPI_IN_PLACE as the send buffer is accepted only from the root of a blocking call;
    // elsewhere, and for the nonblocking form, it is refused.
    if (count != 0 && sendbuf == MPI_IN_PLACE_ADDR && !(blocking && is_root)) {
      return refuse(comm, Err::in_place_not_allowed);
    }
    if (count < 0) return refuse(comm, Err::negative_count, count);
    if (int rc = odk()) return rc;
    if (root < 0 || root >= v.size) return refuse(comm, Err::bad_root, root);
    check.root = root;
    check.send_bytes = count * slot_of(datatype).size;
  } else {
    if (count != 0 && sendbuf == MPI_IN_PLACE_ADDR) return refuse(comm, Err::in_place_not_allowed);
    if (root == MPI_ROOT_RANK) {
      if (count != 0 && recvbuf == MPI_IN_PLACE_ADDR)
        return refuse(comm, Err::in_place_not_allowed);
      if (count < 0) return refuse(comm, Err::negative_count, count);
      if (int rc = odk()) return rc;
    } else if (root != MPI_PROC_NULL_RANK) {
      // MPI_ROOT and MPI_PROC_NULL are already handled, so a negative root is an error here. The
      // upper bound is the remote group's size, because root names a task on the other side.
      if (root < 0) return refuse(comm, Err::bad_root, root);
      if (count < 0) return refuse(comm, Err::negative_count, count);
      if (int rc = odk()) return rc;
      if (root >= v.remote_size) return refuse(comm, Err::bad_root, root);
      check.root = root;
      check.send_bytes = count * slot_of(datatype).size;
    }
  }
  if (ports.core.develop_level() >= 3) check.blocking = blocking;
  return 0;
}

namespace {

ReduceChoice choose_and_print(const ccl_call_t& d) {
  const ReduceChoice choice =
      choose_reduce(d.size, d.log2size, d.max_tpn, d.nnodes, reduction_bytes(d));
  if (settings.cc_debug && d.rank == 0) {
    print_estimates("reduce", "tree", choice.tree, "alltoall", choice.alltoall);
  }
  return choice;
}

}  // namespace

// Tries the paths in a fixed order: intercommunicator, shared memory, then the estimated choice
// between tree and blocks. The first one that applies returns.
int _mpi_reduce(void* sendbuf, void* recvbuf, int count, int datatype, int op, int root, int comm,
                ccl_sched_t* shadow, std::uint32_t err) {
  ccl_call_t d;
  Call call(comm, d);
  fill_reduction(d, sendbuf, recvbuf, count, datatype, op);
  d.root = root;
  if (shadow != nullptr && call.level >= 2)
    record(*shadow, d, d.sslot.type, CCL_NONE, count, CCL_NONE);
  d.kind = Kind::reduce;
  if (int rc = call.checks(err, [&] {
        return check_reduce_parms(1, d.check, sendbuf, recvbuf, count, datatype, op, root, call.v);
      })) {
    return rc;
  }
  if (call.v.inter) return call.intercomm([&] { return reduce_inter_b(d); });
  // The node-leader set-up reads the root's task: only after the root has passed its check.
  if (!call.own_error(err) && shm::reduction_through_shm(d, settings.use_scr_buf)) {
    const shm::JuniorLeader junior{comm, call.v.task_of[root]};
    const shm::RootedNode node = shm::rooted_node(comm, call.v.task_of[root], junior.root());
    // The first task in node order prints, as on the allreduce's path.
    if (settings.cc_debug && group_of(comm).node_pos[d.rank] == 0) print_shm_choice("reduce");
    return call.blocking(err, [&] { return shm::reduce_shm_alg(d, node); });
  }
  // Only a commutative operator allows the ranks to be reordered, and only nodes with two or more
  // tasks make it worthwhile. A failure here ends the call before any data moves.
  if (!call.own_error(err) && d.commute != 0 && d.max_tpn >= 2) {
    if (int rc = renumber(d, call.v, true)) return rc;
  }
  const ReduceChoice choice = choose_and_print(d);
  return call.blocking(
      err, [&] { return choice.alg == ReduceAlg::tree ? reduce_tree_b(d) : reduce_alltoall_b(d); });
}

// Same sequence as the blocking driver, but the steps go into s, the descriptor belongs to the
// caller, the shared-memory path is not tried, and an intercommunicator is refused once the
// arguments have passed.
int _mpi_ireduce(void* sendbuf, void* recvbuf, int count, int datatype, int op, int root, int comm,
                 ccl_sched_t& s, std::uint32_t err, ccl_call_t& d) {
  Call call(comm, d, &s);
  fill_reduction(d, sendbuf, recvbuf, count, datatype, op);
  d.root = root;
  record(s, d, d.sslot.type, CCL_NONE, count, CCL_NONE);
  if (int rc = call.checks(err, [&] {
        return check_reduce_parms(0, d.check, sendbuf, recvbuf, count, datatype, op, root, call.v);
      })) {
    return rc;
  }
  if (call.v.inter) return call.refuse_inter();
  if (!call.own_error(err) && d.commute != 0 && d.max_tpn >= 2) {
    if (int rc = renumber(d, call.v, true)) return rc;
  }
  d.kind = Kind::reduce;
  const ReduceChoice choice = choose_and_print(d);
  return call.building(err, s, [&] {
    return choice.alg == ReduceAlg::tree ? reduce_tree_nb(d, s) : reduce_alltoall_nb(d, s);
  });
}

}  // namespace mpi::coll

#include "mpi/core/entry_point.h"

using namespace mpi::coll;

MPI_ENTRY(int, Reduce, const void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype,
          MPI_Op op, int root, MPI_Comm comm) {
  return blocking_entry("MPI_Reduce", Routine::reduce, comm, {datatype}, op, [&](ccl_sched_t* sh) {
    return _mpi_reduce(const_cast<void*>(sendbuf), recvbuf, count, datatype, op, root, comm, sh, 0);
  });
}

MPE_ENTRY(int, Ireduce, const void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype,
          MPI_Op op, int root, MPI_Comm comm, MPI_Request* request) {
  return nonblocking_entry("MPE_Ireduce", Routine::ireduce, comm, request,
                           [&](ccl_sched_t& s, ccl_call_t& d) {
                             return _mpi_ireduce(const_cast<void*>(sendbuf), recvbuf, count,
                                                 datatype, op, root, comm, s, 0, d);
                           });
}
