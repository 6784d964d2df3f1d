/*
 * Builds, compares and releases groups, each stored as two arrays: the task at each rank, and the
 * rank of each task of the job. The calls that make a group check handles, ranks and pointers
 * first, then collect a task list and pass it to `_make_group`, which fills a new row or yields
 * the empty group. The inner workers check nothing themselves. `make_predefined_groups` has to run
 * before any other group is made, since the predefined handles are fixed row numbers.
 */
#include "mpi/comm/group.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mpi/comm/services.h"
#include "mpi/core/memory.h"
#include "platform/roq/job.h"

namespace mpi {

namespace {

int report(Err code, std::int64_t value) { return _do_error(0, int(code), value, 1); }

// One array lookup, whatever the group's size; `task` must be a task id of this job, as `rank_of`
// has one slot for each.
bool member(const group_rec& g, int task) { return g.rank_of[task] != UNDEFINED_RANK; }

// Ranks that one range triple names: first, first + stride, ... up to `last`, in 64 bits so that
// neither the count nor the last rank can wrap.
struct Range {
  // First 0, last 7, stride 3 gives steps = 7 / 3 = 2: ranks 0, 3 and 6, with `last_reached()` 6
  // rather than 7.
  std::int64_t first, stride, steps;  // the range names steps + 1 ranks
  std::int64_t last_reached() const { return first + steps * stride; }
};

}  // namespace

namespace {

int new_group_row(std::span<const std::int32_t> tasks, int user) {
  const int job_tasks = roq::place().tasks;
  const int h = alloc_record(handle_kind_t::group, user);
  group_rec& r = group(h);
  const int size = int(tasks.size());
  r.size = size;
  r.log2size = _log2(size);
  // One block holds both arrays, so freeing `task_of` frees `rank_of` too. In a job of 8 tasks,
  // the list {5, 2} takes 10 integers: `rank_of[5]` is 0, `rank_of[2]` is 1 and the other six
  // slots stay `UNDEFINED_RANK`.
  r.task_of = static_cast<std::int32_t*>(_mem_alloc(sizeof(std::int32_t) * (size + job_tasks)));
  r.rank_of = r.task_of + size;
  std::copy(tasks.begin(), tasks.end(), r.task_of);
  std::fill_n(r.rank_of, job_tasks, UNDEFINED_RANK);
  for (int rank = 0; rank < size; ++rank) r.rank_of[tasks[rank]] = rank;
  // Stays `UNDEFINED_RANK` when the calling task is not in the list.
  r.my_rank = r.rank_of[roq::place().task];
  // The node fields start as if each task sat on a node of its own: no layout arrays, one task per
  // node, as many nodes as tasks.
  r.node_order = r.node_pos = r.node_keys = r.node_starts = r.node_slice = nullptr;
  r.max_tpn = 1;
  r.nnodes = size;
  r.uniform = 1;
  r.node_index = r.node_ntasks = r.my_node = 0;
  r.radix[0] = r.radix[1] = 1;
  r.radix[2] = 0;
  return h;
}

}  // namespace

// An empty list allocates nothing, so callers can get `EMPTY_GROUP` back from any selection that
// leaves no task.
void _make_group(std::span<const std::int32_t> tasks, int* g, int user) {
  *g = tasks.empty() ? EMPTY_GROUP : new_group_row(tasks, user);
}

void make_predefined_groups() {
  const roq::Place& place = roq::place();
  std::vector<std::int32_t> world(place.tasks);
  for (int t = 0; t < place.tasks; ++t) world[t] = t;
  const std::int32_t self[] = {place.task};
  // Calls `new_group_row` directly because `_make_group` would answer an empty list with row 0
  // without creating it. The order of the three calls must match `EMPTY_GROUP`, `WORLD_GROUP` and
  // `SELF_GROUP`.
  new_group_row({}, 1);
  new_group_row(world, 1);
  new_group_row(self, 1);
}

void release_group(int g) {
  group_rec& r = group(g);
  std::free(r.task_of);
  std::free(r.node_order);
  r.task_of = r.rank_of = r.node_order = r.node_pos = r.node_keys = r.node_starts = nullptr;
}

namespace {
// The comma expression stores the function during static initialisation; the constant exists only
// to make that happen.
const bool group_release_registered =
    (release_contents[int(handle_kind_t::group)] = release_group, true);
}

// Identical means the same tasks in the same order, even under two handles. {0, 1, 2} against {2,
// 0, 1} is similar; against {0, 1, 3} it is unequal.
Comparison _mpi_group_compare(int g1, int g2) {
  if (g1 == g2) return Comparison::ident;
  const group_rec& a = group(g1);
  const group_rec& b = group(g2);
  if (a.size != b.size) return Comparison::unequal;
  if (std::equal(a.task_of, a.task_of + a.size, b.task_of)) return Comparison::ident;
  // One direction is enough: the sizes are equal and no task appears twice in a group, so if all
  // of a's tasks are in b, the sets match.
  for (int r = 0; r < a.size; ++r)
    if (!member(b, a.task_of[r])) return Comparison::unequal;
  return Comparison::similar;
}

namespace {

int size_of(int g) { return group(g).size; }
std::span<const std::int32_t> tasks_of(int g) { return {group(g).task_of, size_t(size_of(g))}; }

// The tasks of g1, in g1's order, that are (or are not) members of g2.
void select(int g1, int g2, bool in_g2, int* g) {
  std::vector<std::int32_t> list;
  for (std::int32_t t : tasks_of(g1))
    if (member(group(g2), t) == in_g2) list.push_back(t);
  _make_group(list, g, 1);
}

}  // namespace

// Keeps g1's order and appends what only g2 has: {3, 1} with {1, 4} gives {3, 1, 4}. Testing
// against g1 alone suffices, since g2 holds no task twice.
void _mpi_group_union(int g1, int g2, int* g) {
  std::vector<std::int32_t> list(tasks_of(g1).begin(), tasks_of(g1).end());
  for (std::int32_t t : tasks_of(g2))
    if (!member(group(g1), t)) list.push_back(t);
  _make_group(list, g, 1);
}

// The position in `ranks` becomes the new rank, so the caller's order decides the new group's
// order.
void _mpi_group_incl(int g, std::span<const int> ranks, int* ng) {
  std::vector<std::int32_t> list;
  list.reserve(ranks.size());
  for (int r : ranks) list.push_back(group(g).task_of[r]);
  _make_group(list, ng, 1);
}

// Marks first and then walks the old ranks upwards, so the survivors keep their relative order
// however `ranks` is sorted.
void _mpi_group_excl(int g, std::span<const int> ranks, int* ng) {
  std::vector<bool> excluded(size_of(g));
  for (int r : ranks) excluded[r] = true;
  std::vector<std::int32_t> list;
  for (int r = 0; r < size_of(g); ++r)
    if (!excluded[r]) list.push_back(group(g).task_of[r]);
  _make_group(list, ng, 1);
}

namespace {

int check_group(int g) { return valid_group(g) ? 0 : report(Err::bad_group, g); }

// Accepts up to `size` distinct ranks. The range test must come before `seen[r]`, which it keeps
// within bounds. A null list is refused even when n is 0.
int check_ranks(int g, int n, const int* ranks) {
  const int size = size_of(g);
  if (n < 0 || n > size) return report(Err::bad_rank_count, n);
  if (ranks == nullptr) return report(Err::missing_rank_list, 0);
  std::vector<bool> seen(size);
  for (int i = 0; i < n; ++i) {
    const int r = ranks[i];
    if (r < 0 || r >= size) return report(Err::rank_out_of_range, r);
    if (seen[r]) return report(Err::duplicate_rank, r);
    seen[r] = true;
  }
  return 0;
}

// Expands the triples into one rank list, in the order given, and puts it through the same checks
// as an explicit list; a rank named by two ranges is therefore refused.
int pack_ranks(int g, int n, const int (*ranges)[3], std::vector<int>& packed) {
  const std::int64_t size = size_of(g);
  for (int i = 0; i < n; ++i) {
    const std::int64_t first = ranges[i][0], last = ranges[i][1], stride = ranges[i][2];
    if (stride == 0) return report(Err::zero_range_stride, 0);
    if (first < 0 || first >= size) return report(Err::rank_out_of_range, first);
    if (stride < 0 ? last > first : last < first) return report(Err::range_wrong_direction, stride);
    const Range range{first, stride, (last - first) / stride};
    const std::int64_t reached = range.last_reached();
    // Tests the rank actually reached, not `last`: in a group of 7, the range 0 to 7 by 3 stops at
    // 6 and passes.
    if (reached < 0 || reached >= size) return report(Err::rank_out_of_range, last);
    for (std::int64_t k = 0; k <= range.steps; ++k) {
      // More than `size` ranks must include a repeat, so packing stops here and the list cannot
      // outgrow the group.
      if (std::int64_t(packed.size()) == size) return report(Err::bad_rank_count, size + 1);
      packed.push_back(int(first + k * stride));
    }
  }
  // The packed list is never absent, even when it is empty.
  static const int no_ranks[1] = {};
  // `data()` of an empty vector may be null, which `check_ranks` would refuse; the static array
  // stands in for it.
  return check_ranks(g, int(packed.size()), packed.empty() ? no_ranks : packed.data());
}

}  // namespace

int group_size(int g, int* size) {
  if (int e = check_group(g)) return e;
  if (int e = refuse_null(size, Arg::size)) return e;
  *size = size_of(g);
  return 0;
}

int group_rank(int g, int* rank) {
  if (int e = check_group(g)) return e;
  if (int e = refuse_null(rank, Arg::rank)) return e;
  *rank = group(g).my_rank;
  return 0;
}

int group_translate_ranks(int g1, int n, const int* ranks1, int g2, int* ranks2) {
  if (int e = check_group(g1)) return e;
  if (int e = check_group(g2)) return e;
  // There is no upper limit on n, unlike in `check_ranks`: ranks may repeat here.
  if (n < 0) return report(Err::bad_rank_count, n);
  if (n > 0) {
    if (int e = refuse_null(ranks1, Arg::ranks1)) return e;
    if (int e = refuse_null(ranks2, Arg::ranks2)) return e;
  }
  for (int i = 0; i < n; ++i) {
    const int r = ranks1[i];
    if (r == PROC_NULL_RANK) {
      ranks2[i] = PROC_NULL_RANK;
      continue;
    }
    // Ranks are checked as they are translated, so entries before a bad one have already been
    // written to `ranks2`.
    if (r < 0 || r >= size_of(g1)) return report(Err::rank_out_of_range, r);
    const int task = group(g1).task_of[r];
    // A task that is not in g2 comes out as `UNDEFINED_RANK`.
    ranks2[i] = group(g2).rank_of[task];
  }
  return 0;
}

int group_compare(int g1, int g2, int* result) {
  if (int e = check_group(g1)) return e;
  if (int e = check_group(g2)) return e;
  if (int e = refuse_null(result, Arg::result)) return e;
  *result = int(_mpi_group_compare(g1, g2));
  return 0;
}

int group_union(int g1, int g2, int* g) {
  if (int e = check_group(g1)) return e;
  if (int e = check_group(g2)) return e;
  // Checked before a row is allocated, so a refused call leaves no unreachable group behind.
  if (int e = refuse_null(g, Arg::newgroup)) return e;
  _mpi_group_union(g1, g2, g);
  return 0;
}

int group_intersection(int g1, int g2, int* g) {
  if (int e = check_group(g1)) return e;
  if (int e = check_group(g2)) return e;
  if (int e = refuse_null(g, Arg::newgroup)) return e;
  select(g1, g2, true, g);
  return 0;
}

int group_difference(int g1, int g2, int* g) {
  if (int e = check_group(g1)) return e;
  if (int e = check_group(g2)) return e;
  if (int e = refuse_null(g, Arg::newgroup)) return e;
  select(g1, g2, false, g);
  return 0;
}

int group_incl(int g, int n, const int* ranks, int* ng) {
  if (int e = check_group(g)) return e;
  if (int e = check_ranks(g, n, ranks)) return e;
  if (int e = refuse_null(ng, Arg::newgroup)) return e;
  _mpi_group_incl(g, {ranks, size_t(n)}, ng);
  return 0;
}

int group_excl(int g, int n, const int* ranks, int* ng) {
  if (int e = check_group(g)) return e;
  if (int e = check_ranks(g, n, ranks)) return e;
  if (int e = refuse_null(ng, Arg::newgroup)) return e;
  _mpi_group_excl(g, {ranks, size_t(n)}, ng);
  return 0;
}

int group_range_incl(int g, int n, const int (*ranges)[3], int* ng) {
  if (int e = check_group(g)) return e;
  if (n < 0) return report(Err::negative_range_count, n);
  if (n > 0) {
    if (int e = refuse_null(ranges, Arg::ranges)) return e;
  }
  // With n 0, `ranges` may be null; the packed list stays empty and the result is the empty group.
  std::vector<int> packed;
  if (int e = pack_ranks(g, n, ranges, packed)) return e;
  if (int e = refuse_null(ng, Arg::newgroup)) return e;
  _mpi_group_incl(g, packed, ng);
  return 0;
}

int group_range_excl(int g, int n, const int (*ranges)[3], int* ng) {
  if (int e = check_group(g)) return e;
  if (n < 0) return report(Err::negative_range_count, n);
  if (n > 0) {
    if (int e = refuse_null(ranges, Arg::ranges)) return e;
  }
  // With n 0 nothing is excluded, and the result is a new group with all of g's tasks in the same
  // order.
  std::vector<int> packed;
  if (int e = pack_ranks(g, n, ranges, packed)) return e;
  if (int e = refuse_null(ng, Arg::newgroup)) return e;
  _mpi_group_excl(g, packed, ng);
  return 0;
}

int group_free(int* g) {
  if (int e = refuse_null(g, Arg::group)) return e;
  if (int e = check_group(*g)) return e;
  _release(handle_kind_t::group, g);
  return 0;
}

}  // namespace mpi
