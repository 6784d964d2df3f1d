/*
 * Distributes blocks from a root to the tasks of a communicator, with equal blocks for scatter and
 * per-task counts for scatterv, and provides the entry points for both. A call descriptor is
 * filled first, with type slots only for the arguments that matter on this task, and is then
 * recorded, checked and passed to an algorithm. Scatter chooses between direct sends and a
 * splitting tree by estimated cost, while scatterv outside shared memory goes serially. Blocking
 * calls may instead take a shared-memory path led by the root, and they alone support
 * intercommunicators. Tasks have to agree on the path, since each one has its own message pattern.
 */
#include "mpi/coll/scatter.h"

#include <algorithm>

#include "mpi/coll/cost_model.h"

namespace mpi::coll {

namespace {

// The root posts a send for each other task and the rest post a single receive, so nothing is
// complete until the final wait_all. Block addresses are worked out on the root only, because
// count and the send slot have no meaning elsewhere.
template <Exchange X>
void linear(X& x, ccl_call_t& c) {
  const auto block = [&](int i) {
    // The cast makes the product 64-bit, since rank times count can exceed an int. Block 3 with a
    // count of 10 and an extent of 8 starts at byte 240.
    return at_bytes(c.sendbuf, std::int64_t(i) * c.count * c.sslot.extent);
  };
  if (c.rank == c.root) {
    // With MPI_IN_PLACE the root's block simply stays where it is in sendbuf.
    if (c.recvbuf != MPI_IN_PLACE_ADDR) {
      x.typed_copy(block(c.rank), c.count, c.sslot, c.recvbuf, c.recvcount, c.rslot);
    }
    for (int i = 0; i < c.size; ++i) {
      if (i != c.root) x.post_send({block(i), c.count, c.sslot.layout}, c.task_of[i]);
    }
  } else {
    x.post_recv({c.recvbuf, c.recvcount, c.rslot.layout}, c.task_of[c.root],
                c.recvcount * c.rslot.size);
  }
  x.wait_all();
}

// The blocks travel packed, recvcount x size bytes each, so a receive datatype whose elements
// interleave cannot make two staged blocks overlap; the bytes on the wire are the same.
template <Exchange X>
void split_tree(X& x, ccl_call_t& c) {
  const int n = c.size;
  // Every task must arrive at the same b, because offsets and message lengths in the tree are
  // multiples of it.
  const std::int64_t b = c.recvcount * c.rslot.size;
  const bool root = c.rank == c.root;
  // The root stages blocks of its send type but places them b bytes apart. Sizing the area by the
  // larger of the two leaves even the last block, which starts at (n - 1) * b, at least one full
  // send block of room.
  const std::int64_t stride = root ? std::max(b, c.count * c.sslot.size) : b;
  auto* staged = static_cast<std::byte*>(x.temp(n * stride));
  const Layout* byte = ports.transport.byte;
  if (root) {
    for (int j = 0; j < n; ++j) {
      // Blocks are staged in order of distance from the root, so that each subtree owns a
      // contiguous run. With n = 4 and root 2 the order is ranks 2, 3, 0, 1.
      x.stage(at_bytes(c.sendbuf, std::int64_t((c.root + j) % n) * c.count * c.sslot.extent),
              c.count, c.sslot, staged + j * b, n * stride - j * b);
    }
  }
  // v is this task's position within its current group of m tasks, and position 0 holds the
  // group's m blocks at the start of staged. Each round hands the upper m - k blocks to position
  // k, which then becomes position 0 of its own group. With n = 7, the root passes blocks 4..6 to
  // position 4, then 2..3 to position 2, then 1 to position 1.
  int v = (c.rank - c.root + n) % n, m = n;
  while (m >= 2 && x.ok()) {
    // The clamp keeps k between 1 and m - 1, so both parts are non-empty and the loop ends. k
    // follows from m alone, which is how sender and receiver agree on the split without exchanging
    // it: m = 7 gives 4 and m = 3 gives 1.
    const int k = std::max(1, std::min(m - 1, static_cast<int>(m * 0.6)));
    if (v == 0) x.send_now({staged + k * b, (m - k) * b, byte}, c.task_of[(c.rank + k) % n]);
    if (v == k)
      x.recv_now({staged, (m - k) * b, byte}, c.task_of[(c.rank - k + n) % n], (m - k) * b);
    // Tasks that neither sent nor received in this round still narrow their group, so that they
    // recognise the round in which their blocks arrive.
    if (v < k) {
      m = k;
    } else {
      m -= k;
      v -= k;
    }
  }
  // Each task's own block has ended up at offset 0 of staged. An in-place root has nothing to
  // unpack, as its block never had to leave sendbuf.
  if (!(root && c.recvbuf == MPI_IN_PLACE_ADDR)) {
    x.unpack(staged, b, c.recvbuf, c.recvcount, c.rslot.layout);
  }
  x.wait_all();
}

}  // namespace

int scatter_serial_b(ccl_call_t& c) { return run_blocking<linear<Immediate>>(c); }

int scatter_serial_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<linear<Scheduled>>(c, s);
}

int scatter_tree_b(ccl_call_t& c) { return run_blocking<split_tree<Immediate>>(c); }

int scatter_tree_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<split_tree<Scheduled>>(c, s);
}

// Within the root's group, the root itself passes MPI_ROOT and sends one block to each remote
// task, while its peers pass MPI_PROC_NULL and do nothing. Tasks of the other group pass the
// root's rank in the remote group and receive from it.
int scatter_inter_b(ccl_call_t& c) {
  Immediate x(c);
  if (c.root == MPI_ROOT_RANK) {
    for (int i = 0; i < c.remote_size; ++i) {
      x.post_send({at_bytes(c.sendbuf, std::int64_t(i) * c.count * c.sslot.extent), c.count,
                   c.sslot.layout},
                  c.remote_task_of[i]);
    }
  } else if (c.root != MPI_PROC_NULL_RANK) {
    x.post_recv({c.recvbuf, c.recvcount, c.rslot.layout}, c.remote_task_of[c.root],
                c.recvcount * c.rslot.size);
  }
  x.wait_all();
  return x.finish();
}

ScatterChoice choose_scatter(int n, int log2n, int nnodes, std::int64_t bytes) {
  const Costs k = costs_for(nnodes);
  const double b = static_cast<double>(bytes);
  const double serial = b * k.y + (n - 1) * (b * k.c + k.a);
  const double tree = log2n * k.a + (n - 1) * b * k.c + (n + 1) * b * k.y;
  ScatterAlg alg = ScatterAlg::serial;
  // Without use_scr_buf the serial algorithm stands whatever the estimates say. A non-zero
  // scatter_alg overrides both: positive forces serial, negative forces the tree.
  if (settings.use_scr_buf) alg = tree > serial ? ScatterAlg::serial : ScatterAlg::tree;
  if (settings.scatter_alg > 0) alg = ScatterAlg::serial;
  if (settings.scatter_alg < 0) alg = ScatterAlg::tree;
  return {alg, serial, tree};
}

}  // namespace mpi::coll

#include "mpi/coll/driver.h"
#include "mpi/coll/scatterv.h"
#include "mpi/coll/shm/scatterv_gatherv_shm.h"
#include "mpi/core/comm_record.h"

namespace mpi::coll {

// Only arguments that matter on this task are examined, since MPI lets the others hold anything. A
// refusal returns at once, so the order of the tests decides which error is reported when several
// apply.
int check_scatter_parms(int blocking, ccl_check_t& check, void* sendbuf, int sendcount,
                        int sendtype, void* recvbuf, int recvcount, int recvtype, int root,
                        const CommView& v) {
  const int comm = v.handle;
  if (!v.inter) {
    const bool is_root = v.rank == root;
    // Only the root of a blocking scatter may receive in place. A zero recvcount lets the marker
    // pass, because the buffer is then not used.
    if ((!blocking || !is_root) && recvcount != 0 && recvbuf == MPI_IN_PLACE_ADDR) {
      return refuse(comm, Err::in_place_not_allowed);
    }
    if (root < 0 || root >= v.size) return refuse(comm, Err::bad_root, root);
    check.root = root;
    if (!is_root) {
      if (recvcount < 0) return refuse(comm, Err::negative_count, recvcount);
      if (int rc = check_type(comm, recvtype)) return rc;
      check.recv_bytes = recvcount * slot_of(recvtype).size;
    } else {
      if (sendcount != 0 && sendbuf == MPI_IN_PLACE_ADDR)
        return refuse(comm, Err::in_place_not_allowed);
      if (sendcount < 0) return refuse(comm, Err::negative_count, sendcount);
      if (int rc = check_type(comm, sendtype)) return rc;
      const std::int64_t send_bytes = sendcount * slot_of(sendtype).size;
      // An in-place root has no receive count or type of its own to validate or compare.
      if (recvbuf != MPI_IN_PLACE_ADDR) {
        if (recvcount < 0) return refuse(comm, Err::negative_count, recvcount);
        if (int rc = check_type(comm, recvtype)) return rc;
        // The comparison is in bytes, not elements: 10 elements of 4 bytes match 5 elements of 8
        // bytes.
        if (send_bytes != recvcount * slot_of(recvtype).size) {
          return refuse(comm, Err::bytes_differ, send_bytes);
        }
      }
      // The root stores the size of the block it sends to each task, so recv_bytes means the same
      // thing on the root as on the receivers.
      check.recv_bytes = send_bytes;
    }
  } else {
    if (recvcount != 0 && recvbuf == MPI_IN_PLACE_ADDR)
      return refuse(comm, Err::in_place_not_allowed);
    if (root == MPI_ROOT_RANK) {
      if (sendcount != 0 && sendbuf == MPI_IN_PLACE_ADDR)
        return refuse(comm, Err::in_place_not_allowed);
      if (sendcount < 0) return refuse(comm, Err::negative_count, sendcount);
      if (int rc = check_type(comm, sendtype)) return rc;
    } else if (root != MPI_PROC_NULL_RANK) {
      if (recvcount < 0) return refuse(comm, Err::negative_count, recvcount);
      if (int rc = check_type(comm, recvtype)) return rc;
      if (root < 0 || root >= v.remote_size) return refuse(comm, Err::bad_root, root);
      check.root = root;
    }
  }
  if (ports.core.develop_level() >= 3) check.blocking = blocking;
  return 0;
}

namespace {

// The receive count and type that are really in force once an in-place root has taken over its
// send arguments. Recording and checking use these rather than the caller's values.
struct Adjusted {
  int recvcount, rtype;
};

// An in-place root receives what it sends; only the sides that count get their slots.
Adjusted fill_scatter(ccl_call_t& d, const CommView& v, void* sendbuf, int sendcount, int sendtype,
                      void* recvbuf, int recvcount, int recvtype, int root) {
  Adjusted a{recvcount, recvtype};
  const bool is_root = !v.inter && v.rank == root;
  if (is_root && recvbuf == MPI_IN_PLACE_ADDR) a = {sendcount, sendtype};
  d.sendbuf = sendbuf;
  d.recvbuf = recvbuf;
  d.count = sendcount;
  d.recvcount = a.recvcount;
  d.root = root;
  // On an intracommunicator the root both sends and receives, and on an intercommunicator a task
  // does at most one of the two. The type of an unused side may be an arbitrary handle, so no slot
  // is looked up for it. The counts are copied regardless and must not be used on a side that has
  // no slot.
  const bool sends = is_root || (v.inter && root == MPI_ROOT_RANK);
  const bool receives = !v.inter || (root != MPI_ROOT_RANK && root != MPI_PROC_NULL_RANK);
  if (sends) d.sslot = slot_of(sendtype);
  if (receives) d.rslot = slot_of(a.rtype);
  return a;
}

// The block size is taken from the receive side because every task of an intracommunicator has
// one, while only the root knows the send side. Matching block sizes therefore lead all tasks to
// the same algorithm.
ScatterChoice choose_and_print(const ccl_call_t& d) {
  const std::int64_t bytes = d.rslot.type != CCL_NONE ? d.recvcount * d.rslot.size : 1;
  const ScatterChoice c = choose_scatter(d.size, d.log2size, d.nnodes, bytes);
  if (settings.cc_debug && d.rank == 0)
    print_estimates("scatter", "serial", c.serial, "tree", c.tree);
  return c;
}

}  // namespace

int _mpi_scatter(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                 int recvtype, int root, int comm, ccl_sched_t* shadow, std::uint32_t err) {
  ccl_call_t d;
  Call call(comm, d);
  const Adjusted a =
      fill_scatter(d, call.v, sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, root);
  // Recorded before the checks, so the shadow describes the call even when it is then refused.
  if (shadow != nullptr && call.level >= 2)
    record(*shadow, d, d.sslot.type, d.rslot.type, sendcount, a.recvcount);
  if (int rc = call.checks(err, [&] {
        return check_scatter_parms(1, d.check, sendbuf, sendcount, sendtype, recvbuf, a.recvcount,
                                   a.rtype, root, call.v);
      })) {
    return rc;
  }
  // Handled before any choice is made, because the estimates and the tree assume that the root
  // belongs to the same group as the receivers.
  if (call.v.inter) return call.intercomm([&] { return scatter_inter_b(d); });
  // The node-leader set-up reads the root's task: only once the root has passed its own check.
  if (!call.own_error(err) && settings.scatter_alg == 0 && scatterv_through_shm(d)) {
    // Reached only with scatter_alg at 0; forcing an algorithm through that setting also bypasses
    // shared memory.
    return rooted_through_shm(call, d, err, "scatter", shm::scatter_shm_alg);
  }
  const ScatterChoice c = choose_and_print(d);
  return call.blocking(
      err, [&] { return c.alg == ScatterAlg::serial ? scatter_serial_b(d) : scatter_tree_b(d); });
}

// The schedule is always recorded, unlike the shadow of a blocking call, which depends on the
// level. Passing 0 for blocking makes the check refuse MPI_IN_PLACE even on the root, and the
// shared-memory path is not considered.
int _mpi_iscatter(void* sendbuf, int sendcount, int sendtype, void* recvbuf, int recvcount,
                  int recvtype, int root, int comm, ccl_sched_t& s, std::uint32_t err,
                  ccl_call_t& d) {
  Call call(comm, d, &s);
  const Adjusted a =
      fill_scatter(d, call.v, sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, root);
  record(s, d, d.sslot.type, d.rslot.type, sendcount, a.recvcount);
  if (int rc = call.checks(err, [&] {
        return check_scatter_parms(0, d.check, sendbuf, sendcount, sendtype, recvbuf, a.recvcount,
                                   a.rtype, root, call.v);
      })) {
    return rc;
  }
  if (call.v.inter) return call.refuse_inter();
  const ScatterChoice c = choose_and_print(d);
  return call.building(err, s, [&] {
    return c.alg == ScatterAlg::serial ? scatter_serial_nb(d, s) : scatter_tree_nb(d, s);
  });
}

int check_scatterv_parms(int blocking, ccl_check_t& check, void* sendbuf, const int* sendcounts,
                         int sendtype, void* recvbuf, int recvcount, int recvtype, int root,
                         const CommView& v) {
  const int comm = v.handle;
  // Rejects the first negative count and adds up the rest in 64 bits, so that large counts cannot
  // overflow the sum. An in-place sendbuf is refused only if something would be sent: counts of 0,
  // 0, 0 pass, while 0, 2, 0 do not.
  const auto counts = [&](int n) -> int {
    std::int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
      if (sendcounts[i] < 0) return refuse(comm, Err::negative_count, sendcounts[i]);
      sum += sendcounts[i];
    }
    if (sum != 0 && sendbuf == MPI_IN_PLACE_ADDR) return refuse(comm, Err::in_place_not_allowed);
    return 0;
  };
  if (v.inter) {
    if (recvcount != 0 && recvbuf == MPI_IN_PLACE_ADDR)
      return refuse(comm, Err::in_place_not_allowed);
    if (root == MPI_ROOT_RANK) {
      if (int rc = counts(v.remote_size)) return rc;
      if (int rc = check_type(comm, sendtype)) return rc;
    } else if (root != MPI_PROC_NULL_RANK) {
      if (recvcount < 0) return refuse(comm, Err::negative_count, recvcount);
      if (int rc = check_type(comm, recvtype)) return rc;
      if (root < 0 || root >= v.remote_size) return refuse(comm, Err::bad_root, root);
      check.root = root;
    }
  } else {
    const bool is_root = v.rank == root;
    if (!(blocking && is_root) && recvcount != 0 && recvbuf == MPI_IN_PLACE_ADDR) {
      return refuse(comm, Err::in_place_not_allowed);
    }
    if (is_root) {
      if (int rc = check_type(comm, sendtype)) return rc;
      if (int rc = counts(v.size)) return rc;
      if (recvbuf != MPI_IN_PLACE_ADDR) {
        if (recvcount < 0) return refuse(comm, Err::negative_count, recvcount);
        if (int rc = check_type(comm, recvtype)) return rc;
      }
    } else {
      if (recvcount < 0) return refuse(comm, Err::negative_count, recvcount);
      if (int rc = check_type(comm, recvtype)) return rc;
    }
    // An out-of-range root equals no task's rank, so every task has taken the non-root branch
    // above and the count arrays have not been read.
    if (root < 0 || root >= v.size) return refuse(comm, Err::bad_root, root);
    check.root = root;
  }
  if (ports.core.develop_level() >= 3) check.blocking = blocking;
  return 0;
}

namespace {

// Shared by both forms of scatterv; a null s means blocking. run is called last, when d is
// complete and the checks have passed, and it selects the algorithm.
template <class Run>
int scatterv_driver(void* sendbuf, const int* sendcounts, const int* displs, int sendtype,
                    void* recvbuf, int recvcount, int recvtype, int root, int comm,
                    ccl_sched_t* shadow, ccl_sched_t* s, std::uint32_t err, ccl_call_t& d,
                    Run&& run) {
  Call call(comm, d, s);
  const CommView& v = call.v;
  // The totals below read sendcounts on the sending root, so null arrays are refused before that,
  // ahead of the regular checks. On other tasks these arrays are not significant and may be null.
  if (v.inter ? root == MPI_ROOT_RANK : v.rank == root) {
    if (int rc = refuse_nulls(comm, {{sendcounts, Arg::sendcounts}, {displs, Arg::displs}}))
      return rc;
  }
  // The type of a side that does not matter on this task is replaced by byte_type, so the slot
  // lookups and the recording never see an arbitrary handle from the caller.
  int stype = sendtype, rtype = recvtype;
  std::int64_t total = 0;
  if (v.inter) {
    if (root == MPI_ROOT_RANK) {
      rtype = byte_type;
      for (int i = 0; i < v.remote_size; ++i) total += sendcounts[i];
    } else {
      stype = byte_type;
      if (root == MPI_PROC_NULL_RANK) rtype = byte_type;
    }
  } else if (v.rank == root) {
    if (recvbuf == MPI_IN_PLACE_ADDR) rtype = sendtype;
    for (int i = 0; i < v.size; ++i) total += sendcounts[i];
  } else {
    stype = byte_type;
  }
  d.sendbuf = sendbuf;
  d.sendcounts = sendcounts;
  d.displs = displs;
  d.recvbuf = recvbuf;
  d.recvcount = recvcount;
  d.root = root;
  d.sslot = slot_of(stype);
  d.rslot = slot_of(rtype);
  // A nonblocking call records into its own schedule. A blocking one records into the shadow from
  // level 2 on, and otherwise nowhere.
  ccl_sched_t* header = s != nullptr ? s : call.level >= 2 ? shadow : nullptr;
  if (header != nullptr)
    record(*header, d, d.sslot.type, d.rslot.type, static_cast<int>(total), recvcount);
  if (int rc = call.checks(err, [&] {
        return check_scatterv_parms(s == nullptr, d.check, sendbuf, sendcounts, stype, recvbuf,
                                    recvcount, rtype, root, v);
      })) {
    return rc;
  }
  if (v.inter) {
    if (s != nullptr) return call.refuse_inter();
    return call.intercomm([&] { return scatterv_inter_b(d); });
  }
  // The shared-memory path says so itself.
  if (settings.cc_debug && d.rank == 0 && (s != nullptr || !scatterv_through_shm(d)))
    print_estimates("scatterv", "serial", 0.0, "serial", 0.0);
  return run(call, err);
}

}  // namespace

// Scatter and scatterv share this test. It changes nothing, so scatterv_driver can also call it
// just to decide whether to print. The communicator record is looked up only when the first two
// conditions hold.
bool scatterv_through_shm(const ccl_call_t& d) {
  return d.shm_state == std::uint32_t(ShmState::claimed) && settings.use_scr_buf &&
         comm_of(d.comm).junior >= 0;
}

// The root leads its node for the call, and stands in for its node's first task among the node
// leaders until the call returns.
int rooted_through_shm(Call& call, ccl_call_t& d, std::uint32_t err, const char* routine,
                       int (*alg)(ccl_call_t&, const shm::ScatterNode&)) {
  const int comm = call.v.handle;
  // The root indexes task_of here, so it must be within range by this point.
  const int root_task = call.v.task_of[d.root];
  // junior is declared before node because scatter_node needs its root(). Locals are destroyed in
  // reverse order, so it also outlives node and the whole of the algorithm's run.
  const shm::JuniorLeader junior{comm, root_task};
  const shm::ScatterNode node = shm::scatter_node(comm, root_task, junior.root());
  if (settings.cc_debug && d.rank == 0) {
    print_shm_choice(routine);
  }
  return call.blocking(err, [&] { return alg(d, node); });
}

// The lambda captures d by reference and runs only after the driver has filled it. The stack
// descriptor is sufficient because the transfer finishes before the function returns.
int _mpi_scatterv(void* sendbuf, const int* sendcounts, const int* displs, int sendtype,
                  void* recvbuf, int recvcount, int recvtype, int root, int comm,
                  ccl_sched_t* shadow, std::uint32_t err) {
  ccl_call_t d;
  return scatterv_driver(sendbuf, sendcounts, displs, sendtype, recvbuf, recvcount, recvtype, root,
                         comm, shadow, nullptr, err, d, [&](Call& call, std::uint32_t e) {
                           // The node-leader set-up reads the root's task: only once the root
                           // has passed its own check.
                           if (!call.own_error(e) && scatterv_through_shm(d)) {
                             return rooted_through_shm(call, d, e, "scatterv",
                                                       shm::scatterv_shm_alg);
                           }
                           return call.blocking(e, [&] { return scatterv_serial_b(d); });
                         });
}

// The serial algorithm is the only one for the nonblocking form, so there is no choice to make. d
// and s belong to the caller.
int _mpi_iscatterv(void* sendbuf, const int* sendcounts, const int* displs, int sendtype,
                   void* recvbuf, int recvcount, int recvtype, int root, int comm, ccl_sched_t& s,
                   std::uint32_t err, ccl_call_t& d) {
  return scatterv_driver(sendbuf, sendcounts, displs, sendtype, recvbuf, recvcount, recvtype, root,
                         comm, nullptr, &s, err, d, [&](Call& call, std::uint32_t e) {
                           return call.building(e, s, [&] { return scatterv_serial_nb(d, s); });
                         });
}

}  // namespace mpi::coll

#include "mpi/core/entry_point.h"

using namespace mpi::coll;

// The -1 takes the place where the reductions pass their operator, as a scatter has none.
MPI_ENTRY(int, Scatter, const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
          int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm) {
  return blocking_entry("MPI_Scatter", Routine::scatter, comm, {sendtype, recvtype}, -1,
                        [&](ccl_sched_t* sh) {
                          return _mpi_scatter(const_cast<void*>(sendbuf), sendcount, sendtype,
                                              recvbuf, recvcount, recvtype, root, comm, sh, 0);
                        });
}

MPE_ENTRY(int, Iscatter, const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
          int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm, MPI_Request* request) {
  return nonblocking_entry(
      "MPE_Iscatter", Routine::iscatter, comm, request, [&](ccl_sched_t& s, ccl_call_t& d) {
        return _mpi_iscatter(const_cast<void*>(sendbuf), sendcount, sendtype, recvbuf, recvcount,
                             recvtype, root, comm, s, 0, d);
      });
}

MPI_ENTRY(int, Scatterv, const void* sendbuf, const int sendcounts[], const int displs[],
          MPI_Datatype sendtype, void* recvbuf, int recvcount, MPI_Datatype recvtype, int root,
          MPI_Comm comm) {
  return blocking_entry(
      "MPI_Scatterv", Routine::scatterv, comm, {sendtype, recvtype}, -1, [&](ccl_sched_t* sh) {
        return _mpi_scatterv(const_cast<void*>(sendbuf), sendcounts, displs, sendtype, recvbuf,
                             recvcount, recvtype, root, comm, sh, 0);
      });
}

// nonblocking_entry supplies both the schedule and the descriptor, so neither lives in this
// function's frame.
MPE_ENTRY(int, Iscatterv, const void* sendbuf, const int sendcounts[], const int displs[],
          MPI_Datatype sendtype, void* recvbuf, int recvcount, MPI_Datatype recvtype, int root,
          MPI_Comm comm, MPI_Request* request) {
  return nonblocking_entry(
      "MPE_Iscatterv", Routine::iscatterv, comm, request, [&](ccl_sched_t& s, ccl_call_t& d) {
        return _mpi_iscatterv(const_cast<void*>(sendbuf), sendcounts, displs, sendtype, recvbuf,
                              recvcount, recvtype, root, comm, s, 0, d);
      });
}
