/*
 * Combines one vector from each task of a communicator and leaves the result with all of them, for
 * blocking and scheduled calls. The entry points lead to _mpi_allreduce and _mpi_iallreduce, which
 * fill a call descriptor, check the arguments and only then choose how to run. The algorithms are
 * templates over the exchange and take their input from that descriptor. Buffers, root and rank
 * numbering in it are rewritten along the way, so the order of the steps matters. A blocking call
 * may leave for the intercommunicator form or for shared memory before the cost model is asked.
 */
#include "mpi/coll/allreduce.h"

#include "mpi/coll/allgather.h"
#include "mpi/coll/bcast.h"
#include "mpi/coll/cost_model.h"
#include "mpi/coll/reduce.h"

namespace mpi::coll {

namespace {

// Recursive doubling needs a power of two, a commutative operator (the partner's data is the
// left operand) and one task a node; otherwise reduce to rank 0 and broadcast from it.
template <Exchange X>
void tree(X& x, ccl_call_t& c) {
  // The shift rebuilds the size from its logarithm, so only a power of two passes: 8 tasks give 1
  // << 3 == 8, while 6 equals neither 4 nor 8.
  const bool doubling = (1 << c.log2size) == c.size && c.commute != 0 && c.max_tpn == 1;
  if (!doubling) {
    // An in-place caller's input already lies in recvbuf, so the reduction is pointed there
    // instead of at the marker address.
    if (c.sendbuf == MPI_IN_PLACE_ADDR) c.sendbuf = c.recvbuf;
    c.root = 0;
    reduce_tree(x, c);
    // The broadcast has to send the reduced vector, which rank 0 now holds in recvbuf, and not the
    // caller's input.
    c.sendbuf = c.recvbuf;
    bcast_tree(x, c);
    return;
  }
  const TypeSlot& t = c.sslot;
  void* in = x.temp_for(t, c.count);
  // From here on recvbuf is the accumulator; in place it already holds the task's own operand.
  if (c.sendbuf != MPI_IN_PLACE_ADDR) x.typed_copy(c.sendbuf, c.count, t, c.recvbuf, c.count, t);
  const std::int64_t bytes = c.count * t.size;
  for (int m = 1; m < c.size && x.ok(); m *= 2) {
    // Flipping one bit pairs two ranks with each other. Rank 1 of 4 meets rank 0 at m = 1 and rank
    // 3 at m = 2; after round m, recvbuf covers 2 * m ranks.
    const int partner = c.task_of[c.rank ^ m];
    x.post_send({c.recvbuf, c.count, t.layout}, partner);
    x.recv_now({in, c.count, t.layout}, partner, bytes);
    // recvbuf is the source of the send and the target of the reduction, so the send must be over
    // before reduce overwrites it.
    x.wait_all();
    x.reduce(in, c.recvbuf, c.count);
  }
  x.wait_all();
}

template <Exchange X>
void scatter_allgather(X& x, ccl_call_t& c) {
  reduce_by_blocks(x, c, c.sendbuf == MPI_IN_PLACE_ADDR, allgather_pipe, tree<X>);
}

// Each group reduces to its leader; the leaders swap their results, and each broadcasts the other
// group's result through its own group.
void inter(Immediate& x, ccl_call_t& c) {
  // Kept aside so that the pointer can be restored for the broadcast, whatever the local reduction
  // leaves in the descriptor.
  void* const recvbuf = c.recvbuf;
  void* partial = reduce_to_local_leader(x, c);
  if (c.rank == 0 && x.ok()) {
    x.post_send({partial, c.count, c.sslot.layout}, c.remote_task_of[0]);
    x.post_recv({recvbuf, c.count, c.sslot.layout}, c.remote_task_of[0], c.count * c.sslot.size);
    x.wait_all();
  }
  c.recvbuf = recvbuf;
  c.sendbuf = recvbuf;
  bcast_tree(x, c);
}

}  // namespace

void allreduce_tree(Immediate& x, ccl_call_t& c) { tree(x, c); }
void allreduce_tree(Scheduled& x, ccl_call_t& c) { tree(x, c); }

int allreduce_tree_b(ccl_call_t& c) { return run_blocking<tree<Immediate>>(c); }

int allreduce_tree_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<tree<Scheduled>>(c, s);
}

int allreduce_alltoall_b(ccl_call_t& c) { return run_blocking<scatter_allgather<Immediate>>(c); }

int allreduce_alltoall_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<scatter_allgather<Scheduled>>(c, s);
}

int allreduce_inter_b(ccl_call_t& c) { return run_blocking<inter>(c); }

// With n = 8, log2n = 3 and one task a node, tree comes to 6 * k.a plus 6 * b * k.c, and rs to 28
// * k.a plus 3.5 * b * k.c, apart from the k.r and k.y terms. Short messages therefore lean to the
// tree and long ones to the block form.
AllreduceChoice choose_allreduce(int n, int log2n, int max_tpn, int nnodes, std::int64_t bytes) {
  const Costs k = costs_for(nnodes);
  const double b = static_cast<double>(bytes);
  const double tree = log2n * (b * k.c + k.a) + log2n * (b * k.c + k.a + b * k.r) + 2 * b * k.y;
  const double rs = (4.0 * n - 4) * (b * k.c * max_tpn / n + k.a) + b * k.r;
  const Pick p = pick(settings.allreduce_alg, rs > tree);
  return {p == Pick::first ? AllreduceAlg::tree : AllreduceAlg::alltoall, tree, rs};
}

}  // namespace mpi::coll

#include "mpi/coll/driver.h"
#include "mpi/coll/shm/allreduce_shm.h"

namespace mpi::coll {

// Returns 0 or the first refusal, so the order decides which error is reported: in-place misuse
// comes before a negative count. A count of 0 skips the in-place tests. An in-place send passes
// only in a blocking call on an intracommunicator.
int check_allreduce_parms(int blocking, ccl_check_t& check, void* sendbuf, void* recvbuf, int count,
                          int datatype, int op, const CommView& v) {
  const int comm = v.handle;
  if (count != 0 && recvbuf == MPI_IN_PLACE_ADDR) return refuse(comm, Err::in_place_not_allowed);
  if (count != 0 && sendbuf == MPI_IN_PLACE_ADDR && (!blocking || v.inter)) {
    return refuse(comm, Err::in_place_not_allowed);
  }
  if (count < 0) return refuse(comm, Err::negative_count, count);
  if (int rc = check_op(comm, op, datatype, check)) return rc;
  check.type = datatype;
  if (!v.inter) check.send_bytes = count * slot_of(datatype).size;
  if (ports.core.develop_level() >= 3) check.blocking = blocking;
  return 0;
}

namespace {

// The tasks must arrive at the same algorithm, since the two exchange different messages. The
// descriptor has to be filled first, because reduction_bytes reads it.
AllreduceChoice choose_and_print(const ccl_call_t& d) {
  const AllreduceChoice choice =
      choose_allreduce(d.size, d.log2size, d.max_tpn, d.nnodes, reduction_bytes(d));
  if (settings.cc_debug && d.rank == 0) {
    print_estimates("allreduce", "tree", choice.tree, "alltoall", choice.alltoall);
  }
  return choice;
}

// A reduction has a single datatype, which the algorithms here read from sslot; rslot just holds
// the byte type.
void fill(ccl_call_t& d, void* sendbuf, void* recvbuf, int count, int datatype, int op) {
  fill_reduction(d, sendbuf, recvbuf, count, datatype, op);
  d.rslot = slot_of(byte_type);
  d.kind = Kind::allreduce;
}

}  // namespace

namespace {

// The first task in node order leads its node and is rank 0 among the node leaders.
int allreduce_through_shm(Call& call, ccl_call_t& d, std::uint32_t err) {
  const int comm = call.v.handle;
  // This path is taken before renumber, so d.rank is still the index that node_pos expects.
  const group_rec& g = group_of(comm);
  const int first = g.node_order[0];
  const shm::RootedNode node = shm::rooted_node(comm, first, 0);
  // Printed by the first task in node order, the descriptor's rank 0 in the node order that a
  // commutative operator's reduction runs in.
  if (settings.cc_debug && g.node_pos[d.rank] == 0) {
    print_shm_choice("allreduce");
  }
  d.root = 0;
  const int own_task = g.node_slice[g.node_index];
  return call.blocking(err, [&] { return shm::allreduce_shm_alg(d, node, own_task); });
}

}  // namespace

// The shadow header may be null and is written before the checks. A task with an error of its own
// skips shared memory and renumbering but still goes through call.blocking.
int _mpi_allreduce(void* sendbuf, void* recvbuf, int count, int datatype, int op, int comm,
                   ccl_sched_t* shadow, std::uint32_t err) {
  ccl_call_t d;
  Call call(comm, d);
  fill(d, sendbuf, recvbuf, count, datatype, op);
  if (shadow != nullptr && call.level >= 2)
    record(*shadow, d, d.sslot.type, CCL_NONE, count, CCL_NONE);
  if (int rc = call.checks(err, [&] {
        return check_allreduce_parms(1, d.check, sendbuf, recvbuf, count, datatype, op, call.v);
      })) {
    return rc;
  }
  if (call.v.inter) return call.intercomm([&] { return allreduce_inter_b(d); });
  // Without control blocks the broadcast stage has nothing to run on: the network path serves.
  if (!call.own_error(err) && d.shm_state == std::uint32_t(ShmState::claimed) &&
      settings.allreduce_alg == 0 && shm::reduction_through_shm(d, settings.use_scr_buf)) {
    return allreduce_through_shm(call, d, err);
  }
  // Operands may be taken in another order only if the operator commutes; otherwise the ranks keep
  // their numbering.
  if (!call.own_error(err) && d.commute != 0 && d.max_tpn >= 2) {
    if (int rc = renumber(d, call.v, false)) return rc;
  }
  const AllreduceChoice choice = choose_and_print(d);
  return call.blocking(err, [&] {
    return choice.alg == AllreduceAlg::tree ? allreduce_tree_b(d) : allreduce_alltoall_b(d);
  });
}

// Unlike the blocking form, this one records into the schedule at every level, works on the
// caller's descriptor, refuses intercommunicators and does not try shared memory.
int _mpi_iallreduce(void* sendbuf, void* recvbuf, int count, int datatype, int op, int comm,
                    ccl_sched_t& s, std::uint32_t err, ccl_call_t& d) {
  Call call(comm, d, &s);
  fill(d, sendbuf, recvbuf, count, datatype, op);
  record(s, d, d.sslot.type, CCL_NONE, count, CCL_NONE);
  if (int rc = call.checks(err, [&] {
        return check_allreduce_parms(0, d.check, sendbuf, recvbuf, count, datatype, op, call.v);
      })) {
    return rc;
  }
  if (call.v.inter) return call.refuse_inter();
  if (!call.own_error(err) && d.commute != 0 && d.max_tpn >= 2) {
    if (int rc = renumber(d, call.v, false)) return rc;
  }
  const AllreduceChoice choice = choose_and_print(d);
  return call.building(err, s, [&] {
    return choice.alg == AllreduceAlg::tree ? allreduce_tree_nb(d, s) : allreduce_alltoall_nb(d, s);
  });
}

}  // namespace mpi::coll

#include "mpi/core/entry_point.h"

using namespace mpi::coll;

MPI_ENTRY(int, Allreduce, const void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype,
          MPI_Op op, MPI_Comm comm) {
  return blocking_entry("MPI_Allreduce", Routine::allreduce, comm, {datatype}, op,
                        [&](ccl_sched_t* sh) {
                          return _mpi_allreduce(const_cast<void*>(sendbuf), recvbuf, count,
                                                datatype, op, comm, sh, 0);
                        });
}

MPE_ENTRY(int, Iallreduce, const void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype,
          MPI_Op op, MPI_Comm comm, MPI_Request* request) {
  return nonblocking_entry("MPE_Iallreduce", Routine::iallreduce, comm, request,
                           [&](ccl_sched_t& s, ccl_call_t& d) {
                             return _mpi_iallreduce(const_cast<void*>(sendbuf), recvbuf, count,
                                                    datatype, op, comm, s, 0, d);
                           });
}

namespace mpi::coll {

// The cost model's job-wide maximum over six doubles, in place, on MPI_COMM_WORLD.
int allreduce_max_world(double* values, int n) {
  constexpr int double_type = 14;  // MPI_DOUBLE
  constexpr int max = static_cast<int>(Op::max);
  constexpr int most = 6;
  // Entries past the sixth stay as they were: n = 8 reduces values[0] to values[5].
  const int k = n < most ? n : most;
  double local[most];
  // The copy keeps the send buffer apart from values, which receives the result.
  for (int i = 0; i < k; ++i) local[i] = values[i];
  return _mpi_allreduce(local, values, k, double_type, max, world_comm, nullptr, 0);
}

}  // namespace mpi::coll
