// The fields of the collectives' ports that the library core answers: error reporting, the
// global lock, the entry frame of the collectives' own entry points, and the requests of
// nonblocking collectives with their schedules. Filled when the library loads.
#include "mpi.h"
#include "mpi/coll/ports.h"
#include "mpi/coll/reduction.h"
#include "mpi/coll/schedule.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/entry.h"
#include "mpi/core/error_report.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/record_constructors.h"
#include "mpi/core/request_hooks.h"
#include "mpi/core/request_record.h"
#include "mpi/core/trace_hook.h"
#include "mpi/core/type_record.h"

namespace mpi::coll {

namespace {

void lock() {
  if (_mpi_multithreaded) _mpi_lock();
}

void unlock() {
  if (_mpi_multithreaded && holds_global_lock()) _mpi_unlock();
}

int relock() {
  lock();
  if (!finalized()) return 0;
  return _do_error(MPI_COMM_WORLD_HANDLE, int(mpi::Err::already_finalized), ERR_NO_VALUE, 1);
}

// The stretch that reports runs without the lock, and its driver retakes the lock when the stretch
// ends: the report leaves the lock released, or the driver would wait for itself.
int report_unlocked(int comm, int code, std::int64_t value) {
  if (int gone = relock()) {
    unlock();
    return gone;
  }
  return _do_error(comm, code, value, 0);
}

__attribute__((noreturn)) void fatal(int code, int line, const char* unit, std::int64_t value) {
  _exit_error(code, line, unit, long(value));
}

void routine_number(int number) { _mpi_routine_name = std::uint32_t(number); }

void trace(int context, int tag) {
  if (trace_rec_t* t = trace_record()) *t = {.context_id = context, .sequence = std::uint32_t(tag)};
}

// A nonblocking collective's request: kind 6, its schedule in the extension.
int make_request(int comm, int tag, ccl_sched_t** schedule) {
  int request = MPI_REQUEST_NULL;
  _make_req(comm, req_kind::collective, nullptr, 0, -1, -1, tag, &request, 0, 0, 1);
  *schedule = static_cast<ccl_sched_t*>(row<req_rec>(request).ext);
  (*schedule)->request = request;
  return request;
}

void drop_request(int request) {
  if (--header(handle_kind_t::request, request).user <= 0)
    _try_to_free(handle_kind_t::request, request);
}

void* new_schedule() { return new ccl_sched_t{}; }

// The schedule holds a reference on its send type, receive type and operator while it lives.
void release_schedule(int request) {
  auto* s = static_cast<ccl_sched_t*>(row<req_rec>(request).ext);
  for (int type : {s->stype, s->rtype})
    if (type != CCL_NONE) drop_ref(handle_kind_t::datatype, type);
  if (s->op != CCL_NONE) drop_ref(handle_kind_t::op, s->op);
  delete s;
}

[[maybe_unused]] const bool installed = [] {
  ports.core = {.report_unlocked = report_unlocked,
                .report = _do_error,
                .fatal = fatal,
                .develop_level = develop_level,
                .lock = lock,
                .unlock = unlock,
                .relock = relock,
                .predefined_ops = predefined_ops,
                .predefined_types = dt::count};
  ports.frame = {
      .enter = enter_frame, .leave = leave_frame, .routine_number = routine_number, .trace = trace};
  ports.records.make_request = make_request;
  ports.records.drop_request = drop_request;
  request_hooks.make_schedule = new_schedule;
  request_hooks.release_schedule = release_schedule;
  return true;
}();

}  // namespace

}  // namespace mpi::coll
