/*
 * Computes prefix reductions across the tasks of a communicator and provides the MPI entry points
 * for them. Each algorithm is a template over an exchange type, so the same message pattern serves
 * a blocking call through Immediate and a nonblocking one through Scheduled. An entry point calls
 * its _mpi_ function, which passes a lambda to scan_driver; the driver fills the call descriptor,
 * checks the arguments, compares cost estimates and hands the chosen algorithm back to the lambda.
 * Tasks must arrive at the same algorithm and segment size, because the sends of one rank have to
 * match the receives of another.
 */
#include "mpi/coll/scan.h"

#include <algorithm>

#include "mpi/coll/cost_model.h"
#include "mpi/coll/trees.h"

namespace mpi::coll {

namespace {

// Before the round with distance d, recvbuf holds the reduction of the d ranks ending at r, cut
// off at rank 0. The round adds the d ranks before those. With n = 4, rank 3 first receives rank
// 2's value and covers 2..3, then receives from rank 1 a result covering 0..1 and ends with 0..3.
// What arrives comes from lower ranks, so it is the left operand of the reduction.
template <Exchange X>
void doubling(X& x, ccl_call_t& c) {
  const TypeSlot& t = c.sslot;
  void* in = x.temp_for(t, c.count);
  if (c.sendbuf != MPI_IN_PLACE_ADDR) x.typed_copy(c.sendbuf, c.count, t, c.recvbuf, c.count, t);
  const std::int64_t bytes = c.count * t.size;
  const int n = c.size, r = c.rank;
  for (int d = 1; d < n && x.ok(); d *= 2) {
    if (r + d < n) x.post_send({c.recvbuf, c.count, t.layout}, c.task_of[r + d]);
    if (r - d >= 0) x.recv_now({in, c.count, t.layout}, c.task_of[r - d], bytes);
    // The send reads recvbuf and the reduction below overwrites it, so the send has to finish
    // first; otherwise rank r + d could get a value that already includes this round.
    x.wait_all();
    if (r - d >= 0) x.reduce(in, c.recvbuf, c.count);
  }
  x.wait_all();
}

// Each segment travels down the ranks one step behind the one before; a task holds at most one
// send in flight.
template <Exchange X>
void pipeline(X& x, ccl_call_t& c) {
  const TypeSlot& t = c.sslot;
  if (c.sendbuf != MPI_IN_PLACE_ADDR) x.typed_copy(c.sendbuf, c.count, t, c.recvbuf, c.count, t);
  // A count of 10 with a segment of 4 gives segments of 4, 4 and 2 elements. The receiver works
  // out the same lengths for itself, so both neighbours need the same segment size.
  const int g = scan_segment(c);
  void* in = x.temp_for(t, c.count);
  const int n = c.size, r = c.rank;
  for (int o = 0; o < c.count && x.ok(); o += g) {
    const int l = std::min(g, c.count - o);
    void* segment = at_bytes(c.recvbuf, o * t.extent);
    // Rank 0 has no predecessor, so its own values are already its result. The others put the
    // incoming prefix on the left of their own segment, which makes that segment final before it
    // is passed on.
    if (r != 0) {
      x.recv_now({in, l, t.layout}, c.task_of[(r - 1 + n) % n], l * t.size);
      x.reduce(in, segment, l);
    }
    // Completes the send of the previous segment. The segment posted next is not written again, so
    // its send may stay open while the next one is received.
    x.wait_all();
    if ((r + 1) % n != 0) x.post_send({segment, l, t.layout}, c.task_of[(r + 1) % n]);
  }
  x.wait_all();
}

// Before the round with distance d, recvbuf holds the d - 1 ranks just before v, cut off at rank
// 0, and never v's own value. With n = 4, rank 3 first receives rank 2's value, then from rank 1 a
// result covering 0..1, and ends with 0..2. Rank 0 has no predecessors, and its recvbuf is left
// untouched.
template <Exchange X>
void exclusive(X& x, ccl_call_t& c) {
  const TypeSlot& t = c.sslot;
  const int n = c.size, v = c.rank;
  void* in = v != 0 ? x.temp_for(t, c.count) : nullptr;
  void* acc = v != 0 ? x.temp_for(t, c.count) : nullptr;
  if (n < 2) return;
  const std::int64_t bytes = c.count * t.size;
  if (v + 1 < n) x.post_send({c.sendbuf, c.count, t.layout}, c.task_of[v + 1]);
  if (v >= 1) x.recv_now({c.recvbuf, c.count, t.layout}, c.task_of[v - 1], bytes);
  x.wait_all();
  for (int d = 2; d < n && x.ok(); d *= 2) {
    if (v + d < n) {
      if (v == 0) {
        x.post_send({c.sendbuf, c.count, t.layout}, c.task_of[d]);
      } else {
        // The partner needs v's own value as well, but recvbuf must stay without it, so the sum is
        // built in acc. The reduction stores its result in the right operand, hence acc starts as
        // sendbuf and becomes recvbuf op sendbuf.
        x.typed_copy(c.sendbuf, c.count, t, acc, c.count, t);
        x.reduce(c.recvbuf, acc, c.count);
        x.post_send({acc, c.count, t.layout}, c.task_of[v + d]);
      }
    }
    if (v - d >= 0) {
      x.recv_now({in, c.count, t.layout}, c.task_of[v - d], bytes);
      x.reduce(in, c.recvbuf, c.count);
    }
    // The next round refills acc, so the send that reads it must be complete by then.
    x.wait_all();
  }
  x.wait_all();
}

}  // namespace

// Depends only on the count, the communicator's size and node count, and the element size, so
// tasks that pass matching arguments get matching segments.
int scan_segment(const ccl_call_t& c) {
  const Costs k = costs_for(c.nnodes);
  return optsize(c.count, c.size, static_cast<long>(c.sslot.size), k.a, k.x);
}

int scan_tree_b(ccl_call_t& c) { return run_blocking<doubling<Immediate>>(c); }
int scan_tree_nb(ccl_call_t& c, ccl_sched_t& s) { return run_scheduled<doubling<Scheduled>>(c, s); }
int scan_pipe_b(ccl_call_t& c) { return run_blocking<pipeline<Immediate>>(c); }
int scan_pipe_nb(ccl_call_t& c, ccl_sched_t& s) { return run_scheduled<pipeline<Scheduled>>(c, s); }
int exscan_tree_b(ccl_call_t& c) { return run_blocking<exclusive<Immediate>>(c); }
int exscan_tree_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<exclusive<Scheduled>>(c, s);
}

// The tree pays for its messages and a reduction in each of log2n rounds, while the pipeline pays
// for one reduction but more k.a terms: with n = 8 and log2n = 3 the tree counts k.a 6 times and
// the pipeline 14 times. Equal estimates select the pipeline.
ScanChoice choose_scan(int n, int log2n, int max_tpn, int nnodes, std::int64_t bytes) {
  const Costs k = costs_for(nnodes);
  const double b = static_cast<double>(bytes);
  const double tree = b * k.y + log2n * (2 * (b * k.c + k.a) + b * k.r);
  const double pipe = (2.0 * n - 2) * k.a + 4 * max_tpn * b * k.x + b * k.y + b * k.r;
  return {pipe > tree ? ScanAlg::tree : ScanAlg::pipe, tree, pipe};
}

double exscan_estimate(int log2n, int nnodes, std::int64_t bytes) {
  const Costs k = costs_for(nnodes);
  const double b = static_cast<double>(bytes);
  return log2n * (2 * (b * k.c + k.a) + b * k.r) + b * k.y;
}

}  // namespace mpi::coll

#include "mpi/coll/driver.h"
#include "mpi/coll/reduce.h"

namespace mpi::coll {

// Only a blocking inclusive scan accepts MPI_IN_PLACE, and only as sendbuf. A count of zero lets
// the marker through anywhere, since no buffer is then read or written.
int check_scan_parms(int blocking, ccl_check_t& check, void* sendbuf, void* recvbuf, int count,
                     int datatype, int op, const CommView& v, bool exclusive) {
  const int comm = v.handle;
  if (v.inter) return refuse(comm, Err::intercomm_not_allowed, comm);
  if (exclusive) {
    if (count != 0 && sendbuf == MPI_IN_PLACE_ADDR) return refuse(comm, Err::in_place_not_allowed);
    if (count != 0 && recvbuf == MPI_IN_PLACE_ADDR) return refuse(comm, Err::in_place_not_allowed);
  } else {
    if (count != 0 && recvbuf == MPI_IN_PLACE_ADDR) return refuse(comm, Err::in_place_not_allowed);
    if (count != 0 && sendbuf == MPI_IN_PLACE_ADDR && !blocking)
      return refuse(comm, Err::in_place_not_allowed);
  }
  if (count < 0) return refuse(comm, Err::negative_count, count);
  if (int rc = check_op(comm, op, datatype, check)) return rc;
  check.type = datatype;
  check.send_bytes = count * slot_of(datatype).size;
  if (ports.core.develop_level() >= 3) check.blocking = blocking;
  return 0;
}

namespace {

// A null s marks a blocking call, and only such a call may bring a shadow, which is recorded at
// level 2 and above. The descriptor is filled first because the recording, the checks and the
// estimates all read it.
template <bool Exclusive, class Algorithm>
int scan_driver(void* sendbuf, void* recvbuf, int count, int datatype, int op, int comm,
                ccl_sched_t* shadow, ccl_sched_t* s, std::uint32_t err, ccl_call_t& d,
                Algorithm&& run) {
  Call call(comm, d);
  fill_reduction(d, sendbuf, recvbuf, count, datatype, op);
  if (s != nullptr) record(*s, d, datatype, CCL_NONE, count, CCL_NONE);
  if (shadow != nullptr && call.level >= 2) record(*shadow, d, datatype, CCL_NONE, count, CCL_NONE);
  const int blocking = s == nullptr ? 1 : 0;
  if (int rc = call.checks(err, [&] {
        return check_scan_parms(blocking, d.check, sendbuf, recvbuf, count, datatype, op, call.v,
                                Exclusive);
      })) {
    return rc;
  }
  if (call.v.inter) return s != nullptr ? call.refuse_inter() : 0;
  const std::int64_t bytes = reduction_bytes(d);
  if (Exclusive) {
    const double t = exscan_estimate(d.log2size, d.nnodes, bytes);
    if (settings.cc_debug && d.rank == 0) print_estimates("exscan", "tree", t, "tree", t);
    return run(call, err, ScanAlg::tree);
  }
  const ScanChoice choice = choose_scan(d.size, d.log2size, d.max_tpn, d.nnodes, bytes);
  if (settings.cc_debug && d.rank == 0)
    print_estimates("scan", "tree", choice.tree, "pipe", choice.pipe);
  return run(call, err, choice.alg);
}

}  // namespace

int _mpi_scan(void* sendbuf, void* recvbuf, int count, int datatype, int op, int comm,
              ccl_sched_t* shadow, std::uint32_t err) {
  ccl_call_t d;
  return scan_driver<false>(sendbuf, recvbuf, count, datatype, op, comm, shadow, nullptr, err, d,
                            [&](Call& call, std::uint32_t e, ScanAlg alg) {
                              return call.blocking(e, [&] {
                                return alg == ScanAlg::tree ? scan_tree_b(d) : scan_pipe_b(d);
                              });
                            });
}

// The caller owns d and s here, whereas the blocking form keeps its descriptor on the stack
// because its work is over on return.
int _mpi_iscan(void* sendbuf, void* recvbuf, int count, int datatype, int op, int comm,
               ccl_sched_t& s, std::uint32_t err, ccl_call_t& d) {
  return scan_driver<false>(
      sendbuf, recvbuf, count, datatype, op, comm, nullptr, &s, err, d,
      [&](Call& call, std::uint32_t e, ScanAlg alg) {
        return call.building(
            e, s, [&] { return alg == ScanAlg::tree ? scan_tree_nb(d, s) : scan_pipe_nb(d, s); });
      });
}

int _mpi_exscan(void* sendbuf, void* recvbuf, int count, int datatype, int op, int comm,
                ccl_sched_t* shadow, std::uint32_t err) {
  ccl_call_t d;
  return scan_driver<true>(sendbuf, recvbuf, count, datatype, op, comm, shadow, nullptr, err, d,
                           [&](Call& call, std::uint32_t e, ScanAlg) {
                             return call.blocking(e, [&] { return exscan_tree_b(d); });
                           });
}

int _mpi_iexscan(void* sendbuf, void* recvbuf, int count, int datatype, int op, int comm,
                 ccl_sched_t& s, std::uint32_t err, ccl_call_t& d) {
  return scan_driver<true>(sendbuf, recvbuf, count, datatype, op, comm, nullptr, &s, err, d,
                           [&](Call& call, std::uint32_t e, ScanAlg) {
                             return call.building(e, s, [&] { return exscan_tree_nb(d, s); });
                           });
}

}  // namespace mpi::coll

#include "mpi/core/entry_point.h"

using namespace mpi::coll;

// The const_cast only fits the internal signature; the algorithms read sendbuf and never write to
// it.
MPI_ENTRY(int, Scan, const void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype,
          MPI_Op op, MPI_Comm comm) {
  return blocking_entry("MPI_Scan", Routine::scan, comm, {datatype}, op, [&](ccl_sched_t* sh) {
    return _mpi_scan(const_cast<void*>(sendbuf), recvbuf, count, datatype, op, comm, sh, 0);
  });
}

MPI_ENTRY(int, Exscan, const void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype,
          MPI_Op op, MPI_Comm comm) {
  return blocking_entry("MPI_Exscan", Routine::exscan, comm, {datatype}, op, [&](ccl_sched_t* sh) {
    return _mpi_exscan(const_cast<void*>(sendbuf), recvbuf, count, datatype, op, comm, sh, 0);
  });
}

MPE_ENTRY(int, Iscan, const void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype,
          MPI_Op op, MPI_Comm comm, MPI_Request* request) {
  return nonblocking_entry(
      "MPE_Iscan", Routine::iscan, comm, request, [&](ccl_sched_t& s, ccl_call_t& d) {
        return _mpi_iscan(const_cast<void*>(sendbuf), recvbuf, count, datatype, op, comm, s, 0, d);
      });
}
