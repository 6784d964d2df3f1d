// The node grouping of a rooted shared-memory collective: which task leads this node for the call,
// where the root sits on it, the node-leader communicator's group with the root standing in for
// its node's first task for the length of one call, and the nested call on that communicator.
// Guarded by the global lock; the change to the node-leader group is undone before the call
// returns, by `JuniorLeader`'s destructor.
#pragma once

#include <cstdint>

#include "mpi/coll/driver.h"
#include "mpi/coll/ports.h"
#include "mpi/core/comm_record.h"

namespace mpi::coll::shm {

// Makes `root_task` the member of group `j` for its node (keys: the world's node key of every
// task); `own_task` is the calling task. Returns the root's rank in j, or -1 when no member of j
// shares its node; *old_task is the member it displaced, -1 when none.
int tweak_group(group_rec& j, const std::int32_t* node_keys, int own_task, int root_task,
                int* old_task);
void restore_group(group_rec& j, int own_task, int pos, int old_task);

int _tweak_group(int comm, int root_task, int* old_task);
int _restore_group(int comm, int pos, int old_task);

// The root's task when it shares the calling task's node, else `leader`.
int _get_node_leader(int task, int leader);
// The root's index in the node slice, -1 when it is on another node.
int _get_root_position(int root_task, const std::int32_t* slice, int n);
// out[0] = how many of list[0 .. n) share `task`'s node, then those tasks in list order.
void _task_clustering(const std::int32_t* list, int n, int task, std::int32_t* out);

// The node-leader state a driver fills before a shared-memory algorithm.
struct NodeLeaderState {
  std::int32_t leader = -1;
  std::int32_t root_pos = -1;
  std::int32_t junior_root = -1;
  std::int32_t junior_rank = -1;
  const std::int32_t* junior_task_of = nullptr;
  std::int32_t displaced = -1;
};

// Makes the root its node's leader in the node-leader group of `comm` for one call.
class JuniorLeader {
 public:
  JuniorLeader(int comm, int root_task) : comm_(comm) {
    pos_ = _tweak_group(comm, root_task, &displaced_);
  }
  ~JuniorLeader() { _restore_group(comm_, pos_, displaced_); }
  JuniorLeader(const JuniorLeader&) = delete;
  JuniorLeader& operator=(const JuniorLeader&) = delete;
  int root() const { return pos_; }
  int displaced() const { return displaced_; }

 private:
  int comm_;
  int pos_ = -1;
  int displaced_ = -1;
};

// The inter-node step of a shared-memory collective whose tag word is `tag`: `call(shadow)` runs
// the matching collective on the node-leader communicator `junior`, entered holding the global
// lock, with the same tag word, and at develop level 2 and above with a debug request of its own,
// as an application's blocking call has. Its failure ends the job, `unit` naming the caller.
// Called with the global lock released; returns 0, or 151, with it released again.
template <class Call>
int on_node_leaders(int junior, std::int32_t tag, const char* unit, Call call) {
  if (int fin = ports.core.relock()) {
    ports.core.unlock();
    return fin;
  }
  comm_of(junior).coll_seq = seq_before(tag);
  ccl_sched_t* shadow = nullptr;
  const int request =
      ports.core.develop_level() >= 2 ? ports.records.make_request(junior, -tag, &shadow) : -1;
  const int rc = call(shadow);
  if (request >= 0) ports.records.drop_request(request);
  if (rc != 0) ports.core.fatal(int(Err::internal_failure), __LINE__, unit, rc);
  ports.core.unlock();
  return 0;
}

}  // namespace mpi::coll::shm
