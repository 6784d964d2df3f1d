// Intercommunicators: made from two intracommunicators whose leaders talk over a peer, merged into
// one intracommunicator, and the intercommunicator forms of create and split. The two sides trade
// their lists through their leaders; each task learns the other side's from its own leader over a
// temporary intracommunicator of its side.
#include <algorithm>
#include <vector>

#include "mpi/comm/comm.h"
#include "mpi/comm/context_id.h"
#include "mpi/comm/services.h"
#include "platform/roq/job.h"

namespace mpi {

namespace {

// Builds communicators that span two groups, or join them into one. In each operation one leader
// per side trades data with the other leader, the result is broadcast within the side, and each
// task then builds its groups locally and calls _make_comm. intercomm_create broadcasts over the
// caller's local communicator, while merge, create and split start from an intercommunicator and
// use the short-lived one from side_comm. These are collective calls: the tasks must go through
// the exchanges and agreements in the same order, which is why some build a communicator only to
// discard it.
constexpr int _tag_ub = (1 << 30) - 1;
constexpr int develop_checks_overlap = 2;  // levels above this check that the sides are disjoint

// A group list as the leaders trade it: the count, then the task ids. Both sides size it alike.
std::vector<std::int32_t> group_list() {
  // The length depends on the job and not on the group, so the leaders' messages match even when
  // their groups differ in size. A group of tasks 4 and 7 is sent as 2, 4, 7 and then zeros.
  return std::vector<std::int32_t>(1 + std::max(max_group_tasks, roq::place().tasks), 0);
}

void write_list(std::vector<std::int32_t>& list, const group_rec& g) {
  list[0] = g.size;
  std::copy_n(g.task_of, g.size, list.begin() + 1);
}

// The span points into the vector, so the list must outlive it and must not be resized meanwhile.
std::span<const std::int32_t> listed_tasks(const std::vector<std::int32_t>& list) {
  return {list.data() + 1, std::size_t(list[0])};
}

// The temporary intracommunicator of this task's side of `inter`; the caller drops it. Its
// agreement runs over the intercommunicator, both sides.
int side_comm(int inter, int* tmp) {
  // Both sides must call this at the same point, since the parent of the agreement is `inter`;
  // only this side's group becomes the members.
  return _make_comm(0, inter, comm(inter).group, -1, -1, comm(inter).errhandler, 0, nullptr, tmp,
                    0);
}

int check_for_overlap(int c, int g1, int g2) {
  if (develop_level() <= develop_checks_overlap) return 0;
  const group_rec &a = group(g1), &b = group(g2);
  if (a.size == 0 || b.size == 0) return 0;
  // rank_of is indexed by task id, so one pass over the first group finds a shared task. The first
  // one found is reported.
  for (int r = 0; r < a.size; ++r)
    if (b.rank_of[a.task_of[r]] != UNDEFINED_RANK)
      return _do_error(c, int(Err::task_in_both_groups), a.task_of[r], 1);
  return 0;
}

// The application releases what it was about to receive.
void discard(int* newcomm) {
  if (*newcomm != NULL_COMM) _release(handle_kind_t::comm, newcomm);
}

}  // namespace

int intercomm_create(int local_comm, int local_leader, int peer_comm, int remote_leader, int tag,
                     int* newintercomm) {
  if (newintercomm != nullptr) *newintercomm = NULL_COMM;
  if (int e = check_comm(local_comm)) return e;
  if (is_inter(local_comm))
    return _do_error(local_comm, int(Err::intercomm_not_allowed), local_comm, 1);
  const group_rec& local = local_group(local_comm);
  if (local_leader < 0 || local_leader >= local.size)
    return _do_error(local_comm, int(Err::rank_out_of_range), local_leader, 1);
  const bool is_leader = local.my_rank == local_leader;
  // Only the leader's peer_comm and remote_leader are checked here. Other tasks may pass anything
  // for them, which is also why a bad tag is reported on local_comm for those tasks.
  if (is_leader) {
    if (int e = check_comm(peer_comm)) return e;
    if (is_inter(peer_comm))
      return _do_error(peer_comm, int(Err::intercomm_not_allowed), peer_comm, 1);
    const group_rec& peers = local_group(peer_comm);
    if (remote_leader < 0 || remote_leader >= peers.size)
      return _do_error(peer_comm, int(Err::rank_out_of_range), remote_leader, 1);
    if (peers.task_of[remote_leader] == roq::place().task)
      return _do_error(peer_comm, int(Err::remote_leader_is_self), peers.task_of[remote_leader], 1);
  }
  if (tag < 0 || tag > _tag_ub)
    return _do_error(is_leader ? peer_comm : local_comm, int(Err::bad_tag), tag, 1);
  if (int e = refuse_null(newintercomm, Arg::newintercomm, local_comm)) return e;

  CallRef hold_local(handle_kind_t::comm, local_comm);
  CallRef hold_peer(handle_kind_t::comm, is_leader ? peer_comm : -1);
  std::vector<std::int32_t> list = group_list();
  if (is_leader) {
    write_list(list, local);
    // The list is replaced in place: the leader sends its own group and is left with the other
    // side's, which the broadcast below then gives to its whole side.
    if (int e = sendrecv_replace_ints(list.data(), int(list.size()), remote_leader, tag, peer_comm))
      return e;
  }
  if (int e = bcast_ints(list.data(), int(list.size()), local_leader, local_comm)) return e;
  int rg;
  _make_group(listed_tasks(list), &rg, 0);
  if (int e = check_for_overlap(local_comm, comm(local_comm).group, rg)) {
    drop_made_group(rg);
    return e;
  }
  // The context agreement is skipped here because it has to cover both sides; the new communicator
  // holds context id -1 until _get_inter_context supplies one.
  int e = _make_comm(1, local_comm, comm(local_comm).group, rg, -1, comm(local_comm).errhandler, 0,
                     nullptr, newintercomm, 1);
  // _make_comm took its own reference to the remote group, so the one from _make_group is given up
  // whether the call succeeded or not.
  drop_made_group(rg);
  if (e) return e;
  int context;
  if (int e =
          _get_inter_context(local_comm, local_leader, peer_comm, remote_leader, tag, &context)) {
    // The context id is still -1 here, so releasing the communicator gives no id back.
    discard(newintercomm);
    return e;
  }
  comm(*newintercomm).context_id = context;
  return 0;
}

int intercomm_merge(int inter, int high, int* newintracomm) {
  if (newintracomm != nullptr) *newintracomm = NULL_COMM;
  if (int e = check_comm(inter)) return e;
  if (!is_inter(inter)) return _do_error(inter, int(Err::not_intercomm), inter, 1);
  if (int e = refuse_null(newintracomm, Arg::newintracomm, inter)) return e;
  CallRef hold(handle_kind_t::comm, inter);
  const std::int32_t h = high != 0 ? 1 : 0;
  std::int32_t decision[2] = {0, h};  // this side comes first; the leader's h
  if (local_group(inter).my_rank == 0) {
    const std::int32_t own_task = roq::place().task;
    const std::int32_t remote_task = group(comm(inter).remote_group).task_of[0];
    std::int32_t theirs;
    // The side whose h is 0 comes first; on equal h the side whose leader has the smaller task id.
    if (own_task >= remote_task) {
      // The side with the larger leader id sends first and the other receives first, so neither
      // exchange has both leaders waiting to receive.
      if (int e = send_ints(&h, 1, 0, _systag, inter)) return e;
      if (int e = recv_ints(&theirs, 1, 0, _systag, inter)) return e;
      decision[0] = theirs == 0 ? 1 : 0;
    } else {
      if (int e = recv_ints(&theirs, 1, 0, _systag, inter)) return e;
      // The leader with the smaller id decides for both. With leaders 3 and 8, task 3's side comes
      // first if its h is 0 or both are 1; with h 1 against 0 it comes second. Task 8 then takes
      // the opposite of the answer, so the two sides agree.
      decision[0] = h == 0 ? 1 : (theirs != 0 ? 1 : 0);
      if (int e = send_ints(&decision[0], 1, 0, _systag, inter)) return e;
    }
  }
  int tmp;
  if (int e = side_comm(inter, &tmp)) return e;
  const int e = bcast_ints(decision, 2, 0, tmp);
  drop_ref(handle_kind_t::comm, tmp);
  if (e) return e;
  // Each task compares its own flag with its leader's. Any nonzero high counts as 1, so 1 and 5
  // agree.
  if (h != decision[1]) return _do_error(inter, int(Err::high_differs), ERR_NO_VALUE, 1);

  const int local = comm(inter).group, remote = comm(inter).remote_group;
  int g;
  // Both sides must pass the groups in the same overall order, since the union's order sets the
  // ranks: the side that comes first passes its local group first, the other its remote group.
  if (decision[0])
    _mpi_group_union(local, remote, &g);
  else
    _mpi_group_union(remote, local, &g);
  const int made =
      _make_comm(0, inter, g, -1, -1, comm(inter).errhandler, 0, nullptr, newintracomm, 1);
  _release(handle_kind_t::group, &g);
  return made;
}

int intercomm_create_from_group(int inter, int g, int* newcomm) {
  *newcomm = NULL_COMM;
  // Only the leader's list is filled before the exchange; the others hold zeros until the
  // broadcast overwrites them.
  std::vector<std::int32_t> list = group_list();
  if (local_group(inter).my_rank == 0) {
    write_list(list, group(g));
    if (int e = sendrecv_replace_ints(list.data(), int(list.size()), 0, _systag, inter)) return e;
  }
  int tmp;
  if (int e = side_comm(inter, &tmp)) return e;
  const int e = bcast_ints(list.data(), int(list.size()), 0, tmp);
  drop_ref(handle_kind_t::comm, tmp);
  if (e) return e;
  const bool remote_empty = list[0] == 0;
  int rg = -1;
  if (!remote_empty) _make_group(listed_tasks(list), &rg, 0);
  if (rg != -1) {
    if (int e = check_for_overlap(inter, g, rg)) {
      drop_made_group(rg);
      return e;
    }
  }
  // This runs even when a group is empty, because the agreement is over `inter` and tasks outside
  // the new group take part too. With an empty remote side rg is -1 and the result is released
  // below.
  const int made = _make_comm(0, inter, g, rg, -1, comm(inter).errhandler, 0, nullptr, newcomm, 1);
  if (rg != -1) drop_made_group(rg);
  // A side with no tasks leaves the other with nothing to talk to.
  if (remote_empty || group(g).size == 0) discard(newcomm);
  return made;
}

int _mpi_intercomm_split(int inter, int color, int key, int* newcomm) {
  *newcomm = NULL_COMM;
  const int local_size = local_group(inter).size;
  const int remote_size = group(comm(inter).remote_group).size;
  int tmp;
  if (int e = side_comm(inter, &tmp)) return e;
  const std::int32_t mine[2] = {color, key};
  std::vector<std::int32_t> local_pairs(2 * std::size_t(local_size));
  // Both leaders size the exchange by the larger side, so the lengths match. With 3 local and 5
  // remote tasks each sends 10 integers; the smaller side's last 4 are zeros.
  std::vector<std::int32_t> remote_pairs(2 * std::size_t(std::max(local_size, remote_size)));
  int e = allgather_ints(mine, 2, local_pairs.data(), tmp);
  if (e == 0 && local_group(inter).my_rank == 0) {
    std::copy(local_pairs.begin(), local_pairs.end(), remote_pairs.begin());
    e = sendrecv_replace_ints(remote_pairs.data(), int(remote_pairs.size()), 0, _systag, inter);
  }
  // Only the pairs of real remote tasks are passed on, so the padding is never taken for a task
  // with color 0 and key 0.
  if (e == 0) e = bcast_ints(remote_pairs.data(), 2 * remote_size, 0, tmp);
  drop_ref(handle_kind_t::comm, tmp);
  if (e) return e;

  // A task with an undefined color keeps both groups empty and still calls _make_comm, since the
  // other tasks' agreement includes it; not being a member, it gets NULL_COMM.
  int lg = EMPTY_GROUP, rg = EMPTY_GROUP;
  if (color != UNDEFINED_COLOR) {
    _make_group(split_members(local_pairs, color, local_group(inter).task_of), &lg, 0);
    // Each side picks the other's members by the same color from the traded pairs, so both reach
    // matching groups without a further message.
    std::span<const std::int32_t> remote(remote_pairs.data(), 2 * std::size_t(remote_size));
    _make_group(split_members(remote, color, group(comm(inter).remote_group).task_of), &rg, 0);
  }
  e = _make_comm(0, inter, lg, rg, -1, comm(inter).errhandler, 0, nullptr, newcomm, 1);
  if (rg == EMPTY_GROUP) discard(newcomm);
  drop_made_group(lg);
  drop_made_group(rg);
  return e;
}

}  // namespace mpi
