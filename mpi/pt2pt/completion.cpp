/*
 * Routes each wait, test, status query and free to the code for the request's kind: file requests
 * through request_hooks, generalized ones through the _gr_ functions, collectives through their
 * schedule, and the rest through the _ptp_ functions. Null and inactive requests are answered
 * before the kind is looked at. The MPI entry points check their arguments first, then trace, then
 * dispatch. Completion may destroy the record and null the handle, so whatever is needed
 * afterwards is read or copied before it.
 */
#include "mpi/pt2pt/completion.h"

#include "mpi/coll/driver.h"
#include "mpi/coll/schedule.h"
#include "mpi/core/argument_checks.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/error_report.h"
#include "mpi/core/request_hooks.h"
#include "mpi/core/request_record.h"
#include "mpi/core/trace_hook.h"
#include "mpi/pt2pt/generalized.h"
#include "mpi/pt2pt/transport_glue.h"
#include "platform/roq/job_record.h"
#include "tavo/tavo.h"

namespace mpi {

namespace {

req_rec& req(int request) { return row<req_rec>(request); }

// Only for collective requests: `ext` is cast to a schedule without looking at the kind.
coll::ccl_sched_t& schedule_of(int request) {
  return *static_cast<coll::ccl_sched_t*>(req(request).ext);
}

// A blocking test waits for the schedule in the way the transport runs it: with interrupts on,
// its own threads do and the waiter sleeps; without, only the waiter moves the messages.
int test_schedule(int request, int* flag, bool block) {
  coll::Waiting waiting = coll::Waiting::no;
  if (block)
    waiting = tavo::tavo_queryintr() == 0 ? coll::Waiting::polling : coll::Waiting::interrupts;
  return coll::_ccl_test(schedule_of(request), flag, waiting);
}

// The status query only looks: a done schedule gives its error word as recorded, and at develop
// level 3 neither turns another task's failure into a code nor reports it; the wait that completes
// the request does both.
bool look_at_schedule(int request) {
  coll::ccl_sched_t& schedule = schedule_of(request);
  // One poke and a second look, with no loop: an unfinished schedule is reported as such and not
  // waited for.
  if (!coll::test_done(schedule)) coll::poke();
  return coll::test_done(schedule);
}

// The null test must come first, because active_request reads the request's record and a null
// handle has none.
bool inactive(int request) { return request == MPI_REQUEST_NULL || !active_request(request); }

void inactive_status(MPI_Status* status) {
  if (wanted(status)) *status = _inactive_status;
}

}  // namespace

bool active_request(int request) {
  const req_rec& r = req(request);
  return r.persistent() ? r.header.user > 1 : r.header.user > 0;
}

int _ccl_test(int* request, int* flag, MPI_Status* status, int progress_only, int blocking) {
  const int rc = test_schedule(*request, flag, blocking != 0);
  // With `progress_only` the caller gets the flag and the code, while the status, the handle and
  // the reference count stay untouched, even when the schedule is done.
  if (!*flag || progress_only) return rc;
  // At develop level 3 the test has reported the failure; the request is left as it is, done, so
  // that each later wait on it gives the failure again.
  if (rc != MPI_SUCCESS && develop_level() >= develop_level_develop) return rc;
  // A finished collective has no source, tag or count to give, so it gets the same status as an
  // inactive request.
  inactive_status(status);
  req_rec& r = req(*request);
  if (r.persistent()) {
    // A persistent request keeps its handle, record and user count; only the schedule's done word
    // is cleared.
    schedule_of(*request).done = 0;
  } else {
    // The record, and its schedule with it, may be gone after this, which is why the result is
    // already in `rc`. The handle is nulled even if other references keep the record alive.
    if (--r.header.user <= 0) _try_to_free(handle_kind_t::request, *request);
    *request = MPI_REQUEST_NULL;
  }
  return rc;
}

int _mpi_wait(int* request, MPI_Status* status) {
  // An inactive persistent request has nothing to wait for, so it must return here and not reach a
  // wait that might never end.
  if (inactive(*request)) {
    inactive_status(status);
    return MPI_SUCCESS;
  }
  switch (req(*request).kind) {
    case req_kind::file: return request_hooks.file_wait(request, status);
    // When multithreaded, this gives up the global lock while it sleeps and while callbacks run,
    // so other threads may change shared records meanwhile. If a callback fails, the request is
    // kept and the handle is not nulled.
    case req_kind::generalized: return _gr_wait(request, status);
    case req_kind::collective: {
      // _ccl_test needs somewhere to put the flag; the blocking call makes its value of no
      // interest here.
      int flag = 0;
      return _ccl_test(request, &flag, status, 0, 1);
    }
    default: return _ptp_wait(request, status);
  }
}

// An inactive request leaves `flag` at 0 and `active` at 0, so that callers can tell "nothing to
// complete" from "completed now". MPI_Test turns the first case into flag 1 itself.
int _mpi_test(int* request, int* flag, MPI_Status* status, int* active) {
  *flag = 0;
  *active = !inactive(*request);
  if (!*active) {
    inactive_status(status);
    return MPI_SUCCESS;
  }
  switch (req(*request).kind) {
    case req_kind::file: return request_hooks.file_test(request, flag, status);
    // Once complete, the request is released here even if a callback fails, unlike in _gr_wait.
    case req_kind::generalized: return _gr_test(request, flag, status);
    case req_kind::collective: return _ccl_test(request, flag, status, 0, 0);
    default: return _ptp_test(request, flag, status);
  }
}

// Has no `active` result, so an inactive request simply counts as done.
int _mpi_transparent_test(int* request, int* flag) {
  if (inactive(*request)) {
    *flag = 1;
    return MPI_SUCCESS;
  }
  switch (req(*request).kind) {
    case req_kind::file: return request_hooks.file_transparent_test(request, flag);
    // Reads the completion flag alone; no callback runs, so the query is left to the call that
    // completes the request.
    case req_kind::generalized: *flag = req(*request).complete(); return MPI_SUCCESS;
    case req_kind::collective: return _ccl_test(request, flag, nullptr, 1, 0);
    default: return _ptp_transparent_test(request, flag);
  }
}

int _mpi_get_status(int* request, int* flag, MPI_Status* status, int* active) {
  *active = !inactive(*request);
  // `flag` is not written on this path; the caller has to set it from `active`.
  if (!*active) {
    inactive_status(status);
    return MPI_SUCCESS;
  }
  req_rec& r = req(*request);
  switch (r.kind) {
    case req_kind::file: return request_hooks.file_get_status(request, flag, status);
    // Runs the query callback on each call that finds the request complete, but never the free
    // callback.
    case req_kind::generalized: return _gr_get_status(request, flag, status);
    case req_kind::collective: {
      *flag = look_at_schedule(*request) ? 1 : 0;
      if (!*flag) return MPI_SUCCESS;
      inactive_status(status);
      coll::ccl_sched_t& schedule = schedule_of(*request);
      if (r.persistent()) schedule.done = 0;
      return int(schedule.error);
    }
    default: return _ptp_get_status(request, flag, status);
  }
}

namespace {

// Lets a null request through, since wait, test and status query accept one; MPI_Request_free
// rejects it on its own. It has to pass before reporting_comm may read the record.
Error request_check(int request) {
  return request == MPI_REQUEST_NULL || valid_handle(handle_kind_t::request, request)
             ? Error{}
             : error(int(Err::bad_request), request);
}

// A request's errors go to its communicator's handler, a null request's to the world's.
int reporting_comm(int request) {
  const int comm = request == MPI_REQUEST_NULL ? MPI_COMM_WORLD_HANDLE : req(request).comm;
  // Generalized requests store -1 as their communicator, so their errors go to the world's
  // handler.
  return comm < 0 ? MPI_COMM_WORLD_HANDLE : comm;
}

Error status_check(int request, const MPI_Status* status) {
  return single_status(status, reporting_comm(request));
}

// `request` is the handle as it was before the call: by now the caller's variable may be null,
// which would look like a call that had no request.
void trace_status(int request, const MPI_Status* status) {
  trace_rec_t* t = trace_record();
  if (t && request != MPI_REQUEST_NULL && wanted(status))
    t->sequence = std::uint32_t(status->transport_word);
}

}  // namespace

// Reads the record, so the request must not be null.
int traced_comm(int request) {
  const int comm = req(request).comm;
  return comm >= 0 ? comm : MPI_COMM_WORLD_HANDLE;
}

void trace_request(int request) {
  trace_rec_t* t = trace_record();
  if (!t || request == MPI_REQUEST_NULL) return;
  t->kind = std::int32_t(req(request).kind);
  t->context_id = context_of(traced_comm(request));
}

}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, Wait, MPI_Request* request, MPI_Status* status) {
  Entry call{"MPI_Wait"};
  // The order matters: the pointer is checked before it is read, and the handle before
  // reporting_comm looks up its record for the status checks.
  if (Error e = call.check(required(request, Arg::request))) return call.report(e);
  if (Error e = call.require(request_check(*request))) return call.report(e);
  if (Error e = call.require(status_check(*request, status))) return call.report(e);
  if (Error e = call.check(required(status, Arg::status, reporting_comm(*request))))
    return call.report(e);
  // Kept because _mpi_wait may null the caller's handle, and trace_status must still know that
  // there was a request.
  const int handle = *request;
  trace_request(handle);
  const int rc = _mpi_wait(request, status);
  trace_status(handle, status);
  return rc;
}

MPI_ENTRY(int, Test, MPI_Request* request, int* flag, MPI_Status* status) {
  Entry call{"MPI_Test"};
  if (Error e = call.check(required(request, Arg::request))) return call.report(e);
  if (Error e = call.require(request_check(*request))) return call.report(e);
  if (Error e = call.require(status_check(*request, status))) return call.report(e);
  if (Error e = call.check(required(flag, Arg::flag, reporting_comm(*request))))
    return call.report(e);
  if (Error e = call.check(required(status, Arg::status, reporting_comm(*request))))
    return call.report(e);
  const int handle = *request;
  trace_request(handle);
  int active = 0;
  const int rc = _mpi_test(request, flag, status, &active);
  // A null or inactive request counts as complete to the caller, though _mpi_test reports flag 0
  // for it.
  if (!active) *flag = 1;
  trace_status(handle, status);
  return rc;
}

MPI_ENTRY(int, Request_get_status, MPI_Request request, int* flag, MPI_Status* status) {
  Entry call{"MPI_Request_get_status"};
  if (Error e = call.require(request_check(request))) return call.report(e);
  if (Error e = call.require(status_check(request, status))) return call.report(e);
  if (Error e = call.check(required(flag, Arg::flag, reporting_comm(request))))
    return call.report(e);
  if (Error e = call.check(required(status, Arg::status, reporting_comm(request))))
    return call.report(e);
  int active = 0;
  // `request` is this call's own copy, so the caller's handle stays as it is whatever happens
  // here.
  const int rc = _mpi_get_status(&request, flag, status, &active);
  if (!active) *flag = 1;
  return rc;
}

MPI_ENTRY(int, Request_free, MPI_Request* request) {
  Entry call{"MPI_Request_free"};
  if (Error e = call.check(required(request, Arg::request))) return call.report(e);
  if (Error e = call.require(*request == MPI_REQUEST_NULL ? error(int(Err::null_request))
                                                          : request_check(*request)))
    return call.report(e);
  req_rec& r = req(*request);
  // A completed receive kept for its next wait (a truncated one) may go.
  if (r.kind == req_kind::recv && active_request(*request) && !r.complete())
    return call.report(error(int(Err::active_receive_free), *request, r.comm));
  // A collective request cannot be freed, active or not; it has to be completed by a wait or test.
  if (r.kind == req_kind::collective)
    return call.report(error(int(Err::cancel_collective), ERR_NO_VALUE, r.comm));
  // Must come before the switch, as freeing may destroy the record that tracing reads.
  trace_request(*request);
  switch (r.kind) {
    case req_kind::file: return request_hooks.file_free(request);
    // If the request is not complete yet, this only marks it and nulls the handle;
    // MPI_Grequest_complete then runs the free callback and releases it.
    case req_kind::generalized: return _mpi_grreq_free(request);
    default: return _mpi_request_free(request);
  }
}
