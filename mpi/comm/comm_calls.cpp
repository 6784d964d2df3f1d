/*
 * Answers queries about communicators and carries out duplicating, creating, splitting and freeing
 * them. The application's calls check their arguments first and return the error code at the first
 * failure. After that, the queries read the communicator's record and its groups, while the
 * constructing calls take a reference on the parent and pass to a worker. Intracommunicators end
 * up in _make_comm, which is collective over the parent, and intercommunicators go to their own
 * create and split workers.
 */
#include <algorithm>
#include <vector>

#include "mpi/comm/attributes.h"
#include "mpi/comm/comm.h"
#include "mpi/comm/services.h"

namespace mpi {

int check_comm(int c) {
  return valid_comm(c) ? 0 : _do_error(MPI_COMM_WORLD_HANDLE, int(Err::bad_comm), c, 1);
}

// Entry r of the pairs sits at words 2r and 2r + 1. With pairs (0,5), (1,0), (0,2), color 0 and
// tasks 10, 11, 12, ranks 0 and 2 are chosen and key order gives tasks 12, 10.
std::vector<std::int32_t> split_members(std::span<const std::int32_t> pairs, int color,
                                        const std::int32_t* task_of) {
  struct Member {
    std::int32_t task, key;
  };
  std::vector<Member> chosen;
  for (std::size_t r = 0; r < pairs.size() / 2; ++r)
    if (pairs[2 * r] == color) chosen.push_back({task_of[r], pairs[2 * r + 1]});
  // Members were pushed in rank order, so a stable sort is what keeps equal keys in that order, as
  // MPI requires.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
  std::vector<std::int32_t> tasks;
  tasks.reserve(chosen.size());
  for (const Member& m : chosen) tasks.push_back(m.task);
  return tasks;
}

// One allgather gives every rank all the pairs, so each works out its own new group without
// further messages.
int _mpi_comm_split(int c, int color, int key, int* newcomm) {
  *newcomm = NULL_COMM;
  const group_rec& g = local_group(c);
  const std::int32_t mine[2] = {color, key};
  std::vector<std::int32_t> pairs(2 * std::size_t(g.size));
  if (int e = allgather_ints(mine, 2, pairs.data(), c)) return e;
  // A rank with the undefined color keeps the empty group but must still reach _make_comm, because
  // the other ranks' construction counts on it taking part.
  int ng = EMPTY_GROUP;
  if (color != UNDEFINED_COLOR) _make_group(split_members(pairs, color, g.task_of), &ng, 0);
  const int e = _make_comm(0, c, ng, -1, -1, comm(c).errhandler, 0, nullptr, newcomm, 1);
  // Runs on failure as well as success, which is why the result is kept in e first.
  drop_made_group(ng);
  return e;
}

int _mpi_comm_dup(int c, int* newcomm, int user) {
  const comm_rec& parent = comm(c);
  // Both groups go in as they are, so this one path serves intra- and intercommunicators; topology
  // and error handler carry over too.
  if (int e = _make_comm(0, c, parent.group, parent.remote_group, parent.topo, parent.errhandler, 0,
                         nullptr, newcomm, user))
    return e;
  // The duplicate starts with no attributes and takes each copy through the store, so that copy
  // functions may change the parent's attributes or store under any keyval meanwhile.
  return copy_attributes(c, *newcomm, AttrKind::comm);
}

int comm_size(int c, int* size) {
  if (int e = check_comm(c)) return e;
  if (int e = refuse_null(size, Arg::size, c)) return e;
  *size = local_group(c).size;
  return 0;
}

int comm_rank(int c, int* rank) {
  if (int e = check_comm(c)) return e;
  if (int e = refuse_null(rank, Arg::rank, c)) return e;
  *rank = local_group(c).my_rank;
  return 0;
}

int comm_compare(int c1, int c2, int* result) {
  if (int e = check_comm(c1)) return e;
  if (int e = check_comm(c2)) return e;
  if (int e = refuse_null(result, Arg::result, c1)) return e;
  if (c1 == c2) {
    *result = int(Comparison::ident);
    return 0;
  }
  // An intra- and an intercommunicator are never alike, and past this test either both have a
  // remote group or neither has.
  if (is_inter(c1) != is_inter(c2)) {
    *result = int(Comparison::unequal);
    return 0;
  }
  // Distinct handles with identical groups are congruent, not identical. For intercommunicators
  // the worse of the two group results counts: local identical and remote similar gives similar.
  // The max relies on Comparison running from most to least alike.
  Comparison r = _mpi_group_compare(comm(c1).group, comm(c2).group);
  if (is_inter(c1))
    r = std::max(r, _mpi_group_compare(comm(c1).remote_group, comm(c2).remote_group));
  *result = int(r == Comparison::ident ? Comparison::congruent : r);
  return 0;
}

int comm_dup(int c, int* newcomm) {
  if (int e = check_comm(c)) return e;
  if (int e = refuse_null(newcomm, Arg::newcomm, c)) return e;
  // Keeps the parent's row in use while construction or a copy function runs without the lock,
  // even if another thread frees the handle.
  CallRef hold(handle_kind_t::comm, c);
  return _mpi_comm_dup(c, newcomm, 1);
}

int comm_create(int c, int g, int* newcomm) {
  if (int e = check_comm(c)) return e;
  if (!valid_group(g)) return _do_error(c, int(Err::bad_group), g, 1);
  const group_rec& local = local_group(c);
  // Looks up each member's task in the local group's rank table, for intercommunicators too; an
  // empty group passes.
  for (int r = 0; r < group(g).size; ++r)
    if (local.rank_of[group(g).task_of[r]] == UNDEFINED_RANK)
      return _do_error(c, int(Err::group_not_in_comm), g, 1);
  if (int e = refuse_null(newcomm, Arg::newcomm, c)) return e;
  CallRef hold_comm(handle_kind_t::comm, c);
  CallRef hold_group(handle_kind_t::group, g);
  if (is_inter(c)) return intercomm_create_from_group(c, g, newcomm);
  return _make_comm(0, c, g, -1, -1, comm(c).errhandler, 0, nullptr, newcomm, 1);
}

int comm_split(int c, int color, int key, int* newcomm) {
  // Set before any check, so a refused call also leaves a null handle behind.
  if (newcomm != nullptr) *newcomm = NULL_COMM;
  if (int e = check_comm(c)) return e;
  // The undefined color, -1, is allowed; -2 and below are refused.
  if (color < UNDEFINED_COLOR) return _do_error(c, int(Err::bad_color), color, 1);
  if (int e = refuse_null(newcomm, Arg::newcomm, c)) return e;
  CallRef hold(handle_kind_t::comm, c);
  if (is_inter(c)) return _mpi_intercomm_split(c, color, key, newcomm);
  return _mpi_comm_split(c, color, key, newcomm);
}

int comm_free(int* c) {
  if (int e = refuse_null(c, Arg::comm, 0)) return e;
  if (int e = check_comm(*c)) return e;
  if (predefined(handle_kind_t::comm, *c))
    return _do_error(*c, int(Err::predefined_comm_free), *c, 1);
  // Must come before the release, since delete functions receive the handle. If one fails, the
  // communicator stays, without the attributes already deleted.
  if (int e = delete_attributes(*c, AttrKind::comm)) return e;
  _release(handle_kind_t::comm, c);
  return 0;
}

int comm_test_inter(int c, int* flag) {
  if (int e = check_comm(c)) return e;
  if (int e = refuse_null(flag, Arg::flag, c)) return e;
  *flag = is_inter(c) ? 1 : 0;
  return 0;
}

int comm_remote_size(int c, int* size) {
  if (int e = check_comm(c)) return e;
  // Has to follow check_comm, because is_inter reads the row.
  if (!is_inter(c)) return _do_error(c, int(Err::not_intercomm), c, 1);
  if (int e = refuse_null(size, Arg::size, c)) return e;
  *size = group(comm(c).remote_group).size;
  return 0;
}

namespace {

// Hands the application the communicator's own group, not a copy: one more user reference.
int share_group(int g) {
  // The application gives this reference back with MPI_Group_free, so the group can outlast the
  // communicator.
  ++header(handle_kind_t::group, g).user;
  return g;
}

}  // namespace

int comm_group(int c, int* g) {
  if (int e = check_comm(c)) return e;
  if (int e = refuse_null(g, Arg::group, c)) return e;
  *g = share_group(comm(c).group);
  return 0;
}

int comm_remote_group(int c, int* g) {
  if (int e = check_comm(c)) return e;
  if (!is_inter(c)) return _do_error(c, int(Err::not_intercomm), c, 1);
  if (int e = refuse_null(g, Arg::group, c)) return e;
  *g = share_group(comm(c).remote_group);
  return 0;
}

}  // namespace mpi
