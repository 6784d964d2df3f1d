// Nonblocking collective schedules: a list of steps attached to a request, run by `do_ccl` and
// moved on by the transport's completion callbacks. Every schedule of the process is serialized
// by `ccl_mutex`, which is never held together with the global lock: the entry point releases the
// global lock before it takes this mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "mpi/coll/call.h"

namespace mpi::coll {

enum class StepOp : std::uint16_t {
  done = 0,
  send = 1,
  send_suspend = 2,
  recv = 3,
  recv_suspend = 4,
  reduce = 5,
  copy = 6,
  pack_unpack = 7,
  free_type = 8,
  free_buf = 9,
  wait = 10,
  check = 11,
  or_errors = 12,
  end_if_error = 13,
};

struct ccl_sched_t;

// The low half of a schedule's error word: the task's own argument error, or a failed post's code.
inline constexpr std::uint32_t own_error_mask = 0xffff;

struct ccl_step_t {
  StepOp opcode = StepOp::done;
  std::uint16_t started = 0;
  Handle req = 0;
  ccl_sched_t* sched = nullptr;
  std::int64_t index = 0;
  std::int32_t peer_task = -1;
  void* buf_a = nullptr;
  void* buf_b = nullptr;
  void* pack_buf = nullptr;
  std::int64_t count = 0;  // elements, bytes of a copy, or the first step a wait covers
  std::int32_t unpack_count = 0;
  std::int64_t pack_size = 0;
  const Layout* type_a = nullptr;
  const Layout* type_b = nullptr;
};

struct ccl_sched_t {
  std::int32_t tag = 0;  // the negative message tag of every step
  std::int32_t context_id = 0;
  std::vector<ccl_step_t> steps;
  std::int32_t current = 0;  // while building: the first step no wait covers yet
  std::int32_t done = 0;
  std::int32_t request = -1;
  std::int32_t comm = -1;  // reported by the consistency check
  std::int32_t op = CCL_NONE;
  op_rec_view op_fn{};
  std::int32_t stype = CCL_NONE;  // the references the request drops on destruction
  // The datatype reduce steps pass to the operator: the basic type of a Fortran-90 one.
  std::int32_t reduce_type = CCL_NONE;
  std::int32_t rtype = CCL_NONE;
  void* sendbuf = nullptr;
  void* recvbuf = nullptr;
  std::int32_t count = 0;
  std::int32_t recvcount = 0;
  std::int32_t root = CCL_NONE;
  std::uint32_t error = 0;  // low half: own error (own_error_mask); high half: own mismatch
  std::uint32_t or_flags = 0;
  std::uint32_t partner_flags = 0;

  static constexpr std::size_t initial_capacity = 64;
  ccl_sched_t() { steps.reserve(initial_capacity); }
  std::int32_t nsteps() const { return static_cast<std::int32_t>(steps.size()); }
};

extern std::mutex ccl_mutex;
extern std::condition_variable ccl_cond;

// Appends a step. Sends and receives get the schedule, their index and the header's tag and
// context (the latter taken from the descriptor).
void append(ccl_sched_t& s, const ccl_call_t& c, ccl_step_t step);
// Appends a wait for every send and receive since the mark, and moves the mark past it.
void append_wait(ccl_sched_t& s);

// Runs the schedule from its current step. Entered holding ccl_mutex (the lock is handed over);
// releases it on every return. Returns 0 or the MPI code of a failed post, which also ends the
// schedule with that code in its error word.
int do_ccl(ccl_sched_t& s, std::unique_lock<std::mutex> held);

// Starts a built schedule: takes the mutex and runs it.
int start(ccl_sched_t& s);

// The transport's completion function for every post of a schedule.
void _ccl_callback(Handle* slot);

// One progress pass of the transport, made holding the global lock.
void poke();
// Whether the schedule is done, read under ccl_mutex; moves nothing.
bool test_done(ccl_sched_t& s);
// Blocks until the schedule is done while the transport's own threads run it. Entered holding the
// global lock, which it releases to sleep in ccl_cond; each 10 ms without a signal it retakes the
// lock, gives up on a finalized library and pokes the transport once. Returns holding the global
// lock: 0, or 151 (reported) when the library was finalized meanwhile.
int wait_done(ccl_sched_t& s);

// Cross-task consistency record check between this task's record and the neighbour's. Filled by
// the consistency-check unit; a schedule's check step calls it.
int _ccl_check_consist(int comm, const ccl_check_t* mine, const ccl_check_t* other);

}  // namespace mpi::coll
