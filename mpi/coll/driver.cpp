/*
 * Carries out the steps that surround a collective algorithm: handing out tags, filling the
 * descriptor, checking arguments, keeping references and waiting for completion. Opened enters the
 * frame and tests the communicator, Held references the argument handles, and Call draws the tag
 * and holds the communicator; their destructors undo this. Tags come from a counter kept per
 * communicator, so tasks must make their collective calls in the same order for the tags to agree.
 * Where the lock is released and retaken, a failed relock replaces whatever result the work gave.
 */
#include "mpi/coll/driver.h"

#include <algorithm>
#include <climits>

#include "mpi/coll/consistency_check.h"
#include "mpi/coll/short_sleep.h"
#include "mpi/core/handle_table.h"

namespace mpi::coll {

namespace {

constexpr std::uint32_t first_seq = 1 - systag;  // 3
// Each call uses up three words, so the two words after a tag never become the next call's tag.
constexpr std::uint32_t step = 3;
constexpr std::int64_t tag_margin = 2;  // file I/O uses the tag word and the two after it
constexpr int first_predefined_type = 2, last_predefined_type = 50;
constexpr int datatype_null = -1;

}  // namespace

// The stored word runs two ahead of the returned tag. A counter of 0 leads to 3, whose tag 1 is
// too low, so the sequence restarts at 6 and returns 4; the next call stores 9 and returns 7.
std::int32_t next_tag(std::uint32_t* coll_seq) {
  constexpr std::uint32_t restart = first_seq + step;  // tag word 4
  std::uint32_t next = std::max(*coll_seq + step, first_seq);
  // The 64-bit type keeps the margin added below from overflowing near INT_MAX.
  const std::int64_t tag = static_cast<std::int64_t>(next) - 2;
  if (tag < restart - 2 || tag + tag_margin > INT_MAX) next = restart;
  *coll_seq = next;
  return static_cast<std::int32_t>(next - 2);
}

// Steps the counter back by one call: tag 7 gives 6, from which next_tag moves to 9 and returns 7
// again.
std::uint32_t seq_before(std::int32_t tag) { return std::uint32_t(tag) + 2 - step; }

// The descriptor borrows pointers from v and peers, so both must outlive its use; Call keeps them
// as members for that reason.
void fill_common(ccl_call_t& d, const CommView& v, PeerArrays& peers) {
  d.context_id = v.context_id;
  d.comm = v.handle;
  d.task_of = v.task_of;
  d.rank_of = v.rank_of;
  d.size = v.size;
  d.log2size = v.log2size;
  d.rank = v.rank;
  d.remote_size = v.inter ? v.remote_size : 0;
  d.remote_task_of = v.inter ? v.remote_task_of : nullptr;
  d.reqs = peers.reqs();
  d.statuses = peers.statuses();
  d.expected = peers.expected();
  d.req_flags = peers.req_flags();
  d.max_tpn = v.max_tpn;
  d.nnodes = v.nnodes;
  d.uniform = v.uniform;
  d.node_order = v.node_order;
  d.node_pos = v.node_pos;
  d.shm_state = v.shm_state;
  std::copy(v.radix, v.radix + 3, d.radix);
  d.kind = Kind::other;
}

TypeSlot slot_of(int datatype) {
  TypeSlot t;
  if (ports.records.type_status(datatype) != TypeStatus::invalid) {
    ports.records.type_slot(datatype, &t);
  }
  return t;
}

TypeSlot reduction_slot_of(int datatype) {
  if (ports.records.type_status(datatype) == TypeStatus::invalid) return TypeSlot{};
  const int basic = ports.records.basic_type(datatype);
  // A negative basic type, or one equal to the handle, keeps the datatype itself.
  return slot_of(basic >= 0 && basic != datatype ? basic : datatype);
}

int refuse(int comm, Err e, std::int64_t value) {
  return ports.core.report(comm, code(e), value, 1);
}

int refuse_nulls(int comm, std::initializer_list<Needed> needed) {
  for (const Needed& n : needed) {
    if (n.address != nullptr) continue;
    // The first null settles the result: below develop level 1 the scan ends here with 0 and
    // nothing is reported.
    if (ports.core.develop_level() < 1) return 0;
    return refuse(comm, Err::null_address, int(n.argument));
  }
  return 0;
}

// The order of the tests decides the code. Predefined handles pass without a lookup, the null
// handle gets its own error, and handles 0 and 1 are refused as markers before the committed test
// is reached.
int check_type(int comm, int datatype) {
  if (datatype >= first_predefined_type && datatype <= last_predefined_type) return 0;
  if (datatype == datatype_null) return refuse(comm, Err::null_datatype);
  const TypeStatus s = ports.records.type_status(datatype);
  if (datatype < 0 || s == TypeStatus::invalid) return refuse(comm, Err::bad_datatype, datatype);
  if (datatype == 0 || datatype == 1) return refuse(comm, Err::marker_type, datatype);
  if (s != TypeStatus::committed) return refuse(comm, Err::uncommitted_type, datatype);
  return 0;
}

int check_op(int comm, int op, int datatype, ccl_check_t& check) {
  op_rec_view view;
  if (!ports.records.op(op, &view)) return refuse(world_comm, Err::bad_op, op);
  // Stored before the datatype is tested, so the check record carries the operator even when the
  // type is refused.
  check.op = op;
  if (int rc = check_type(comm, datatype)) return rc;
  // Predefined operators need a kernel for the datatype's basic type; other operators skip this
  // test.
  if (op < predefined_ops) {
    const int basic = ports.records.basic_type(datatype);
    if (basic < 0 || kernel_for(op, basic) == nullptr)
      return refuse(comm, Err::op_not_for_type, datatype);
  }
  return 0;
}

int renumber(ccl_call_t& d, CommView& v, bool rooted) {
  if (v.node_order == nullptr) {
    if (int rc = ports.records.node_order(v.handle, &v)) return rc;
    d.node_order = v.node_order;
    d.node_pos = v.node_pos;
  }
  // Before start-up has laid out the world there is no node order: rank order it is.
  if (v.node_order == nullptr || v.node_pos == nullptr) return 0;
  d.task_of = v.node_order;
  // The root is mapped in place, so this must run only once per call: if node_pos[5] is 2, root 5
  // becomes 2, and a second pass would map 2 again. A root out of range would index outside
  // node_pos and is left as given.
  if (rooted && d.root >= 0 && d.root < d.size) d.root = v.node_pos[d.root];
  d.rank = v.node_pos[v.rank];
  return 0;
}

int compare_in_rank_order(ccl_call_t& d, const CommView& v, std::uint32_t err, ccl_sched_t* s) {
  const std::int32_t* const task_of = d.task_of;
  const int rank = d.rank;
  d.task_of = v.task_of;
  d.rank = v.rank;
  const int rc = _ccl_compare(&d.check, d, err, s);
  // The algorithm's numbering is put back whatever the result, since the steps that follow read it
  // from the same descriptor.
  d.task_of = task_of;
  d.rank = rank;
  return rc;
}

int collective_result(ccl_sched_t& s) {
  if (ports.core.develop_level() >= 3 && (s.error != 0 || s.or_flags != 0)) {
    const int own = static_cast<int>(s.error & own_error_mask);
    // An error of this task's own takes precedence over one flagged elsewhere, and the chosen code
    // is written back to the schedule as well as reported.
    s.error = static_cast<std::uint32_t>(own != 0 ? own : code(Err::argument_error_elsewhere));
    return ports.core.report(s.comm, static_cast<int>(s.error), 0, 1);
  }
  return static_cast<int>(s.error);
}

int _ccl_test(ccl_sched_t& s, int* flag, Waiting waiting) {
  constexpr std::chrono::microseconds poll_pause{15};
  if (!test_done(s)) poke();
  switch (waiting) {
    case Waiting::no: break;
    case Waiting::polling:
      // Nobody else moves the schedule's messages: look, and between looks let other threads
      // into the library.
      while (!test_done(s)) {
        poke();
        // Testing again right after the poke spares a schedule that has just finished the unlock
        // and the pause.
        if (test_done(s)) break;
        ports.core.unlock();
        short_sleep(poll_pause);
        // On a failed relock the function returns at once and *flag is not written.
        if (int gone = ports.core.relock()) return gone;
      }
      break;
    case Waiting::interrupts:
      if (int gone = wait_done(s)) return gone;
      break;
  }
  *flag = test_done(s) ? 1 : 0;
  if (*flag == 0) return 0;
  return collective_result(s);
}

int start_unlocked(ccl_sched_t& s) {
  s.current = 0;
  ports.core.unlock();
  const int rc = start(s);
  if (int fin = ports.core.relock()) return fin;
  return rc;
}

Call::Call(int comm, ccl_call_t& desc, const ccl_sched_t* schedule)
    : d(desc), level(ports.core.develop_level()), nonblocking(schedule != nullptr) {
  ports.records.comm(comm, &v);
  // The tag is drawn before any argument check, so a call refused on one task still advances that
  // task's counter and later calls keep matching. The peer arrays must exist before fill_common
  // takes their addresses, and they are sized for the larger of the two groups.
  d.tag = next_tag(v.coll_seq);
  peers.emplace(std::max(v.size, v.inter ? v.remote_size : 0));
  fill_common(d, v, *peers);
  ports.records.hold_comm(comm);
  held_ = true;
}

Call::~Call() {
  if (held_) ports.records.release_comm(v.handle);
}

bool Call::keep_going(int rc, std::uint32_t& err) const {
  if (rc == 0) return true;
  if (level < 3 || (v.inter && !nonblocking)) return false;
  // The first error is the one kept; a later one leaves err as it is, and the call still goes on.
  if ((err & own_error_mask) == 0) err |= static_cast<std::uint32_t>(rc);
  return true;
}

Opened::Opened(const char* name, Routine r, int comm) {
  rc = ports.frame.enter(name);
  if (rc != 0) return;
  // A communicator the user no longer holds is refused even while its record exists.
  if (!ports.records.comm(comm, &v) || !v.user_held) {
    rc = refuse(world_comm, Err::bad_comm, comm);
    return;
  }
  ports.frame.routine_number(static_cast<int>(r));
  if (ports.frame.trace != nullptr) ports.frame.trace(v.context_id, tag());
}

Held::Held(std::initializer_list<int> types, int op) {
  int k = 0;
  for (int t : types) {
    // At most two types are held, and a skipped handle leaves -1 in its slot, which the destructor
    // passes over. Drops therefore match holds, and a type given twice is held and dropped twice.
    if (k < 2 && ports.records.type_status(t) != TypeStatus::invalid) {
      types_[k] = t;
      ports.records.hold(static_cast<int>(handle_kind_t::datatype), t);
    }
    ++k;
  }
  op_rec_view view;
  if (op >= 0 && ports.records.op(op, &view)) {
    op_ = op;
    ports.records.hold(static_cast<int>(handle_kind_t::op), op);
  }
}

Held::~Held() {
  for (int t : types_) {
    if (t >= 0) ports.records.drop(static_cast<int>(handle_kind_t::datatype), t);
  }
  if (op_ >= 0) ports.records.drop(static_cast<int>(handle_kind_t::op), op_);
}

namespace {

// The header is filled before the arguments are checked, so a handle may name no record at all:
// far past its table, or a row already freed. Such a handle is kept as absent, since holding it
// would write outside the table or bring a dead row back to be destroyed twice.
int live_type(int h) {
  // Negative handles pass through unchanged and without a lookup.
  return h >= 0 && ports.records.type_status(h) == TypeStatus::invalid ? CCL_NONE : h;
}
int live_op(int h) {
  op_rec_view view;
  return h >= 0 && !ports.records.op(h, &view) ? CCL_NONE : h;
}

}  // namespace

void record(ccl_sched_t& s, const ccl_call_t& d, int stype, int rtype, int count, int recvcount) {
  s.sendbuf = d.sendbuf;
  s.recvbuf = d.recvbuf;
  s.count = count;
  s.recvcount = recvcount;
  s.stype = live_type(stype);
  s.rtype = live_type(rtype);
  s.root = d.root;
  s.op = live_op(d.op);
  s.op_fn = d.op_fn;
  s.comm = d.comm;
  // The references are taken on the filtered handles in s, not on the arguments. A type used for
  // both sending and receiving gets two.
  if (s.stype >= 0) ports.records.hold(static_cast<int>(handle_kind_t::datatype), s.stype);
  if (s.rtype >= 0) ports.records.hold(static_cast<int>(handle_kind_t::datatype), s.rtype);
  if (s.op >= 0) ports.records.hold(static_cast<int>(handle_kind_t::op), s.op);
}

}  // namespace mpi::coll
