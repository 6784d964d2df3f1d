/*
 * Collects a block from each rank at one root, with equal or per-rank counts, in blocking and
 * nonblocking form. The public entry points at the end pass their arguments to internal routines,
 * which replace the arguments that have no meaning on this rank, fill the call descriptor, check
 * the arguments and only then move data or build a schedule. Equal-count gathers within one group
 * choose between a linear algorithm and a tree by estimated cost, each written once as a template
 * over the exchange. Blocking calls may take a shared-memory path instead, and intercommunicators
 * are served only by the blocking calls.
 */
#include "mpi/coll/gather.h"

#include "mpi/coll/cost_model.h"
#include "mpi/coll/trees.h"

namespace mpi::coll {

namespace {

template <Exchange X>
void linear(X& x, ccl_call_t& c) {
  // Rank i's block starts i * recvcount extents into the buffer: with 3 elements of extent 8, rank
  // 2 starts at byte 48. The cast comes first so that the product is formed in 64 bits.
  const auto block = [&](int i) {
    return at_bytes(c.recvbuf, std::int64_t(i) * c.recvcount * c.rslot.extent);
  };
  if (c.rank != c.root) {
    x.post_send({c.sendbuf, c.count, c.sslot.layout}, c.task_of[c.root]);
  } else {
    // With an in-place root its block is already where it belongs in recvbuf, and nothing is
    // moved.
    if (c.sendbuf != MPI_IN_PLACE_ADDR) {
      x.typed_copy(c.sendbuf, c.count, c.sslot, block(c.rank), c.recvcount, c.rslot);
    }
    for (int i = 0; i < c.size; ++i) {
      if (i == c.rank) continue;
      x.post_recv({block(i), c.recvcount, c.rslot.layout}, c.task_of[i],
                  c.recvcount * c.rslot.size);
    }
  }
  // Shared by both roles: the root's receives go straight into recvbuf and a sender's data
  // straight out of sendbuf, so neither buffer is free for reuse until this completes.
  x.wait_all();
}

// Each rank works out its own part of the tree from this value, so all must use the same one.
// Otherwise the size a child sends would differ from the exact length its parent expects in
// recv_now.
constexpr double gather_split = 0.6;

// Blocks are staged as packed bytes, count x size each, so a send datatype whose elements
// interleave cannot make staged blocks overlap; the messages carry the same bytes.
template <Exchange X>
void split_tree(X& x, ccl_call_t& c) {
  const int n = c.size;
  // The packed size of one block, which must be equal on all ranks: offsets and message lengths
  // throughout the tree are multiples of it.
  const std::int64_t b = c.count * c.sslot.size;
  auto* staged = static_cast<std::byte*>(x.temp(n * b));
  const Layout* byte = ports.transport.byte;
  const bool root = c.rank == c.root;
  // An in-place root takes its own block from its final position in recvbuf. The count and layout
  // used for staging fit it, because adjust_gather has copied the receive side into the send side.
  const void* own = root && c.sendbuf == MPI_IN_PLACE_ADDR
                        ? at_bytes(c.recvbuf, std::int64_t(c.rank) * c.recvcount * c.rslot.extent)
                        : c.sendbuf;
  x.stage(own, c.count, c.sslot, staged, b);
  // Renumbers the ranks so that the root is 0. With 8 ranks and root 3, rank 1 becomes (1 - 3 + 8)
  // % 8 = 6, and (6 + 3) % 8 leads back to 1. Adding n keeps the left operand of % from going
  // negative.
  const int rel = (c.rank - c.root + n) % n;
  // parent starts as this rank itself, and a rank whose parent is still itself sends nothing.
  // sizes has one entry more than children: sizes[nchildren] is the number of blocks this rank
  // passes up, its own included.
  int children[max_tree_children], sizes[max_tree_children + 1], nchildren = 0, parent = rel;
  getchildren(rel, n, children, sizes, &nchildren, &parent, gather_split);
  // Block 0 is this rank's own, so the children's blocks start at 1.
  int offset = 1;
  // Going from the last child to the first stacks the subtrees in ascending relative rank, which
  // the root's unpacking relies on. If sizes were 4, 2, 1, the subtrees would land at blocks 4, 2
  // and 1. Each receive completes before the next begins, so the blocks are all in place before
  // they are sent on.
  for (int j = nchildren - 1; j >= 0 && x.ok(); --j) {
    x.recv_now({staged + offset * b, sizes[j] * b, byte}, c.task_of[(children[j] + c.root) % n],
               sizes[j] * b);
    offset += sizes[j];
  }
  if (parent != rel) {
    x.send_now({staged, sizes[nchildren] * b, byte}, c.task_of[(parent + c.root) % n]);
  }
  if (root) {
    // Relative blocks n - root .. n - 1 are ranks 0 .. root - 1; the rest follow from the root.
    const int r = c.root;
    const std::int64_t rblock = c.recvcount * c.rslot.extent;
    // With 8 ranks and root 3, staged blocks 5 to 7 go to ranks 0 to 2, and the second call puts
    // blocks 0 to 4 at ranks 3 to 7. Two calls are needed because the order wraps around at the
    // root. For root 0 the first has nothing to unpack.
    x.unpack(staged + (n - r) * b, r * b, c.recvbuf, static_cast<std::int64_t>(r) * c.recvcount,
             c.rslot.layout);
    x.unpack(staged, (n - r) * b, at_bytes(c.recvbuf, r * rblock),
             static_cast<std::int64_t>(n - r) * c.recvcount, c.rslot.layout);
  }
  x.wait_all();
}

}  // namespace

int gather_tree_b(ccl_call_t& c) { return run_blocking<split_tree<Immediate>>(c); }

int gather_tree_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<split_tree<Scheduled>>(c, s);
}

int gather_inter_b(ccl_call_t& c) {
  Immediate x(c);
  // On an intercommunicator the value of root gives the role: MPI_ROOT_RANK receives from the
  // whole remote group, MPI_PROC_NULL_RANK takes no part, and any other value is the remote rank
  // to send to.
  if (c.root == MPI_ROOT_RANK) {
    for (int i = 0; i < c.remote_size; ++i) {
      x.post_recv({at_bytes(c.recvbuf, std::int64_t(i) * c.recvcount * c.rslot.extent), c.recvcount,
                   c.rslot.layout},
                  c.remote_task_of[i], c.recvcount * c.rslot.size);
    }
  } else if (c.root != MPI_PROC_NULL_RANK) {
    x.post_send({c.sendbuf, c.count, c.sslot.layout}, c.remote_task_of[c.root]);
  }
  x.wait_all();
  return x.finish();
}

GatherChoice choose_gather(int n, int log2n, int nnodes, std::int64_t bytes) {
  const Costs k = costs_for(nnodes);
  const double b = static_cast<double>(bytes);
  // Subtracting the two estimates leaves serial - tree = (n - 1 - log2n) * a - n * b * y. For 8
  // ranks that is 4a - 8by, so the tree wins while b * y is below a / 2: small blocks favour it
  // and large ones the linear form. A tie stays serial.
  const double tree = log2n * k.a + (n - 1) * b * k.c + (n + 1) * b * k.y;
  const double serial = b * k.y + (n - 1) * (b * k.c + k.a);
  GatherAlg alg = GatherAlg::serial;
  if (settings.use_scr_buf && serial > tree) alg = GatherAlg::tree;
  // A nonzero setting overrides the estimate, and a positive one selects the tree even when
  // use_scr_buf is off. The estimates are returned either way, for the debug output.
  if (settings.gather_alg > 0) alg = GatherAlg::tree;
  if (settings.gather_alg < 0) alg = GatherAlg::serial;
  return {alg, tree, serial};
}

// These run inside an exchange the caller already has, so errors and temporaries stay with it, and
// it is the caller who must call finish().
void gather_serial(Immediate& x, ccl_call_t& c) { linear(x, c); }
void gather_serial(Scheduled& x, ccl_call_t& c) { linear(x, c); }

int gather_serial_b(ccl_call_t& c) { return run_blocking<linear<Immediate>>(c); }

int gather_serial_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<linear<Scheduled>>(c, s);
}

}  // namespace mpi::coll

#include "mpi/coll/driver.h"
#include "mpi/coll/scatter.h"
#include "mpi/coll/scatterv.h"
#include "mpi/coll/shm/scatterv_gatherv_shm.h"

namespace mpi::coll {

int check_gather_parms(int blocking, ccl_check_t& check, void* sendbuf, int sendcount, int sendtype,
                       void* recvbuf, int recvcount, int recvtype, int root, const CommView& v) {
  const int comm = v.handle;
  if (!v.inter) {
    const bool is_root = v.rank == root;
    // Only the root of a blocking gather may pass the in-place address with a nonzero count. The
    // count here is the adjusted one, which for an in-place root is recvcount.
    if ((!blocking || !is_root) && sendcount != 0 && sendbuf == MPI_IN_PLACE_ADDR) {
      return refuse(comm, Err::in_place_not_allowed);
    }
    if (is_root) {
      if (recvcount != 0 && recvbuf == MPI_IN_PLACE_ADDR)
        return refuse(comm, Err::in_place_not_allowed);
      if (recvcount < 0) return refuse(comm, Err::negative_count, recvcount);
      if (int rc = check_type(comm, recvtype)) return rc;
    }
    // An in-place root is left out because its send count and type are copies of the receive side
    // checked just above.
    if (!is_root || sendbuf != MPI_IN_PLACE_ADDR) {
      if (sendcount < 0) return refuse(comm, Err::negative_count, sendcount);
      if (int rc = check_type(comm, sendtype)) return rc;
    }
    const std::int64_t send_bytes = sendcount * slot_of(sendtype).size;
    // Only the root knows both sides, so it compares its own block. Ten 4-byte elements against
    // five 8-byte ones agree at 40 bytes; against four they are refused, with 40 as the reported
    // value.
    if (is_root && sendbuf != MPI_IN_PLACE_ADDR &&
        send_bytes != recvcount * slot_of(recvtype).size) {
      return refuse(comm, Err::bytes_differ, send_bytes);
    }
    check.send_bytes = send_bytes;
    // A root outside the group equals no rank, so every rank has gone through the non-root checks
    // before it is refused here. A bad count or type is therefore reported ahead of a bad root.
    if (root < 0 || root >= v.size) return refuse(comm, Err::bad_root, root);
    check.root = root;
  } else {
    if (sendcount != 0 && sendbuf == MPI_IN_PLACE_ADDR)
      return refuse(comm, Err::in_place_not_allowed);
    if (root == MPI_ROOT_RANK) {
      if (recvcount != 0 && recvbuf == MPI_IN_PLACE_ADDR)
        return refuse(comm, Err::in_place_not_allowed);
      if (recvcount < 0) return refuse(comm, Err::negative_count, recvcount);
      if (int rc = check_type(comm, recvtype)) return rc;
    } else if (root != MPI_PROC_NULL_RANK) {
      // A negative root is refused before the send arguments are looked at, but one beyond the
      // remote group only after them; this order decides which error a call with several mistakes
      // gets.
      if (root < 0) return refuse(comm, Err::bad_root, root);
      if (sendcount < 0) return refuse(comm, Err::negative_count, sendcount);
      if (int rc = check_type(comm, sendtype)) return rc;
      if (root >= v.remote_size) return refuse(comm, Err::bad_root, root);
      check.root = root;
    }
  }
  if (ports.core.develop_level() >= 3) check.blocking = blocking;
  return 0;
}

namespace {

// The arguments as the algorithms see them: a non-root's receive side and an in-place root's
// send side are meaningless and replaced.
struct Adjusted {
  int count, stype, rtype;
};

// Turns the caller's arguments into ones that mean something on this rank. Receive arguments count
// only at the root, so elsewhere byte_type stands in for a type the caller may have left unset.
Adjusted adjust_gather(const CommView& v, void* sendbuf, int sendcount, int sendtype, int recvcount,
                       int recvtype, int root) {
  if (v.inter) {
    if (root == MPI_ROOT_RANK) return {sendcount, byte_type, recvtype};
    if (root == MPI_PROC_NULL_RANK) return {sendcount, byte_type, byte_type};
    return {sendcount, sendtype, byte_type};
  }
  if (v.rank != root) return {sendcount, sendtype, byte_type};
  // The send side becomes a copy of the receive side, so that byte counts, the cost estimate and
  // the tree's staging come out right for the block already in recvbuf.
  if (sendbuf == MPI_IN_PLACE_ADDR) return {recvcount, recvtype, recvtype};
  return {sendcount, sendtype, recvtype};
}

void fill_gather(ccl_call_t& d, const Adjusted& a, void* sendbuf, void* recvbuf, int recvcount,
                 int root) {
  d.sendbuf = sendbuf;
  d.recvbuf = recvbuf;
  d.count = a.count;
  d.recvcount = recvcount;
  d.root = root;
  d.sslot = slot_of(a.stype);
  d.rslot = slot_of(a.rtype);
}

GatherChoice choose_and_print(const ccl_call_t& d) {
  // Each rank makes the choice alone, from its own send side, so count * size must agree across
  // ranks. If some took the tree and others the linear form, their sends and receives would not
  // match.
  const std::int64_t bytes = d.sslot.type != CCL_NONE ? d.count * d.sslot.size : 1;
  const GatherChoice c = choose_gather(d.size, d.log2size, d.nnodes, bytes);
  if (settings.cc_debug && d.rank == 0)
    print_estimates("gather", "tree", c.tree, "serial", c.serial);
  return c;
}

}  // namespace

int _mpi_gather(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                int recvtype, int root, int comm, ccl_sched_t* shadow, std::uint32_t err) {
  ccl_call_t d;
  Call call(comm, d);
  // Uses the communicator view held by call, so call has to be built first. From here on the
  // adjusted count and types are used, in the checks as well.
  const Adjusted a = adjust_gather(call.v, sendbuf, sendcount, sendtype, recvcount, recvtype, root);
  fill_gather(d, a, sendbuf, recvbuf, recvcount, root);
  if (shadow != nullptr && call.level >= 2)
    record(*shadow, d, d.sslot.type, d.rslot.type, a.count, recvcount);
  if (int rc = call.checks(err, [&] {
        return check_gather_parms(1, d.check, sendbuf, a.count, a.stype, recvbuf, recvcount,
                                  a.rtype, root, call.v);
      })) {
    return rc;
  }
  if (call.v.inter) return call.intercomm([&] { return gather_inter_b(d); });
  // The node-leader set-up reads the root's task: only once the root has passed its own check.
  if (!call.own_error(err) && settings.gather_alg == 0 && scatterv_through_shm(d)) {
    return rooted_through_shm(call, d, err, "gather", shm::gather_shm_alg);
  }
  const GatherChoice c = choose_and_print(d);
  return call.blocking(
      err, [&] { return c.alg == GatherAlg::tree ? gather_tree_b(d) : gather_serial_b(d); });
}

int _mpi_igather(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                 int recvtype, int root, int comm, ccl_sched_t& s, std::uint32_t err,
                 ccl_call_t& d) {
  Call call(comm, d, &s);
  const Adjusted a = adjust_gather(call.v, sendbuf, sendcount, sendtype, recvcount, recvtype, root);
  fill_gather(d, a, sendbuf, recvbuf, recvcount, root);
  // The nonblocking form records its arguments on every call, while the blocking one does so only
  // at level 2 and above and when it was given a shadow.
  record(s, d, d.sslot.type, d.rslot.type, a.count, recvcount);
  if (int rc = call.checks(err, [&] {
        return check_gather_parms(0, d.check, sendbuf, a.count, a.stype, recvbuf, recvcount,
                                  a.rtype, root, call.v);
      })) {
    return rc;
  }
  // Intercommunicator arguments are still checked first, so a bad argument is reported in
  // preference to the refusal.
  if (call.v.inter) return call.refuse_inter();
  const GatherChoice c = choose_and_print(d);
  return call.building(err, s, [&] {
    return c.alg == GatherAlg::tree ? gather_tree_nb(d, s) : gather_serial_nb(d, s);
  });
}

int check_gatherv_parms(int blocking, ccl_check_t& check, void* sendbuf, int sendcount,
                        int sendtype, void* recvbuf, const int* recvcounts, int recvtype, int root,
                        const CommView& v) {
  const int comm = v.handle;
  // Checks the receive side for n senders, stopping at the first negative count. The sum is 64-bit
  // because many valid int counts can exceed an int together. An in-place recvbuf is accepted only
  // when the counts add up to zero.
  const auto counts = [&](int n) -> int {
    std::int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
      if (recvcounts[i] < 0) return refuse(comm, Err::negative_count, recvcounts[i]);
      sum += recvcounts[i];
    }
    if (sum != 0 && recvbuf == MPI_IN_PLACE_ADDR) return refuse(comm, Err::in_place_not_allowed);
    return check_type(comm, recvtype);
  };
  if (v.inter) {
    if (sendcount != 0 && sendbuf == MPI_IN_PLACE_ADDR)
      return refuse(comm, Err::in_place_not_allowed);
    if (root == MPI_ROOT_RANK) {
      if (int rc = counts(v.remote_size)) return rc;
    } else if (root != MPI_PROC_NULL_RANK) {
      if (sendcount < 0) return refuse(comm, Err::negative_count, sendcount);
      if (int rc = check_type(comm, sendtype)) return rc;
      if (root < 0 || root >= v.remote_size) return refuse(comm, Err::bad_root, root);
      check.root = root;
    }
  } else {
    const bool is_root = v.rank == root;
    if (!(blocking && is_root) && sendcount != 0 && sendbuf == MPI_IN_PLACE_ADDR) {
      return refuse(comm, Err::in_place_not_allowed);
    }
    // recvcounts is read only on the root, as other ranks may pass anything for it. Unlike the
    // equal-count check, the root's own send size is not compared with its receive count.
    if (is_root) {
      if (int rc = counts(v.size)) return rc;
    }
    if (!is_root || sendbuf != MPI_IN_PLACE_ADDR) {
      if (sendcount < 0) return refuse(comm, Err::negative_count, sendcount);
      if (int rc = check_type(comm, sendtype)) return rc;
    }
    if (root < 0 || root >= v.size) return refuse(comm, Err::bad_root, root);
    check.root = root;
  }
  if (ports.core.develop_level() >= 3) check.blocking = blocking;
  return 0;
}

namespace {

Adjusted adjust_gatherv(const CommView& v, void* sendbuf, int sendcount, int sendtype,
                        const int* recvcounts, int recvtype, int root) {
  if (v.inter) {
    if (root == MPI_ROOT_RANK) return {sendcount, byte_type, recvtype};
    if (root == MPI_PROC_NULL_RANK) return {sendcount, byte_type, byte_type};
    return {sendcount, sendtype, byte_type};
  }
  if (v.rank != root) return {sendcount, sendtype, byte_type};
  // Reads recvcounts, so the array must be known to be non-null by now; gatherv_driver sees to
  // that on the receiving rank. The index is in range because this line is reached only when root
  // is this rank.
  if (sendbuf == MPI_IN_PLACE_ADDR) return {recvcounts[root], recvtype, recvtype};
  return {sendcount, sendtype, recvtype};
}

// Serves both forms: a null s means blocking, a non-null one is the schedule to build. Descriptor
// set-up, checks and intercommunicators are handled here, and run is called last to move the data
// or append the steps.
template <class Run>
int gatherv_driver(void* sendbuf, int sendcount, int sendtype, void* recvbuf, const int* recvcounts,
                   const int* displs, int recvtype, int root, int comm, ccl_sched_t* shadow,
                   ccl_sched_t* s, std::uint32_t err, ccl_call_t& d, Run&& run) {
  Call call(comm, d, s);
  const bool receives = call.v.inter ? root == MPI_ROOT_RANK : call.v.rank == root;
  // This has to come before the adjustment and the summing below, since both index recvcounts.
  // Ranks that do not receive may pass null for either array.
  if (receives) {
    if (int rc = refuse_nulls(comm, {{recvcounts, Arg::recvcounts}, {displs, Arg::displs}}))
      return rc;
  }
  const Adjusted a =
      adjust_gatherv(call.v, sendbuf, sendcount, sendtype, recvcounts, recvtype, root);
  d.sendbuf = sendbuf;
  d.recvbuf = recvbuf;
  d.count = a.count;
  d.recvcounts = recvcounts;
  d.displs = displs;
  d.root = root;
  d.sslot = slot_of(a.stype);
  d.rslot = slot_of(a.rtype);
  std::int64_t total = 0;
  if (receives) {
    // Across an intercommunicator there is one count for each remote rank, otherwise one for each
    // rank of the group, this one included.
    for (int i = 0; i < (call.v.inter ? call.v.remote_size : call.v.size); ++i)
      total += recvcounts[i];
  }
  // A schedule being built always gets the record; a blocking call records into its shadow only at
  // level 2 and above, and otherwise header stays null.
  ccl_sched_t* header = s != nullptr ? s : call.level >= 2 ? shadow : nullptr;
  if (header != nullptr)
    record(*header, d, d.sslot.type, d.rslot.type, sendcount, static_cast<int>(total));
  if (int rc = call.checks(err, [&] {
        return check_gatherv_parms(s == nullptr, d.check, sendbuf, a.count, a.stype, recvbuf,
                                   recvcounts, a.rtype, root, call.v);
      })) {
    return rc;
  }
  if (call.v.inter) {
    if (s != nullptr) return call.refuse_inter();
    return call.intercomm([&] { return gatherv_inter_b(d); });
  }
  // The shared-memory path says so itself.
  if (settings.cc_debug && d.rank == 0 && (s != nullptr || !scatterv_through_shm(d)))
    print_estimates("gatherv", "serial", 0.0, "serial", 0.0);
  return run(call, err);
}

}  // namespace

int _mpi_gatherv(void* sendbuf, int sendcount, int sendtype, void* recvbuf, const int* recvcounts,
                 const int* displs, int recvtype, int root, int comm, ccl_sched_t* shadow,
                 std::uint32_t err) {
  ccl_call_t d;
  return gatherv_driver(sendbuf, sendcount, sendtype, recvbuf, recvcounts, displs, recvtype, root,
                        comm, shadow, nullptr, err, d, [&](Call& call, std::uint32_t e) {
                          // Decided inside the callback, so the shared-memory set-up is reached
                          // only after the arguments have passed and intercommunicators have been
                          // dealt with. A rank with an error of its own takes the other branch.
                          if (!call.own_error(e) && scatterv_through_shm(d)) {
                            return rooted_through_shm(call, d, e, "gatherv", shm::gatherv_shm_alg);
                          }
                          return call.blocking(e, [&] { return gatherv_serial_b(d); });
                        });
}

int _mpi_igatherv(void* sendbuf, int sendcount, int sendtype, void* recvbuf, const int* recvcounts,
                  const int* displs, int recvtype, int root, int comm, ccl_sched_t& s,
                  std::uint32_t err, ccl_call_t& d) {
  return gatherv_driver(sendbuf, sendcount, sendtype, recvbuf, recvcounts, displs, recvtype, root,
                        comm, nullptr, &s, err, d, [&](Call& call, std::uint32_t e) {
                          // There is no algorithm to choose and no shared-memory path here: the
                          // steps go into s, which the driver also received so that it would treat
                          // the call as nonblocking.
                          return call.building(e, s, [&] { return gatherv_serial_nb(d, s); });
                        });
}

}  // namespace mpi::coll

#include "mpi/core/entry_point.h"

using namespace mpi::coll;

MPI_ENTRY(int, Gather, const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
          int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm) {
  // The const on sendbuf is cast away because the internal routines and the descriptor hold plain
  // pointers; the gather algorithms only read from it.
  return blocking_entry("MPI_Gather", Routine::gather, comm, {sendtype, recvtype}, -1,
                        [&](ccl_sched_t* sh) {
                          return _mpi_gather(const_cast<void*>(sendbuf), sendcount, sendtype,
                                             recvbuf, recvcount, recvtype, root, comm, sh, 0);
                        });
}

MPE_ENTRY(int, Igather, const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
          int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm, MPI_Request* request) {
  // The schedule and descriptor come from nonblocking_entry rather than being locals of this
  // function. The lambda only fills them in; the transfers are steps of the schedule.
  return nonblocking_entry("MPE_Igather", Routine::igather, comm, request,
                           [&](ccl_sched_t& s, ccl_call_t& d) {
                             return _mpi_igather(const_cast<void*>(sendbuf), sendcount, sendtype,
                                                 recvbuf, recvcount, recvtype, root, comm, s, 0, d);
                           });
}

MPI_ENTRY(int, Gatherv, const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
          const int recvcounts[], const int displs[], MPI_Datatype recvtype, int root,
          MPI_Comm comm) {
  // The count and displacement arrays are passed on as they are. Whether they may be null depends
  // on this rank's role, which is known only once the driver has looked up the communicator.
  return blocking_entry(
      "MPI_Gatherv", Routine::gatherv, comm, {sendtype, recvtype}, -1, [&](ccl_sched_t* sh) {
        return _mpi_gatherv(const_cast<void*>(sendbuf), sendcount, sendtype, recvbuf, recvcounts,
                            displs, recvtype, root, comm, sh, 0);
      });
}

MPE_ENTRY(int, Igatherv, const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
          const int recvcounts[], const int displs[], MPI_Datatype recvtype, int root,
          MPI_Comm comm, MPI_Request* request) {
  return nonblocking_entry(
      "MPE_Igatherv", Routine::igatherv, comm, request, [&](ccl_sched_t& s, ccl_call_t& d) {
        return _mpi_igatherv(const_cast<void*>(sendbuf), sendcount, sendtype, recvbuf, recvcounts,
                             displs, recvtype, root, comm, s, 0, d);
      });
}
