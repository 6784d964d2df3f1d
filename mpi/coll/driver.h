// The skeleton every collective driver runs, blocking and nonblocking: the tag, the descriptor,
// the argument checks, the intercommunicator form, the choice of algorithm, the cross-task check
// and the algorithm, with the global lock released around the communication. A family supplies
// only what differs (its arguments, checks, choice and algorithms).
//
// Entered holding the global lock (as every API entry and internal caller holds it); returns
// holding it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "mpi/coll/call.h"
#include "mpi/coll/exchange.h"
#include "mpi/coll/schedule.h"

namespace mpi::coll {

inline constexpr int systag = -2;

// The next tag word of a communicator: sequence words are multiples of 3 from 1 - systag, so tag
// words are 4, 7, 10, ...; before a tag word (or the two after it, which file I/O uses) would pass
// 2^31 - 1 the sequence restarts, so collective tags stay negative and never wrap to -1.
std::int32_t next_tag(std::uint32_t* coll_seq);
// The sequence word after which the next call gets the tag word `tag`: a nested collective on a
// node-leader communicator runs with the tag of the call that contains it.
std::uint32_t seq_before(std::int32_t tag);

// The descriptor fields every driver fills from the communicator.
void fill_common(ccl_call_t& d, const CommView& v, PeerArrays& peers);
// A slot from a datatype handle; an invalid one leaves handle CCL_NONE and zero fields.
TypeSlot slot_of(int datatype);
// The same for a reduction's datatype: a Fortran-90 type is replaced by its basic type.
TypeSlot reduction_slot_of(int datatype);

// The common datatype test of the argument checks: 0, or the code already reported on comm.
int check_type(int comm, int datatype);
// The operator test (139, reported on communicator 0) and, for a predefined operator, the kernel
// test (168).
int check_op(int comm, int op, int datatype, ccl_check_t& check);
// Reports a failed test with relock 1 and returns its code.
int refuse(int comm, Err e, std::int64_t value = no_value);

// An array or request that a call reads or fills, by name.
struct Needed {
  const void* address;
  Arg argument;
};
// Refuses the first null among `needed` (Err::null_address) from the normal develop level up:
// 0, or the code reported on comm. A null is refused at once at every level, before anything
// reads it: it cannot be carried to the cross-task check, whose record is made from the arrays.
int refuse_nulls(int comm, std::initializer_list<Needed> needed);

// Renumbers a call onto node-ordered positions (rank, root and the rank-to-task list).
int renumber(ccl_call_t& d, CommView& v, bool rooted);

// Runs the cross-task check in rank order, whatever numbering the algorithm uses, so that a
// renumbered task and an unrenumbered one never pair wrongly.
int compare_in_rank_order(ccl_call_t& d, const CommView& v, std::uint32_t err, ccl_sched_t* s);

// The completion of a nonblocking collective as the request layer's test sees it: at develop
// level 3 a schedule that ended on an error reports the own code, or 185 for another task's.
int collective_result(ccl_sched_t& s);

// How a completion test waits for its schedule: not at all, polling the transport itself, or
// sleeping while the transport's interrupt threads run the schedule.
enum class Waiting { no, polling, interrupts };

// The completion test of a collective request, called holding the global lock: pokes the
// transport once when the schedule is not done, then waits as asked; *flag tells whether it is
// done, and a done one gives its result as `collective_result` does. A library finalized during
// the wait gives 151, reported.
int _ccl_test(ccl_sched_t& s, int* flag, Waiting waiting);

// Starts a built schedule with the global lock released.
int start_unlocked(ccl_sched_t& s);

// The steps of one driver call, for the families' drivers to run in order.
class Call {
 public:
  // A nonblocking builder passes the schedule it fills; a blocking driver has none.
  Call(int comm, ccl_call_t& d, const ccl_sched_t* schedule = nullptr);
  Call(const Call&) = delete;
  ~Call();
  ccl_call_t& d;
  CommView v;
  std::optional<PeerArrays> peers;
  int level;
  bool nonblocking;
  // Folds an argument error into the error word (level 3) or says to return it (below). A
  // blocking call on an intercommunicator runs no consistency check, so it returns the error at
  // every level; a nonblocking one reports it and then refuses the intercommunicator.
  bool keep_going(int rc, std::uint32_t& err) const;
  // Runs the family's argument check at develop level 1 and above (with a cleared record at 3):
  // returns the code the driver must return now, or 0 to go on.
  template <class Check>
  int checks(std::uint32_t& err, Check&& check) {
    if (level < 1) return 0;
    if (level >= 3) d.check = {};
    const int rc = check();
    return keep_going(rc, err) ? 0 : rc;
  }
  bool own_error(std::uint32_t err) const { return (err & own_error_mask) != 0; }
  // Nonblocking collectives do not run on intercommunicators: refused holding the lock.
  int refuse_inter() { return refuse(v.handle, Err::intercomm_not_allowed, v.handle); }
  // The blocking stretch: the lock released around check and algorithm, retaken after.
  template <class Run>
  int blocking(std::uint32_t err, Run&& run) {
    ports.core.unlock();
    int rc = level >= 3 ? compare_in_rank_order(d, v, err, nullptr) : 0;
    if (rc == 0) rc = run();
    if (int fin = ports.core.relock()) return fin;
    return rc;
  }
  template <class Run>
  int intercomm(Run&& run) {
    ports.core.unlock();
    const int rc = run();
    if (int fin = ports.core.relock()) return fin;
    return rc;
  }
  // The building stretch: the lock released while the check steps and, when the call has no
  // argument error of its own, the algorithm's steps are appended.
  template <class Build>
  int building(std::uint32_t err, ccl_sched_t& s, Build&& build) {
    ports.core.unlock();
    int rc = level >= 3 ? compare_in_rank_order(d, v, err, &s) : 0;
    if (rc == 0 && (err & own_error_mask) == 0) rc = build();
    if (int fin = ports.core.relock()) return fin;
    return rc;
  }
  bool held_ = false;
};

// Records the call's arguments in a schedule header: the request of a nonblocking call, or the
// shadow request of a blocking one at develop level 2 and above. The header keeps references on
// its datatypes and operator.
void record(ccl_sched_t& s, const ccl_call_t& d, int stype, int rtype, int count, int recvcount);

// The number of each collective API routine, copied into the requests it makes.
enum class Routine : int {
  allgather = 0,
  allgatherv = 1,
  allreduce = 2,
  alltoall = 3,
  alltoallv = 4,
  barrier = 5,
  bcast = 6,
  gather = 8,
  gatherv = 9,
  reduce = 11,
  reduce_scatter = 12,
  scan = 14,
  scatter = 15,
  scatterv = 16,
  alltoallw = 21,
  exscan = 22,
  ibarrier = 37,
  ibcast = 38,
  igather = 39,
  igatherv = 40,
  iscatter = 41,
  iscatterv = 42,
  iallgather = 43,
  iallgatherv = 44,
  ialltoall = 45,
  ialltoallv = 46,
  ireduce = 47,
  iallreduce = 48,
  ireduce_scatter = 49,
  iscan = 50,
};

// The opening of an API routine: the frame, the communicator test (136) and the routine number.
// Returns the code to end with, or 0 with the view filled; the frame is left by `~Opened`.
class Opened {
 public:
  Opened(const char* name, Routine r, int comm);
  Opened(const Opened&) = delete;
  ~Opened() { ports.frame.leave(); }
  int rc = 0;
  CommView v{};
  int tag() const { return -static_cast<int>(*v.coll_seq + 1); }
};

// Internal references on the datatype and operator arguments for the length of a call.
class Held {
 public:
  Held(std::initializer_list<int> types, int op);
  Held(const Held&) = delete;
  ~Held();

 private:
  int types_[2] = {-1, -1};
  int op_ = -1;
};

// A blocking collective routine: `drive(shadow)` runs its driver, `shadow` being the debug
// request's schedule header at develop level 2 and above, else null.
template <class Drive>
int blocking_entry(const char* name, Routine r, int comm, std::initializer_list<int> types, int op,
                   Drive&& drive) {
  Opened call(name, r, comm);
  if (call.rc != 0) return call.rc;
  Held held(types, op);
  ccl_sched_t* shadow = nullptr;
  int request = -1;
  if (ports.core.develop_level() >= 2) {
    request = ports.records.make_request(comm, call.tag(), &shadow);
  }
  const int rc = drive(shadow);
  if (request >= 0) ports.records.drop_request(request);
  return rc;
}

// A nonblocking collective routine: its request is made first (and written even when the call
// then fails), `build(schedule, descriptor)` appends the steps, and the schedule starts.
template <class Build>
int nonblocking_entry(const char* name, Routine r, int comm, int* request, Build&& build) {
  Opened call(name, r, comm);
  if (call.rc != 0) return call.rc;
  if (int rc = refuse_nulls(comm, {{request, Arg::request}})) return rc;
  ccl_sched_t* s = nullptr;
  *request = ports.records.make_request(comm, call.tag(), &s);
  s->request = *request;
  if (!ports.records.multithreaded) return refuse(comm, Err::collective_needs_threads);
  ccl_call_t d;
  int rc = build(*s, d);
  s->current = 0;
  if (rc == 0) rc = start_unlocked(*s);
  return rc;
}

}  // namespace mpi::coll
