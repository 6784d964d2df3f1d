/*
 * Computes an element-wise reduction across all tasks and leaves each task with only its own
 * segment, as sized by recvcounts. The public entries pass through _mpi_reduce_scatter or
 * _mpi_ireduce_scatter, which fill a call descriptor, check the arguments and pick an algorithm by
 * estimated cost. Blocking and scheduled forms share one template per algorithm, instantiated with
 * Immediate or Scheduled. The algorithms chain existing collectives by rewriting the same
 * descriptor between stages, so buffers, counts and root must be saved or reset before each next
 * stage. Shared memory serves only the blocking call within one group, and intercommunicators have
 * a blocking form only.
 */
#include "mpi/coll/reduce_scatter.h"

#include <vector>

#include "mpi/coll/alltoall.h"
#include "mpi/coll/cost_model.h"
#include "mpi/coll/reduce.h"
#include "mpi/coll/scatterv.h"

namespace mpi::coll {

namespace {

// Summed in 64 bits over the local group; callers narrow the result to int for the descriptor's
// count.
std::int64_t total(const ccl_call_t& c) {
  std::int64_t sum = 0;
  for (int i = 0; i < c.size; ++i) sum += c.recvcounts[i];
  return sum;
}

// Running sum of the counts, in elements: counts {2, 0, 3} give {0, 2, 2}. A task with a zero
// count shares its offset with the next one, which is harmless as nothing is moved for it.
std::vector<std::int32_t> offsets(const ccl_call_t& c) {
  std::vector<std::int32_t> d(c.size);
  std::int32_t sum = 0;
  for (int i = 0; i < c.size; ++i) {
    d[i] = sum;
    sum += c.recvcounts[i];
  }
  return d;
}

// Reduce the whole vector to rank 0, then hand each task its part.
template <Exchange X>
void reduce_then_scatter(X& x, ccl_call_t& c) {
  // Must live until scatterv_serial returns, because c.displs points into it.
  const std::vector<std::int32_t> displs = offsets(c);
  // Saved first: c.recvbuf is redirected to the temporary for the reduce and is needed again as
  // the scatter's destination.
  void* const recvbuf = c.recvbuf;
  const int n_total = static_cast<int>(total(c));
  c.root = 0;
  void* reduced = c.rank == 0 ? x.temp_for(c.sslot, n_total) : nullptr;
  // In place, this task's full input vector sits in the receive buffer, which is not written until
  // the scatter, after the reduce has read it.
  if (c.sendbuf == MPI_IN_PLACE_ADDR) c.sendbuf = recvbuf;
  c.count = n_total;
  c.recvbuf = reduced;
  reduce_tree(x, c);
  c.root = 0;
  // The reduce's output becomes the scatter's input; it is null except at rank 0, the root of both
  // stages.
  c.sendbuf = reduced;
  c.recvbuf = recvbuf;
  c.sendcounts = c.recvcounts;
  c.displs = displs.data();
  c.recvcount = c.recvcounts[c.rank];
  c.rslot = c.sslot;
  scatterv_serial(x, c);
}

// Every task's part of every vector goes to its owner, which reduces the parts in rank order.
template <Exchange X>
void exchange_parts(X& x, ccl_call_t& c) {
  const int n = c.size;
  const int k = c.recvcounts[c.rank];
  const std::int64_t b = k * c.sslot.extent;
  // The send side is uneven and the receive side uniform: every task sends this one exactly k
  // elements. With counts {2, 1, 3}, rank 1 has k = 1, sends from offsets {0, 2, 3} and receives
  // one element at each of {0, 1, 2}.
  std::vector<std::int32_t> sdispls = offsets(c), rdispls(n), rcounts(n, k);
  for (int i = 0; i < n; ++i) rdispls[i] = i * k;
  auto* parts = static_cast<std::byte*>(x.temp_for(c.sslot, static_cast<std::int64_t>(n) * k));
  void* const recvbuf = c.recvbuf;
  const std::int32_t* const counts = c.recvcounts;
  // Safe to alias the two because the exchange lands in `parts`; the receive buffer is overwritten
  // only by the final copy.
  if (c.sendbuf == MPI_IN_PLACE_ADDR) c.sendbuf = recvbuf;
  c.sendcounts = counts;
  c.displs = sdispls.data();
  c.recvcounts = rcounts.data();
  c.rdispls = rdispls.data();
  c.recvbuf = parts;
  c.rslot = c.sslot;
  alltoallv_pairwise(x, c);
  // Each step folds part i into part i + 1, so the result builds up in the last part. For n = 3,
  // part 0 goes into 1, then 1 into 2, which keeps the operands in rank order for operators that
  // do not commute. With n = 1 the loop is skipped and the only part is copied out.
  for (int i = 0; i < n - 1; ++i) x.reduce(parts + i * b, parts + (i + 1) * b, k);
  x.typed_copy(parts + (n - 1) * b, k, c.sslot, recvbuf, k, c.sslot);
  x.wait_all();
  // c.recvcounts pointed at the local rcounts, so the caller's array is put back before that
  // vector goes away.
  c.recvcounts = counts;
}

}  // namespace

int reduce_scatter_tree_b(ccl_call_t& c) { return run_blocking<reduce_then_scatter<Immediate>>(c); }

int reduce_scatter_tree_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<reduce_then_scatter<Scheduled>>(c, s);
}

int reduce_scatter_alltoall_b(ccl_call_t& c) { return run_blocking<exchange_parts<Immediate>>(c); }

int reduce_scatter_alltoall_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<exchange_parts<Scheduled>>(c, s);
}

// The local group reduces to its rank 0, which trades the result with the other group's rank 0
// and scatters what it got.
int reduce_scatter_inter_b(ccl_call_t& c) {
  Immediate x(c);
  const std::vector<std::int32_t> displs = offsets(c);
  const int n_total = static_cast<int>(total(c));
  void* const recvbuf = c.recvbuf;
  c.count = n_total;
  c.root = 0;
  void* mine = nullptr;
  void* theirs = nullptr;
  if (c.rank == 0) {
    mine = x.temp_for(c.sslot, n_total);
    theirs = x.temp_for(c.sslot, n_total);
    c.recvbuf = mine;
  }
  reduce_tree(x, c);
  // Only the leaders trade, and only if the reduce succeeded. Both transfers are posted before
  // waiting, since the other leader does the same. One n_total sizes both directions, so the two
  // groups' counts must add up to the same sum.
  if (c.rank == 0 && x.ok()) {
    x.post_send({mine, n_total, c.sslot.layout}, c.remote_task_of[0]);
    x.post_recv({theirs, n_total, c.sslot.layout}, c.remote_task_of[0], n_total * c.sslot.size);
    x.wait_all();
  }
  c.sendbuf = theirs;
  c.recvcount = c.recvcounts[c.rank];
  c.sendcounts = c.recvcounts;
  c.displs = displs.data();
  c.recvbuf = recvbuf;
  c.rslot = c.sslot;
  c.root = 0;
  scatterv_serial(x, c);
  return x.finish();
}

// For n = 8 and log2n = 3, the tree is charged k.a 3 + 7 = 10 times and b * k.c 3 + 1 = 4 times,
// the exchange 14 times and 14 / 8 = 1.75 times, so larger vectors tend to favour the exchange. A
// tie goes to the tree, as does every call when use_scr_buf is off; both estimates are returned
// either way for printing.
ReduceScatterChoice choose_reduce_scatter(int n, int log2n, int nnodes, std::int64_t bytes) {
  const Costs k = costs_for(nnodes);
  const double b = static_cast<double>(bytes);
  const double tree = log2n * (b * k.c + k.a + b * k.r) + 2 * b * k.y + b * k.c + (n - 1) * k.a;
  const double exchange = (2.0 * n - 2) * (b * k.c / n + k.a) + b * k.y;
  const bool tree_wins = settings.use_scr_buf ? exchange > tree : true;
  return {tree_wins ? ReduceScatterAlg::tree : ReduceScatterAlg::alltoall, tree, exchange};
}

}  // namespace mpi::coll

#include "mpi/coll/driver.h"
#include "mpi/coll/shm/reduce_steps.h"
#include "mpi/coll/shm/scatterv_gatherv_shm.h"
#include "mpi/core/comm_record.h"

namespace mpi::coll {

// The counts are tested over the local group, which is how many the call reads, on an
// intercommunicator too.
int check_reduce_scatter_parms(int blocking, ccl_check_t& check, void* sendbuf, void* recvbuf,
                               const int* recvcounts, int datatype, int op, const CommView& v) {
  const int comm = v.handle;
  std::int64_t sum = 0;
  for (int i = 0; i < v.size; ++i) {
    if (recvcounts[i] < 0) return refuse(comm, Err::negative_count, recvcounts[i]);
    sum += recvcounts[i];
  }
  // A vector of no elements lets MPI_IN_PLACE pass in either buffer, as nothing will be read or
  // written. Otherwise it is accepted only as the send buffer of a blocking call within one group.
  if (sum != 0 && recvbuf == MPI_IN_PLACE_ADDR) return refuse(comm, Err::in_place_not_allowed);
  if (sum != 0 && sendbuf == MPI_IN_PLACE_ADDR && (!blocking || v.inter)) {
    return refuse(comm, Err::in_place_not_allowed);
  }
  if (int rc = check_op(comm, op, datatype, check)) return rc;
  check.type = datatype;
  if (ports.core.develop_level() >= 3) check.blocking = blocking;
  return 0;
}

namespace {

struct Prepared {
  int total;
  ReduceScatterChoice choice;
};

// Runs before the parameter checks, so the counts may still be negative here and the total is
// meaningful only once the checks pass. Without an element type there is no size to multiply by,
// and the estimate is made for 1 byte.
Prepared prepare(ccl_call_t& d, const CommView& v, void* sendbuf, void* recvbuf,
                 const int* recvcounts, int datatype, int op) {
  std::int64_t total = 0;
  for (int i = 0; i < v.size; ++i) total += recvcounts[i];
  fill_reduction(d, sendbuf, recvbuf, static_cast<int>(total), datatype, op);
  d.recvcounts = recvcounts;
  const std::int64_t bytes = d.sslot.type != CCL_NONE ? total * d.sslot.size : 1;
  const ReduceScatterChoice choice = choose_reduce_scatter(d.size, d.log2size, d.nnodes, bytes);
  return {static_cast<int>(total), choice};
}

// Rank 0 may sit anywhere in node order: it leads its node and stands in for that node's first
// task among the node leaders for the call, so that both stages aim at it.
int reduce_scatter_through_shm(Call& call, ccl_call_t& d, int total, std::uint32_t err) {
  const int comm = call.v.handle;
  const int root_task = call.v.task_of[0];
  // `junior` supplies the root that both node layouts are built from, and it stays in scope until
  // both stages have run.
  const shm::JuniorLeader junior{comm, root_task};
  const shm::RootedNode reducing = shm::rooted_node(comm, root_task, junior.root());
  const shm::ScatterNode scattering = shm::scatter_node(comm, root_task, junior.root());
  if (settings.cc_debug && d.rank == 0) {
    print_shm_choice("reduce_scatter");
  }
  return call.blocking(err, [&] {
    const std::vector<std::int32_t> displs = offsets(d);
    void* const recvbuf = d.recvbuf;
    shm::Temporary reduced{d.rank == 0 ? std::int64_t(total) * d.sslot.size : 0};
    if (d.sendbuf == MPI_IN_PLACE_ADDR) d.sendbuf = recvbuf;
    d.root = 0;
    d.count = total;
    // The temporary holds just the data bytes, so the address is moved back by true_lb: with
    // true_lb = 4, the first element's data, 4 bytes past the address, lands on reduced.data().
    d.recvbuf = d.rank == 0 ? reduced.data() - d.sslot.true_lb : nullptr;
    if (int rc = shm::reduce_shm_alg(d, reducing)) return rc;
    // The scatter runs under the next tag, so its messages do not share one with the reduce's.
    ++d.tag;
    d.sendbuf = d.recvbuf;
    d.recvbuf = recvbuf;
    d.sendcounts = d.recvcounts;
    d.displs = displs.data();
    d.recvcount = d.recvcounts[d.rank];
    d.rslot = d.sslot;
    return shm::scatterv_shm_alg(d, scattering);
  });
}

void print(const ccl_call_t& d, const ReduceScatterChoice& c) {
  if (settings.cc_debug && d.rank == 0) {
    print_estimates("reduce_scatter", "tree", c.tree, "alltoall", c.alltoall);
  }
}

}  // namespace

int _mpi_reduce_scatter(void* sendbuf, void* recvbuf, const int* recvcounts, int datatype, int op,
                        int comm, ccl_sched_t* shadow, std::uint32_t err) {
  ccl_call_t d;
  Call call(comm, d);
  // Has to come first, because prepare reads through recvcounts.
  if (int rc = refuse_nulls(comm, {{recvcounts, Arg::recvcounts}})) return rc;
  const Prepared p = prepare(d, call.v, sendbuf, recvbuf, recvcounts, datatype, op);
  if (shadow != nullptr && call.level >= 2)
    record(*shadow, d, d.sslot.type, CCL_NONE, p.total, CCL_NONE);
  if (int rc = call.checks(err, [&] {
        return check_reduce_scatter_parms(1, d.check, sendbuf, recvbuf, recvcounts, datatype, op,
                                          call.v);
      })) {
    return rc;
  }
  // The algorithm choice in `p` is not used on this path or the shared-memory one; it matters only
  // for the network path below.
  if (call.v.inter) return call.intercomm([&] { return reduce_scatter_inter_b(d); });
  // Without control blocks the scatter stage has nothing to run on: the network path serves.
  if (!call.own_error(err) && d.shm_state == std::uint32_t(ShmState::claimed) &&
      shm::reduction_through_shm(d, settings.use_scr_buf)) {
    return reduce_scatter_through_shm(call, d, p.total, err);
  }
  print(d, p.choice);
  return call.blocking(err, [&] {
    return p.choice.alg == ReduceScatterAlg::tree ? reduce_scatter_tree_b(d)
                                                  : reduce_scatter_alltoall_b(d);
  });
}

// Unlike the blocking call, this takes the descriptor from its caller, records the call in the
// schedule unconditionally and has no shared-memory path. An intercommunicator is refused only
// after the parameter checks, so a bad argument is reported first.
int _mpi_ireduce_scatter(void* sendbuf, void* recvbuf, const int* recvcounts, int datatype, int op,
                         int comm, ccl_sched_t& s, std::uint32_t err, ccl_call_t& d) {
  Call call(comm, d, &s);
  if (int rc = refuse_nulls(comm, {{recvcounts, Arg::recvcounts}})) return rc;
  const Prepared p = prepare(d, call.v, sendbuf, recvbuf, recvcounts, datatype, op);
  record(s, d, d.sslot.type, CCL_NONE, p.total, CCL_NONE);
  if (int rc = call.checks(err, [&] {
        return check_reduce_scatter_parms(0, d.check, sendbuf, recvbuf, recvcounts, datatype, op,
                                          call.v);
      })) {
    return rc;
  }
  if (call.v.inter) return call.refuse_inter();
  print(d, p.choice);
  return call.building(err, s, [&] {
    return p.choice.alg == ReduceScatterAlg::tree ? reduce_scatter_tree_nb(d, s)
                                                  : reduce_scatter_alltoall_nb(d, s);
  });
}

}  // namespace mpi::coll

#include "mpi/core/entry_point.h"

using namespace mpi::coll;

MPI_ENTRY(int, Reduce_scatter, const void* sendbuf, void* recvbuf, const int recvcounts[],
          MPI_Datatype datatype, MPI_Op op, MPI_Comm comm) {
  return blocking_entry("MPI_Reduce_scatter", Routine::reduce_scatter, comm, {datatype}, op,
                        [&](ccl_sched_t* sh) {
                          // The const is cast away because the descriptor's sendbuf is a plain
                          // pointer that later stages redirect to the receive buffer or a
                          // temporary.
                          return _mpi_reduce_scatter(const_cast<void*>(sendbuf), recvbuf,
                                                     recvcounts, datatype, op, comm, sh, 0);
                        });
}

MPE_ENTRY(int, Ireduce_scatter, const void* sendbuf, void* recvbuf, const int recvcounts[],
          MPI_Datatype datatype, MPI_Op op, MPI_Comm comm, MPI_Request* request) {
  return nonblocking_entry("MPE_Ireduce_scatter", Routine::ireduce_scatter, comm, request,
                           [&](ccl_sched_t& s, ccl_call_t& d) {
                             return _mpi_ireduce_scatter(const_cast<void*>(sendbuf), recvbuf,
                                                         recvcounts, datatype, op, comm, s, 0, d);
                           });
}
