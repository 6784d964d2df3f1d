/*
 * Groups the tasks of a communicator group by node and derives from that what node-aware code
 * needs: a node-ordered task list, its inverse, node boundaries, this task's own slice and the
 * radix choices. The world layout comes first, because it gathers the node keys that subgroup
 * layouts and leader communicators read afterwards. Both layouts go through one shared walk over
 * sorted ranks; only the world's needs communication for its keys.
 */
#include "mpi/comm/node_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "mpi/coll/cost_model.h"
#include "mpi/comm/comm.h"
#include "mpi/comm/services.h"
#include "mpi/core/memory.h"
#include "platform/roq/job.h"

namespace mpi {

int _use_permutated_list = 0;

namespace {

// The node key of this task: the smallest task id that MP_COMMON_TASKS lists with it ("count"
// then that many ":id"), its own id when the variable is absent or says less.
std::int32_t own_node_key() {
  const std::int32_t own = roq::place().task;
  const char* text = std::getenv("MP_COMMON_TASKS");
  if (text == nullptr) return own;
  char* end;
  const long count = std::strtol(text, &end, 10);
  std::int32_t key = own;
  const char* at = end;
  for (long k = 0; k < count; ++k) {
    at = std::strchr(at, ':');
    if (at == nullptr) break;
    ++at;
    const long id = std::strtol(at, &end, 10);
    // strtol leaves end at its start when it finds no digits, so such an entry is skipped, as is a
    // negative id. With own id 5 and the text "3:5:4:7" the key becomes 4.
    if (end != at && id >= 0) key = std::int32_t(std::min<long>(key, id));
  }
  return key;
}

// One allocation backs all four arrays, and node_order is its base, so the other three pointers
// must not be freed on their own. Three arrays take g.size entries; node_starts takes one more for
// the end mark after the last node.
void allocate_layout(group_rec& g) {
  auto* block = static_cast<std::int32_t*>(_mem_alloc(sizeof(std::int32_t) * (4 * g.size + 1)));
  g.node_order = block;
  g.node_pos = block + g.size;
  g.node_keys = g.node_pos + g.size;
  g.node_starts = g.node_keys + g.size;
}

// Walks the group's ranks in sorted order, tasks of one node together, and fills the layout.
// `task(r)` is the task at rank r, `key(t)` the node key of task t.
template <class Task, class Key>
void lay_out(group_rec& g, const std::vector<std::pair<int, int>>& sorted, Task task, Key key,
             std::int32_t own_key) {
  // Keys are task ids and so never negative, which makes -1 certain to differ from the first key
  // and open the first node. Example: keys 0,1,0,1,0 for tasks 0 to 4 give node_order 0,2,4,1,3,
  // node_starts 0,3,5, max_tpn 3 and uniform 0.
  int current = -1, count = 0, nodes = 0, first_count = 0, uniform = 1;
  g.max_tpn = 1;
  // Closes the run of equal keys that ends just before position i. It must run before count and
  // nodes change, since it reads both for the node being closed.
  auto end_node = [&](int i) {
    if (nodes == 0) return;
    if (current == own_key) {
      g.node_ntasks = count;
      g.my_node = nodes - 1;
      g.node_slice = g.node_order + (i - count);
    }
    if (nodes >= 2 && uniform && count != first_count) uniform = 0;
  };
  const int n = int(sorted.size());
  for (int i = 0; i < n; ++i) {
    const int r = sorted[i].second;
    const std::int32_t t = task(r);
    g.node_order[i] = t;
    g.node_pos[r] = i;
    const std::int32_t k = key(t);
    if (k != current) {
      end_node(i);
      // Set after the first node has been closed, so the comparison in end_node starts with the
      // second node. A group on one node stays uniform.
      if (nodes == 1) first_count = count;
      current = k;
      g.node_starts[nodes] = i;
      ++nodes;
      count = 1;
    } else {
      ++count;
    }
    g.max_tpn = std::max(g.max_tpn, count);
  }
  // The loop closes a node only when the next one begins, so the last needs this call.
  end_node(n);
  g.node_starts[nodes] = n;
  g.nnodes = nodes;
  g.uniform = uniform;
  const std::int32_t own_task = roq::place().task;
  // Relies on the calling task being a member: otherwise no run matches own_key and node_slice is
  // not set here.
  g.node_index =
      int(std::find(g.node_slice, g.node_slice + g.node_ntasks, own_task) - g.node_slice);
  // These defaults stay for a single node, for one task per node and for unequal nodes. Two equal
  // nodes need no search, so highradix is asked only from three nodes up.
  g.radix[0] = g.radix[1] = 1;
  g.radix[2] = 0;
  if (uniform && g.max_tpn > 1 && nodes >= 2) {
    if (nodes == 2) {
      g.radix[2] = 1;
    } else {
      const coll::Radices r = coll::highradix(nodes, g.max_tpn, coll::settings.radix_weights);
      g.radix[0] = r.barrier;
      g.radix[1] = r.bcast;
      g.radix[2] = r.exact;
    }
  }
}

}  // namespace

int _mpi_gen_permlist() {
  group_rec& w = group(WORLD_GROUP);
  // Must precede the gather, which writes straight into node_keys inside this block.
  allocate_layout(w);
  const std::int32_t key = own_node_key();
  allgather_ints(&key, 1, w.node_keys, MPI_COMM_WORLD_HANDLE);
  std::vector<std::pair<int, int>> pairs(w.size);
  for (int r = 0; r < w.size; ++r) pairs[r] = {w.node_keys[r], r};
  // Pairs compare by key, then by rank, so tasks of one node come out in ascending rank order.
  std::sort(pairs.begin(), pairs.end());
  const std::int32_t* keys = w.node_keys;
  lay_out(
      w, pairs, [](int r) { return r; }, [keys](int t) { return keys[t]; }, key);
  if (w.max_tpn >= 2) _use_permutated_list = 1;
  return 0;
}

int _mpi_gen_subpermlist(int handle) {
  group_rec& g = group(handle);
  const group_rec& w = group(WORLD_GROUP);
  allocate_layout(g);
  std::vector<std::pair<int, int>> pairs(g.size);
  // World positions already keep the tasks of a node together, so sorting by them groups the
  // subgroup too. If tasks 0,2,4,1,3 are the world order, a group of tasks 3,0,4 has positions
  // 4,0,2 and is laid out as 0,4,3.
  for (int r = 0; r < g.size; ++r) pairs[r] = {w.node_pos[g.task_of[r]], r};
  std::sort(pairs.begin(), pairs.end());
  const std::int32_t* tasks = g.task_of;
  const std::int32_t* keys = w.node_keys;
  lay_out(
      g, pairs, [tasks](int r) { return tasks[r]; }, [keys](int t) { return keys[t]; },
      keys[roq::place().task]);
  return 0;
}

int _make_junior_comm(int parent) {
  if (is_inter(parent)) _exit_error(int(Err::internal_failure), __LINE__, __FILE__, parent);
  const group_rec& g = local_group(parent);
  const std::int32_t* keys = group(WORLD_GROUP).node_keys;
  std::vector<std::int32_t> leaders;
  std::int32_t last = -1;
  for (int i = 0; i < g.size; ++i) {
    const std::int32_t t = g.node_order[i];
    // Node order has ascending keys, so a larger key marks the first task of a new node. Members
    // derive the same list from the layout without exchanging messages.
    if (keys[t] > last) {
      leaders.push_back(t);
      last = keys[t];
    }
  }
  int jg;
  _make_group(leaders, &jg, 0);

  const int h = alloc_record(handle_kind_t::comm, 0);
  comm_rec& parent_rec = comm(parent);
  comm_rec& c = comm(h);
  c.context_id = parent_rec.context_id;
  c.group = jg;  // the record holds the reference that _make_group gave
  c.remote_group = -1;
  c.topo = -1;
  c.errhandler = parent_rec.errhandler;
  // The handler is shared with the parent, so the new record counts its own reference.
  take_ref(handle_kind_t::errhandler, c.errhandler);
  c.nslots = 0;
  c.slots = nullptr;
  c.name = nullptr;
  c.coll_seq = std::uint32_t(1 - _systag);
  c.global_id = group(jg).my_rank == 0 ? next_global_id() : -1;
  c.shm_state = std::uint32_t(ShmState::none);
  c.shm_blocks = nullptr;
  c.junior = -1;
  c.mutex = nullptr;
  c.node_leader = 1;
  comm(parent).junior = h;
  return 0;
}

}  // namespace mpi
