/*
 * Keeps tables of communicators, datatypes, operators and requests, and installs functions into
 * ports.records that look handles up in them. A test creates a Records, describes a communicator
 * with intra or inter, adds types and operators, and then runs tasks whose lookups depend on the
 * calling task's id. The tables live in one State that exists as long as the Records object.
 */
#include "tests/mpi/coll/fake_records.h"

#include <memory>
#include <mutex>

#include "mpi/core/memory.h"
#include "tests/mpi/coll/fake_job.h"

namespace fake {

using namespace mpi::coll;

namespace {

// The views hold raw pointers into group and lists, so those must not be changed without
// rebuilding the views.
struct Comm {
  std::vector<CommView> views;  // by task
  std::vector<std::uint32_t> seq;
  std::vector<std::vector<int>> lists;  // storage for task lists
  Group group;
};

struct Type {
  Layout layout;
  TypeStatus status;
  int basic;
};

// The mutex covers types, ops and requests. Communicators are looked up without it, so intra and
// inter must not run while tasks are using the tables.
struct State {
  std::mutex mutex;
  std::map<int, Comm> comms;
  std::map<int, Type> types;
  std::map<int, op_rec_view> ops;
  std::vector<std::unique_ptr<ccl_sched_t>> requests;
};
State* state = nullptr;
// Kept per thread, so each task finds its own latest request even when several create them at
// once.
thread_local ccl_sched_t* last = nullptr;

bool comm_view(int handle, CommView* v) {
  auto it = state->comms.find(handle);
  if (it == state->comms.end()) return false;
  *v = it->second.views.at(Job::task());
  // The view is a copy, but the counter pointer leads back to the table, so a task's count carries
  // over from one lookup to the next.
  v->coll_seq = &it->second.seq[Job::task()];
  return true;
}

TypeStatus type_status(int h) {
  std::lock_guard<std::mutex> g(state->mutex);
  auto it = state->types.find(h);
  return it == state->types.end() ? TypeStatus::invalid : it->second.status;
}

// An unknown handle throws here, unlike in type_status, which reports it as invalid. The slot
// points at the layout in the map, whose entries stay in place as others are added.
void type_slot(int h, TypeSlot* s) {
  std::lock_guard<std::mutex> g(state->mutex);
  *s = slot(state->types.at(h).layout, h);
}

int basic_type(int h) {
  std::lock_guard<std::mutex> g(state->mutex);
  auto it = state->types.find(h);
  if (it == state->types.end()) return -1;
  if (h < predefined_types) return h;
  return it->second.basic;
}

bool op_view(int h, op_rec_view* v) {
  std::lock_guard<std::mutex> g(state->mutex);
  auto it = state->ops.find(h);
  if (it == state->ops.end()) return false;
  *v = it->second;
  return true;
}

int make_request(int, int tag, ccl_sched_t** s) {
  std::lock_guard<std::mutex> g(state->mutex);
  // Held by pointer so that a schedule keeps its address when the vector grows. Requests stay
  // until Records is destroyed, and the handle is the count so far, starting at 1.
  state->requests.push_back(std::make_unique<ccl_sched_t>());
  last = state->requests.back().get();
  last->tag = tag;
  *s = last;
  return static_cast<int>(state->requests.size());
}

int node_order(int handle, CommView* v) { return comm_view(handle, v) ? 0 : 1; }

int make_op(UserFunctionPtr fn, int commute) {
  std::lock_guard<std::mutex> g(state->mutex);
  const int h = static_cast<int>(state->ops.size());
  state->ops[h] = {fn, static_cast<std::uint32_t>(commute), 1};
  return h;
}

void release_op(int* op) {
  std::lock_guard<std::mutex> g(state->mutex);
  state->ops.erase(*op);
  *op = -1;
}

// Borrows the group's vectors, so it must be given the copy stored in the table, not the caller's
// object.
CommView view_of(const Group& g, int rank) {
  CommView v{};
  v.handle = comm_handle;
  v.user_held = true;
  v.context_id = 9;
  v.size = g.n;
  v.log2size = mpi::_log2(g.n);
  v.rank = rank;
  v.task_of = g.task_of.data();
  v.rank_of = g.rank_of.data();
  v.max_tpn = g.max_tpn;
  v.nnodes = g.nnodes;
  v.uniform = g.uniform;
  v.node_order = g.node_order.data();
  v.node_pos = g.node_pos.data();
  v.radix[0] = v.radix[1] = 1;
  return v;
}

}  // namespace

Records::Records() {
  state = new State;
  const auto add = [](int h, std::int64_t bytes) {
    state->types[h] = {contiguous(bytes), TypeStatus::committed, h};
  };
  add(0, 0);  // the bound markers exist as rows
  add(1, 0);
  add(byte_type, 1);
  add(int_type, 4);
  add(double_type, 8);
  for (int op = 0; op < predefined_ops; ++op) {
    state->ops[op] = {dispatcher_of(static_cast<Op>(op)), commutes(static_cast<Op>(op)), 1};
  }
  ports.records = {comm_view,    [](int) {}, [](int) {}, node_order,      type_status,
                   type_slot,    basic_type, op_view,    [](int, int) {}, [](int, int) {},
                   make_request, [](int) {}, make_op,    release_op,      true};
}

Records::~Records() {
  delete state;
  state = nullptr;
}

void Records::intra(const Group& g) {
  Comm& c = state->comms[comm_handle];
  c.group = g;
  c.views.clear();
  // Views are stored by task but carry a rank: in a reversed group of 4, task 0 gets a view with
  // rank 3.
  for (int t = 0; t < g.n; ++t) c.views.push_back(view_of(c.group, c.group.rank_of[t]));
  c.seq.assign(g.n, 3);
}

// Tasks 0 to a-1 form one side and the next b the other. With a = 2 and b = 3, task 3 has rank 1
// of 3, task_of {2, 3, 4} and remote tasks {0, 1}.
void Records::inter(int a, int b) {
  Comm& c = state->comms[comm_handle];
  // All three lists are sized before the views take pointers to their data. The last, used as
  // rank_of, holds -1 throughout.
  c.lists = {std::vector<int>(a), std::vector<int>(b), std::vector<int>(a + b, -1)};
  for (int i = 0; i < a; ++i) c.lists[0][i] = i;
  for (int i = 0; i < b; ++i) c.lists[1][i] = a + i;
  c.views.assign(a + b, CommView{});
  for (int t = 0; t < a + b; ++t) {
    const bool first = t < a;
    CommView& v = c.views[t];
    v.handle = comm_handle;
    v.user_held = true;
    v.context_id = 11;
    v.size = first ? a : b;
    v.log2size = mpi::_log2(v.size);
    v.rank = first ? t : t - a;
    v.task_of = c.lists[first ? 0 : 1].data();
    v.rank_of = c.lists[2].data();
    v.inter = true;
    v.remote_size = first ? b : a;
    v.remote_task_of = c.lists[first ? 1 : 0].data();
    v.max_tpn = 1;
    // One task per node on either side, which makes the layout uniform.
    v.nnodes = v.size;
    v.uniform = 1;
  }
  c.seq.assign(a + b, 3);
}

int Records::type(const Layout& l, bool committed, int basic) {
  std::lock_guard<std::mutex> g(state->mutex);
  // Types are not removed, so the growing table size gives a new handle every time.
  const int h = first_derived + static_cast<int>(state->types.size());
  state->types[h] = {l, committed ? TypeStatus::committed : TypeStatus::uncommitted, basic};
  return h;
}

int Records::op(UserFunction fn, bool commute) {
  std::lock_guard<std::mutex> g(state->mutex);
  const int h = static_cast<int>(state->ops.size()) + predefined_ops;
  state->ops[h] = {fn, commute, 1};
  return h;
}

// Valid only on the thread that made the request, and only after it has made one.
ccl_sched_t& Records::last_request() { return *last; }

}  // namespace fake
