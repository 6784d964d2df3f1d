/*
 * Swaps one member of the node-leader group for a root task by editing the group's two tables in
 * place, and answers who shares a node by comparing world node keys. The tweak yields a position
 * and the displaced task, and the restore needs exactly that pair to put the tables back.
 */
#include "mpi/coll/shm/node_leaders.h"

#include "mpi/comm/services.h"
#include "mpi/core/error_table.h"
#include "platform/roq/job.h"

namespace mpi::coll::shm {

namespace {
constexpr int world_group = 1;
const std::int32_t* world_node_keys() { return row<group_rec>(world_group).node_keys; }
group_rec& junior_group(int comm) { return row<group_rec>(comm_of(comm_of(comm).junior).group); }
}  // namespace

int tweak_group(group_rec& j, const std::int32_t* node_keys, int own_task, int root_task,
                int* old_task) {
  *old_task = -1;
  // A root that is already a member keeps its rank and *old_task stays -1, which turns the later
  // restore into a no-op.
  if (j.rank_of[root_task] >= 0) return j.rank_of[root_task];
  for (int p = 0; p < j.size; ++p) {
    const int t = j.task_of[p];
    if (node_keys[t] != node_keys[root_task]) continue;
    *old_task = t;
    // Both tables change together: with task_of {0, 4} and root 6 on task 4's node, task_of
    // becomes {0, 6}, rank_of[4] becomes -1 and rank_of[6] becomes 1.
    j.task_of[p] = root_task;
    j.rank_of[t] = -1;
    j.rank_of[root_task] = p;
    if (own_task == t) j.my_rank = -1;
    if (own_task == root_task) j.my_rank = p;
    return p;
  }
  return -1;
}

void restore_group(group_rec& j, int own_task, int pos, int old_task) {
  if (old_task == -1) return;
  const int replaced = j.task_of[pos];
  j.task_of[pos] = old_task;
  j.rank_of[old_task] = pos;
  j.rank_of[replaced] = -1;
  if (own_task == replaced) j.my_rank = -1;
  if (own_task == old_task) j.my_rank = pos;
}

int _tweak_group(int comm, int root_task, int* old_task) {
  return tweak_group(junior_group(comm), world_node_keys(), roq::place().task, root_task, old_task);
}

int _restore_group(int comm, int pos, int old_task) {
  restore_group(junior_group(comm), roq::place().task, pos, old_task);
  return 0;
}

int _get_node_leader(int task, int leader) {
  const std::int32_t* keys = world_node_keys();
  return keys[task] == keys[roq::place().task] ? task : leader;
}

int _get_root_position(int root_task, const std::int32_t* slice, int n) {
  const std::int32_t* keys = world_node_keys();
  if (keys[root_task] != keys[roq::place().task]) return -1;
  for (int i = 0; i < n; ++i) {
    if (slice[i] == root_task) return i;
  }
  _exit_error(int(Err::internal_failure), __LINE__, "node_leaders", n);
}

void _task_clustering(const std::int32_t* list, int n, int task, std::int32_t* out) {
  const std::int32_t* keys = world_node_keys();
  out[0] = 0;
  for (int i = 0; i < n; ++i) {
    // out[0] is both count and write cursor, so out needs room for n + 1 entries; matches 5 and 7
    // leave {2, 5, 7}.
    if (keys[list[i]] == keys[task]) out[1 + out[0]++] = list[i];
  }
}

}  // namespace mpi::coll::shm
