// A communicator as the collectives see it, for the threaded fake job: ranks, the rank-to-task
// list (identity or reversed), a node layout of `per_node` tasks a node, and per-peer arrays.
// Also the harness that runs an algorithm in both forms.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "mpi/coll/call.h"
#include "mpi/coll/schedule.h"

namespace fake {

struct Group {
  int n = 1;
  bool reversed = false;  // rank r is task n-1-r
  int per_node = 1;       // tasks per node, round-robin placement when `dealt`
  bool dealt = false;
  std::vector<int> task_of, rank_of, node_order, node_pos;
  int nnodes = 1, max_tpn = 1, uniform = 1;
  Group() = default;
  Group(int size, bool reverse = false, int tasks_per_node = 1, bool round_robin = false);
  int node_of_task(int task) const;
};

// One task's descriptor over the group.
struct Member {
  const Group& g;
  mpi::coll::PeerArrays peers;
  mpi::coll::ccl_call_t c;
  Member(const Group& group, int rank, int tag = 4);
};

enum class Form { blocking, scheduled };

// Runs the blocking form now, or builds a schedule with the builder, starts it and waits.
int run_form(Form f, mpi::coll::ccl_call_t& c,
             const std::function<int(mpi::coll::ccl_call_t&)>& blocking,
             const std::function<int(mpi::coll::ccl_call_t&, mpi::coll::ccl_sched_t&)>& builder);

}  // namespace fake
