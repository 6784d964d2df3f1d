/*
 * Runs the barrier as a dissemination of empty messages, in a blocking form and a
 * schedule-building form that share one template. The drivers fill the call descriptor, record it,
 * run the checks, and only then choose a path: the union of both groups for an intercommunicator,
 * the node's control blocks when they are claimed, or the message exchange. The nonblocking driver
 * refuses intercommunicators and has no control-block path.
 */
#include "mpi/coll/barrier.h"

#include "mpi/coll/cost_model.h"

namespace mpi::coll {

namespace {

constexpr bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// In stage k each task signals the one k ahead and hears from the one k behind.
template <Exchange X, class Task>
void stages(X& x, int size, int me, Task&& task_at) {
  // No data travels; the arrival of a zero-length message is the signal.
  const Piece empty{nullptr, 0, ports.transport.byte};
  // Reach doubles each stage: with size 6, task 0 hears from 5, then 4, then 2, and by then has
  // word of all six. Each stage must finish before the next send, since that send vouches for
  // everything heard so far. A size of 1 runs no stage.
  for (int k = 1; k < size && x.ok(); k *= 2) {
    x.post_send(empty, task_at((me + k) % size));
    x.recv_now(empty, task_at((me - k + size) % size), 0);
    x.wait_all();
  }
}

template <Exchange X>
void shift(X& x, ccl_call_t& c) {
  if (!two_level_barrier(c)) {
    stages(x, c.size, c.rank, [&](int r) { return c.task_of[r]; });
  } else {
    if (c.node_order == nullptr || c.node_pos == nullptr) {
      ports.core.fatal(code(Err::internal_failure), __LINE__, "barrier.cpp", -1);
    }
    // With t = 4, position 6 is node 1, local 2: it first meets positions 2, 6, 10 and so on
    // across nodes, then 4 to 7 on its own node. This arithmetic needs the same task count on
    // every node.
    const int p = c.node_pos[c.rank], t = c.max_tpn, node = p / t, local = p % t;
    const int* order = c.node_order;
    stages(x, c.nnodes, node, [&](int other) { return order[other * t + local]; });
    stages(x, t, local, [&](int other) { return order[node * t + other]; });
  }
  x.wait_all();
}

}  // namespace

bool two_level_barrier(const ccl_call_t& c) {
  // A power of two on either level keeps the split from adding stages: 3 nodes of 4 take 2 + 2, as
  // 12 flat tasks do, while 5 nodes of 3 would take 3 + 2 against 4.
  return settings.use_dsk_alg && c.max_tpn >= 2 && c.uniform != 0 &&
         (power_of_two(c.max_tpn) || (c.nnodes >= 2 && power_of_two(c.nnodes)));
}

int barrier_shft_b(ccl_call_t& c) { return run_blocking<shift<Immediate>>(c); }

int barrier_shft_nb(ccl_call_t& c, ccl_sched_t& s) { return run_scheduled<shift<Scheduled>>(c, s); }

}  // namespace mpi::coll

#include <vector>

#include "mpi/coll/driver.h"
#include "mpi/coll/shm/barrier_shm.h"
#include "mpi/coll/shm/comm_blocks.h"

namespace mpi::coll {

namespace {

int check_barrier_parms(int blocking, ccl_check_t& check) {
  if (ports.core.develop_level() >= 3) check.blocking = blocking;
  return 0;
}

void fill(ccl_call_t& d) {
  d.kind = Kind::barrier;
  d.rslot = slot_of(byte_type);
}

// Both sides list the union of the two groups in the same order (the group whose rank 0 has the
// smaller task first) and run one dissemination barrier over it.
int barrier_inter(ccl_call_t& d, const CommView& v) {
  std::vector<std::int32_t> tasks;
  const bool remote_first = v.task_of[0] >= v.remote_task_of[0];
  const std::int32_t* first = remote_first ? v.remote_task_of : v.task_of;
  const std::int32_t* second = remote_first ? v.task_of : v.remote_task_of;
  const int nfirst = remote_first ? v.remote_size : v.size;
  const int nsecond = remote_first ? v.size : v.remote_size;
  tasks.insert(tasks.end(), first, first + nfirst);
  tasks.insert(tasks.end(), second, second + nsecond);
  d.task_of = tasks.data();
  d.size = v.size + v.remote_size;
  // When the remote group is listed first, local ranks move up by its size: rank 1 behind 3 remote
  // tasks becomes 4.
  d.rank = v.rank + (remote_first ? v.remote_size : 0);
  // Forces the flat exchange, as the two-level one would index by node tables not rebuilt for the
  // union.
  d.uniform = 0;
  return barrier_shft_b(d);
}

}  // namespace

int _mpi_barrier(int comm, ccl_sched_t* shadow, std::uint32_t err) {
  ccl_call_t d;
  Call call(comm, d);
  fill(d);
  if (shadow != nullptr && call.level >= 2)
    record(*shadow, d, CCL_NONE, CCL_NONE, CCL_NONE, CCL_NONE);
  if (int rc = call.checks(err, [&] { return check_barrier_parms(1, d.check); })) return rc;
  if (call.v.inter) return call.intercomm([&] { return barrier_inter(d, call.v); });
  if (d.shm_state == std::uint32_t(ShmState::claimed) && settings.barrier_alg == 0) {
    const shm::NodeBlocks nb = shm::node_blocks(comm);
    const int junior = comm_of(comm).junior;
    const shm::RadixShape shape = shm::barrier_radix_shape(d.radix[0], nb.ntasks);
    if (settings.cc_debug && d.rank == 0) print_shm_choice("barrier");
    return call.blocking(err, [&] { return shm::barrier_shm_alg(d, nb, junior, shape); });
  }
  if (settings.cc_debug && d.rank == 0) print_estimates("barrier", "shft", 0.0, "shft", 0.0);
  return call.blocking(err, [&] { return barrier_shft_b(d); });
}

int _mpi_ibarrier(int comm, ccl_sched_t& s, std::uint32_t err, ccl_call_t& d) {
  Call call(comm, d, &s);
  fill(d);
  record(s, d, CCL_NONE, CCL_NONE, CCL_NONE, CCL_NONE);
  if (int rc = call.checks(err, [&] { return check_barrier_parms(0, d.check); })) return rc;
  if (call.v.inter) return call.refuse_inter();
  if (settings.cc_debug && d.rank == 0) print_estimates("barrier", "shft", 0.0, "shft", 0.0);
  return call.building(err, s, [&] { return barrier_shft_nb(d, s); });
}

}  // namespace mpi::coll

#include "mpi/core/entry_point.h"

using namespace mpi::coll;

MPI_ENTRY(int, Barrier, MPI_Comm comm) {
  return blocking_entry("MPI_Barrier", Routine::barrier, comm, {}, -1,
                        [&](ccl_sched_t* sh) { return _mpi_barrier(comm, sh, 0); });
}

MPE_ENTRY(int, Ibarrier, MPI_Comm comm, MPI_Request* request) {
  return nonblocking_entry(
      "MPE_Ibarrier", Routine::ibarrier, comm, request,
      [&](ccl_sched_t& s, ccl_call_t& d) { return _mpi_ibarrier(comm, s, 0, d); });
}
