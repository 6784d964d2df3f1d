/*
 * Builds the rank, task and node tables of a communicator, fills a call descriptor that points
 * into them, and runs an algorithm either directly or through a schedule. The descriptor borrows
 * the group's vectors, so a Group must outlive its Members and keep its tables unchanged
 * meanwhile.
 */
#include "tests/mpi/coll/fake_comm.h"

#include <algorithm>

#include "mpi/core/memory.h"

namespace fake {

Group::Group(int size, bool reverse, int tasks_per_node, bool round_robin)
    : n(size), reversed(reverse), per_node(tasks_per_node), dealt(round_robin) {
  task_of.resize(n);
  rank_of.assign(n, -1);
  for (int r = 0; r < n; ++r) {
    task_of[r] = reversed ? n - 1 - r : r;
    rank_of[task_of[r]] = r;
  }
  // Rounds up: 5 tasks at 2 a node give 3 nodes holding 2, 2 and 1, so max_tpn is 2 and uniform is
  // 0. Dealt placement takes the task modulo this count, so it must be set before node_of_task is
  // called.
  nnodes = (n + per_node - 1) / per_node;
  std::vector<int> count(nnodes, 0);
  for (int t = 0; t < n; ++t) ++count[node_of_task(t)];
  max_tpn = *std::max_element(count.begin(), count.end());
  uniform = std::all_of(count.begin(), count.end(), [&](int k) { return k == max_tpn; });
  for (int node = 0; node < nnodes; ++node) {
    for (int r = 0; r < n; ++r) {
      if (node_of_task(task_of[r]) == node) node_order.push_back(task_of[r]);
    }
  }
  node_pos.resize(n);
  // Indexed by rank, whereas node_order holds tasks.
  for (int p = 0; p < n; ++p) node_pos[rank_of[node_order[p]]] = p;
}

int Group::node_of_task(int task) const { return dealt ? task % nnodes : task / per_node; }

Member::Member(const Group& group, int rank, int tag) : g(group), peers(group.n) {
  c.tag = tag;
  c.context_id = 5;
  c.comm = 2;
  c.task_of = g.task_of.data();
  c.reqs = peers.reqs();
  c.statuses = peers.statuses();
  c.expected = peers.expected();
  c.req_flags = peers.req_flags();
  c.size = g.n;
  c.log2size = mpi::_log2(g.n);
  c.rank = rank;
  c.max_tpn = g.max_tpn;
  c.nnodes = g.nnodes;
  c.uniform = g.uniform;
  c.rank_of = g.rank_of.data();
  c.node_order = g.node_order.data();
  c.node_pos = g.node_pos.data();
}

int run_form(Form f, mpi::coll::ccl_call_t& c,
             const std::function<int(mpi::coll::ccl_call_t&)>& blocking,
             const std::function<int(mpi::coll::ccl_call_t&, mpi::coll::ccl_sched_t&)>& builder) {
  if (f == Form::blocking) return blocking(c);
  // The schedule lives in this frame, so wait_done has to finish before the return. Build and
  // start errors return early; later ones come through s.error.
  mpi::coll::ccl_sched_t s;
  if (int rc = builder(c, s)) return rc;
  s.current = 0;
  if (int rc = mpi::coll::start(s)) return rc;
  mpi::coll::wait_done(s);
  return static_cast<int>(s.error);
}

}  // namespace fake
