#include "mpi/pt2pt/generalized.h"

#include <pthread.h>

#include <cstdint>

#include "mpi/core/argument_checks.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/error_report.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/record_constructors.h"
#include "mpi/core/request_record.h"
#include "mpi/core/type_record.h"
#include "mpi/pt2pt/transport_glue.h"

namespace mpi {

CxxRequestCalls _do_cpp_req_funcs{};

// Shared by every generalized request: MPI_Grequest_complete broadcasts, waiters sleep on it.
pthread_mutex_t gr_wait_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

pthread_cond_t greq_complete = PTHREAD_COND_INITIALIZER;

enum class Callback { query, free, cancel };

using c_query_fn = int (*)(void*, MPI_Status*);
using c_free_fn = int (*)(void*);
using c_cancel_fn = int (*)(void*, int);
using f_query_fn = void (*)(MPI_Aint*, MPI_Status*, int*);
using f_free_fn = void (*)(MPI_Aint*, int*);
using f_cancel_fn = void (*)(MPI_Aint*, int*, int*);

constexpr int callback_failure(Callback c) {
  return c == Callback::query  ? int(Err::query_callback_failed)
         : c == Callback::free ? int(Err::free_callback_failed)
                               : int(Err::cancel_callback_failed);
}

req_rec& req(int request) { return row<req_rec>(request); }

struct CallbackOutcome {
  int code;        // the callback's own result
  bool finalized;  // the library was finalized while it ran
};

// Runs one callback of the request by its language, without the global lock and with the
// routine name of the call in progress kept for messages.
CallbackOutcome run_callback(int request, Callback which, MPI_Status* status) {
  req_rec& r = req(request);
  void* fn = which == Callback::query  ? r.query_fn
             : which == Callback::free ? r.free_fn
                                       : r.cancel_fn;
  std::uint64_t extra = r.extra_state;
  int complete = r.complete();
  const GrLanguage lang = r.lang;
  MPI_Status own{};
  if (!wanted(status)) status = &own;

  const char* routine = routine_name();
  if (_mpi_multithreaded) _mpi_unlock();
  int code = 0;
  void* state = reinterpret_cast<void*>(extra);
  auto* fstate = reinterpret_cast<MPI_Aint*>(&extra);
  switch (lang) {
    case GrLanguage::c:
      code = which == Callback::query  ? reinterpret_cast<c_query_fn>(fn)(state, status)
             : which == Callback::free ? reinterpret_cast<c_free_fn>(fn)(state)
                                       : reinterpret_cast<c_cancel_fn>(fn)(state, complete);
      break;
    case GrLanguage::cxx:
      // The callback's result is the call's, as in C: a failing C++ callback is not a success.
      if (which == Callback::query && _do_cpp_req_funcs.query)
        code = _do_cpp_req_funcs.query(fn, state, status);
      if (which == Callback::free && _do_cpp_req_funcs.free)
        code = _do_cpp_req_funcs.free(fn, state);
      if (which == Callback::cancel && _do_cpp_req_funcs.cancel)
        code = _do_cpp_req_funcs.cancel(fn, state, complete);
      break;
    case GrLanguage::fortran:
      if (which == Callback::query) reinterpret_cast<f_query_fn>(fn)(fstate, status, &code);
      if (which == Callback::free) reinterpret_cast<f_free_fn>(fn)(fstate, &code);
      if (which == Callback::cancel) reinterpret_cast<f_cancel_fn>(fn)(fstate, &complete, &code);
      break;
  }
  if (_mpi_multithreaded) _mpi_lock();
  restore_routine_name(routine);
  if (finalized()) {
    _do_error(MPI_COMM_WORLD_HANDLE, int(Err::already_finalized), ERR_NO_VALUE, 1);
    return {int(Err::already_finalized), true};
  }
  return {code, false};
}

// Once the free callback has run, the state the callbacks share may be gone: a request kept after
// a failure runs none of them again, and a later wait, test or free only releases it.
void forget_callbacks(int request) {
  req_rec& r = req(request);
  r.query_fn = r.free_fn = r.cancel_fn = nullptr;
}

// Runs the query callback, then the free callback, whichever the request has; gives their codes.
struct QueryAndFree {
  int query, freed;
};
QueryAndFree query_then_free(int request, MPI_Status* status) {
  MPI_Status own{};
  MPI_Status* target = wanted(status) ? status : &own;
  QueryAndFree o{};
  if (req(request).query_fn) o.query = run_callback(request, Callback::query, target).code;
  if (req(request).free_fn) {
    o.freed = run_callback(request, Callback::free, nullptr).code;
    forget_callbacks(request);
  }
  return o;
}

// Runs a callback the request has, reporting a failure; gives the callback's own code.
int callback(int request, Callback which, MPI_Status* status) {
  const req_rec& r = req(request);
  const void* fn = which == Callback::query  ? r.query_fn
                   : which == Callback::free ? r.free_fn
                                             : r.cancel_fn;
  if (!fn) return 0;
  const CallbackOutcome o = run_callback(request, which, status);
  if (o.finalized) return o.code;
  if (o.code) _do_error(MPI_COMM_WORLD_HANDLE, callback_failure(which), o.code, 1);
  return o.code;
}

// The free callback's failure wins over the query's; each is reported, and its own code returned.
int callbacks_failed(int query, int freed) {
  if (freed) {
    _do_error(MPI_COMM_WORLD_HANDLE, int(Err::free_callback_failed), freed, 1);
    return freed;
  }
  if (query) _do_error(MPI_COMM_WORLD_HANDLE, int(Err::query_callback_failed), query, 1);
  return query;
}

void release(int* request) {
  if (--req(*request).header.user <= 0) _try_to_free(handle_kind_t::request, *request);
  *request = MPI_REQUEST_NULL;
}

// Sleeps until MPI_Grequest_complete has run. The global lock is never requested while the
// request mutex is held.
int wait_for_completion(int request) {
  while (!req(request).complete()) {
    if (_mpi_multithreaded) _mpi_unlock();
    thread_call(pthread_mutex_lock(&gr_wait_mutex));
    if (!req(request).complete()) thread_call(pthread_cond_wait(&greq_complete, &gr_wait_mutex));
    thread_call(pthread_mutex_unlock(&gr_wait_mutex));
    if (_mpi_multithreaded) _mpi_lock();
    if (finalized())
      return _do_error(MPI_COMM_WORLD_HANDLE, int(Err::already_finalized), ERR_NO_VALUE, 1);
  }
  return 0;
}

}  // namespace

int _gr_wait(int* request, MPI_Status* status) {
  if (int rc = wait_for_completion(*request)) return rc;
  const QueryAndFree o = query_then_free(*request, status);
  if (o.freed || o.query) return callbacks_failed(o.query, o.freed);
  release(request);
  return MPI_SUCCESS;
}

int _gr_test(int* request, int* flag, MPI_Status* status) {
  if (!req(*request).complete()) {
    *flag = 0;
    return MPI_SUCCESS;
  }
  *flag = 1;
  const QueryAndFree o = query_then_free(*request, status);
  release(request);
  return callbacks_failed(o.query, o.freed);
}

int _gr_get_status(int* request, int* flag, MPI_Status* status) {
  if (!req(*request).complete()) {
    *flag = 0;
    return MPI_SUCCESS;
  }
  *flag = 1;
  return callback(*request, Callback::query, status);
}

int _mpi_grreq_free(int* request) {
  req_rec& r = req(*request);
  if (!r.complete()) {
    r.freed_early = 1;
    *request = MPI_REQUEST_NULL;
    return MPI_SUCCESS;
  }
  const int code = callback(*request, Callback::free, nullptr);
  forget_callbacks(*request);
  if (code) return code;
  _release(handle_kind_t::request, request);
  return MPI_SUCCESS;
}

int _gr_cancel(int* request) { return callback(*request, Callback::cancel, nullptr); }

}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, Grequest_start, MPI_Grequest_query_function* query_fn,
          MPI_Grequest_free_function* free_fn, MPI_Grequest_cancel_function* cancel_fn,
          void* extra_state, MPI_Request* request) {
  Entry call{"MPI_Grequest_start"};
  if (Error e = call.check(required(request, Arg::request))) return call.report(e);
  *request = alloc_record(handle_kind_t::request, 1);
  req_rec& r = row<req_rec>(*request);
  r = req_rec{.header = r.header};
  r.kind = req_kind::generalized;
  r.comm = -1;
  r.datatype = -1;
  r.query_fn = reinterpret_cast<void*>(query_fn);
  r.free_fn = reinterpret_cast<void*>(free_fn);
  r.cancel_fn = reinterpret_cast<void*>(cancel_fn);
  r.extra_state = reinterpret_cast<std::uint64_t>(extra_state);
  r.routine = _mpi_routine_name;
  r.lang = GrLanguage::c;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Grequest_complete, MPI_Request request) {
  Entry call{"MPI_Grequest_complete"};
  if (Error e = call.require(
          request == MPI_REQUEST_NULL                      ? error(int(Err::null_request))
          : !valid_handle(handle_kind_t::request, request) ? error(int(Err::bad_request), request)
          : row<req_rec>(request).kind != req_kind::generalized ? error(int(Err::not_generalized))
                                                                : Error{}))
    return call.report(e);
  req_rec& r = row<req_rec>(request);
  if (r.freed_early) {
    // The application gave the handle up already: nobody can wait on or free the request later,
    // so it goes now, whatever its free callback says.
    const bool has_free = r.free_fn != nullptr;
    const CallbackOutcome o =
        has_free ? run_callback(request, Callback::free, nullptr) : CallbackOutcome{};
    if (o.finalized) return o.code;
    int handle = request;
    release(&handle);
    if (o.code) _do_error(MPI_COMM_WORLD_HANDLE, int(Err::free_callback_failed), o.code, 1);
    return o.code;
  }
  // A waiter looks at the flag holding the request mutex alone: it is set under it.
  thread_call(pthread_mutex_lock(&gr_wait_mutex));
  r.set_complete();
  thread_call(pthread_cond_broadcast(&greq_complete));
  thread_call(pthread_mutex_unlock(&gr_wait_mutex));
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Status_set_elements, MPI_Status* status, MPI_Datatype datatype, int count) {
  Entry call{"MPI_Status_set_elements"};
  if (Error e = call.require(valid_datatype(datatype, MPI_COMM_WORLD_HANDLE)))
    return call.report(e);
  if (Error e = call.require(valid_count(count, MPI_COMM_WORLD_HANDLE))) return call.report(e);
  if (Error e = call.require(wanted(status) ? Error{} : error(int(Err::status_ignore_not_allowed))))
    return call.report(e);
  if (Error e = call.check(required(status, Arg::status))) return call.report(e);
  status->count = std::int64_t(count) * row<type_rec>(datatype).size;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Status_set_cancelled, MPI_Status* status, int flag) {
  Entry call{"MPI_Status_set_cancelled"};
  if (Error e = call.require(wanted(status) ? Error{} : error(int(Err::status_ignore_not_allowed))))
    return call.report(e);
  if (Error e = call.check(required(status, Arg::status))) return call.report(e);
  status->cancelled = flag;
  return MPI_SUCCESS;
}
