#include "mpi/coll/schedule.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace mpi::coll {

std::mutex ccl_mutex;
std::condition_variable ccl_cond;

void append(ccl_sched_t& s, const ccl_call_t& c, ccl_step_t step) {
  switch (step.opcode) {
    case StepOp::send:
    case StepOp::send_suspend:
    case StepOp::recv:
    case StepOp::recv_suspend:
      step.started = 0;
      step.sched = &s;
      step.index = s.nsteps();
      s.tag = -c.tag;
      s.context_id = c.context_id;
      break;
    default: break;
  }
  s.steps.push_back(step);
}

void append_wait(ccl_sched_t& s) {
  s.steps.push_back({.opcode = StepOp::wait, .count = s.current});
  s.current = s.nsteps();
}

namespace {

bool is_transfer(StepOp op) { return op == StepOp::send || op == StepOp::recv; }

int post(ccl_sched_t& s, ccl_step_t& step) {
  const Transport& t = ports.transport;
  const auto arg1 = reinterpret_cast<std::uint64_t>(&s);
  const auto arg2 = static_cast<std::uint64_t>(step.index);
  step.started = 1;
  if (step.opcode == StepOp::send || step.opcode == StepOp::send_suspend) {
    return t.send(step.buf_a, step.count, step.type_a, step.peer_task, s.tag, s.context_id,
                  &step.req, SendMode::standard, _ccl_callback, arg1, arg2);
  }
  return t.recv(step.buf_a, step.count, step.type_a, step.peer_task, s.tag, s.context_id, &step.req,
                nullptr, _ccl_callback, arg1, arg2);
}

// A step without a source only unpacks the staging buffer, one without a destination only
// fills it: the packed-byte staging of the tree algorithms uses the halves apart.
void pack_unpack(const ccl_step_t& step) {
  std::int64_t position = 0;
  if (step.buf_a != nullptr) {
    ports.layouts.pack(step.buf_a, step.count, step.type_a, step.pack_buf, step.pack_size,
                       &position);
  }
  position = 0;
  if (step.buf_b != nullptr) {
    ports.layouts.unpack(step.pack_buf, step.pack_size, &position, step.buf_b, step.unpack_count,
                         step.type_b);
  }
}

void finish(ccl_sched_t& s, std::unique_lock<std::mutex> held) {
  std::vector<ccl_step_t>().swap(s.steps);
  s.done = 1;
  held.unlock();
  ccl_cond.notify_all();
}

// A failed post ends the schedule with its code in the error word, so that the request completes
// with it, also when the post was made by a callback and nobody is there to return the code to.
// The steps after it are skipped but for the releases of the schedule's buffers and layouts. The
// transfers posted before it still write into the step array when they complete: the failed step
// becomes a wait for them, and until the code is recorded it holds the schedule as a suspended
// step, which a completion arriving meanwhile stops at. The error is mapped without the mutex:
// that runs the application's handler under the global lock, and a handler may start a schedule.
int end_after_failed_post(ccl_sched_t& s, int rc, std::unique_lock<std::mutex> held) {
  s.steps[s.current].opcode = StepOp::send_suspend;
  for (std::int32_t i = s.current + 1; i < s.nsteps(); ++i) {
    const StepOp op = s.steps[i].opcode;
    if (op != StepOp::free_buf && op != StepOp::free_type) s.steps[i].opcode = StepOp::done;
  }
  held.unlock();
  const int code = ports.transport.map_error(rc);
  held.lock();
  if ((s.error & own_error_mask) == 0) s.error |= static_cast<std::uint32_t>(code) & own_error_mask;
  s.steps[s.current] = {.opcode = StepOp::wait, .count = 0};
  do_ccl(s, std::move(held));
  return code;
}

}  // namespace

int do_ccl(ccl_sched_t& s, std::unique_lock<std::mutex> held) {
  while (s.current < s.nsteps()) {
    ccl_step_t& step = s.steps[s.current];
    switch (step.opcode) {
      case StepOp::send:
      case StepOp::recv:
        if (!step.started) {
          if (int rc = post(s, step)) return end_after_failed_post(s, rc, std::move(held));
        }
        break;
      case StepOp::send_suspend:
      case StepOp::recv_suspend:
        if (!step.started) {
          if (int rc = post(s, step)) return end_after_failed_post(s, rc, std::move(held));
        }
        return 0;  // the callback moves the schedule on
      case StepOp::reduce:
        apply(s.op_fn, step.buf_a, step.buf_b, static_cast<int>(step.count), s.reduce_type);
        step.opcode = StepOp::done;
        break;
      case StepOp::copy:
        if (step.count > 0) std::memcpy(step.buf_b, step.buf_a, step.count);
        step.opcode = StepOp::done;
        break;
      case StepOp::pack_unpack:
        pack_unpack(step);
        step.opcode = StepOp::done;
        break;
      case StepOp::free_type:
        ports.layouts.release(step.type_a);
        step.opcode = StepOp::done;
        break;
      case StepOp::free_buf:
        std::free(step.buf_a);
        step.opcode = StepOp::done;
        break;
      case StepOp::wait:
        for (std::int64_t i = step.count; i < s.current; ++i) {
          if (is_transfer(s.steps[i].opcode)) return 0;
        }
        step.opcode = StepOp::done;
        break;
      case StepOp::check: {
        const int mismatch = _ccl_check_consist(s.comm, static_cast<const ccl_check_t*>(step.buf_a),
                                                static_cast<const ccl_check_t*>(step.buf_b));
        if ((s.error >> 16) == 0) s.error |= static_cast<std::uint32_t>(mismatch) << 16;
        s.or_flags = s.partner_flags = s.error;
        step.opcode = StepOp::done;
        break;
      }
      case StepOp::or_errors:
        *static_cast<std::uint32_t*>(step.buf_b) |= *static_cast<const std::uint32_t*>(step.buf_a);
        step.opcode = StepOp::done;
        break;
      case StepOp::end_if_error:
        step.opcode = StepOp::done;
        if (s.error != 0 || s.or_flags != 0) {
          // The skipped steps hold no transfer the schedule still waits for, but their buffers
          // and layouts are the schedule's: release them before finishing.
          for (std::int32_t i = s.current + 1; i < s.nsteps(); ++i) {
            if (s.steps[i].opcode == StepOp::free_buf) std::free(s.steps[i].buf_a);
            if (s.steps[i].opcode == StepOp::free_type) ports.layouts.release(s.steps[i].type_a);
          }
          s.current = s.nsteps();
          continue;
        }
        break;
      case StepOp::done: break;
    }
    ++s.current;
  }
  finish(s, std::move(held));
  return 0;
}

int start(ccl_sched_t& s) {
  std::unique_lock<std::mutex> held(ccl_mutex);
  return do_ccl(s, std::move(held));
}

void _ccl_callback(Handle* slot) {
  std::uint32_t flag = 0;
  TransferStatus status{};
  ports.transport.wait(1, slot, &flag, &status, 1);
  auto* s = reinterpret_cast<ccl_sched_t*>(status.arg1);
  std::unique_lock<std::mutex> held(ccl_mutex);
  s->steps[status.arg2].opcode = StepOp::done;
  do_ccl(*s, std::move(held));
}

void poke() {
  if (ports.transport.probe != nullptr) ports.transport.probe();
}

bool test_done(ccl_sched_t& s) {
  std::lock_guard<std::mutex> held(ccl_mutex);
  return s.done != 0;
}

// The mutex is taken after the global lock or without it, never the other way round, as a test
// holding the lock looks at a schedule under the mutex. So a time-out lets go of the mutex before
// it retakes the lock, and lets go of the lock again before it sleeps, so that other threads may
// use the library meanwhile.
int wait_done(ccl_sched_t& s) {
  constexpr auto slice = std::chrono::milliseconds(10);
  ports.core.unlock();
  std::unique_lock<std::mutex> held(ccl_mutex);
  while (!s.done) {
    const auto deadline = std::chrono::steady_clock::now() + slice;
    if (ccl_cond.wait_until(held, deadline, [&] { return s.done != 0; })) break;
    held.unlock();
    if (int gone = ports.core.relock()) return gone;
    poke();
    ports.core.unlock();
    held.lock();
  }
  held.unlock();
  return ports.core.relock();
}

}  // namespace mpi::coll
