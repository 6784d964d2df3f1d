// The array forms of completion. MPI_Waitall gathers every outstanding point-to-point transport
// handle into one transport wait, so waiting for many requests blocks once; the other forms are
// loops over the single-request dispatchers.
#include <cstdio>
#include <vector>

#include "mpi/core/argument_checks.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/error_report.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/request_record.h"
#include "mpi/core/trace_hook.h"
#include "mpi/core/type_record.h"
#include "mpi/pt2pt/completion.h"
#include "mpi/pt2pt/request_arrays.h"
#include "mpi/pt2pt/transport_glue.h"
#include "platform/roq/job_stop.h"
#include "platform/roq/messages.h"
#include "tavo/tavo.h"

namespace mpi {

namespace {

// Completes arrays of requests. The entry points check their arguments, record each request for a
// tracing tool, run one worker and then record the transport words. _mpi_waitall sorts requests
// into those it can finish at once and those it hands to a single tavo_wait, while the any and
// some forms repeat passes of _mpi_test. Workers run with the global lock held when multithreaded.
// Wherever they let it go they must test finalized() before touching a record again, because
// another thread may have finalized the library meanwhile.
constexpr int stack_requests = 38;
constexpr int stack_handles = 42;
constexpr int fatal_stop = 192;

req_rec& req(int request) { return row<req_rec>(request); }

// The ignore marker for arrays cannot be indexed, so it is turned into the marker for a single
// status, which the single-request calls understand.
MPI_Status* slot(MPI_Status* statuses, int i) {
  return statuses == MPI_STATUSES_IGNORE ? MPI_STATUS_IGNORE : &statuses[i];
}

// Work arrays that live on the stack for small counts and on the heap above.
template <class T, int N>
class Work {
 public:
  // With N = 38, a count of 38 stays on the stack and 39 goes to the heap. An empty heap_ is what
  // the accessors take to mean the stack is in use. Both stores start zeroed, and _mpi_waitall
  // relies on that for the entries of `gathered` and `failed` it never sets.
  explicit Work(int n) {
    if (n > N) heap_.resize(std::size_t(n));
  }
  T& operator[](int i) { return heap_.empty() ? stack_[i] : heap_[std::size_t(i)]; }
  T* data() { return heap_.empty() ? stack_ : heap_.data(); }

 private:
  T stack_[N] = {};
  std::vector<T> heap_;
};

// Bytes the request's buffer can hold. The count is widened before the multiplication: 2^30
// elements of 4 bytes make 4294967296, which 32 bits cannot hold.
std::int64_t capacity_of(const req_rec& r) {
  return std::int64_t(r.count) * row<type_rec>(r.datatype).size;
}

void release_completed(int* request) {
  req_rec& r = req(*request);
  // Read before the count drops, since _try_to_free may destroy the record. A one-shot request
  // then loses its handle; a persistent one goes from 2 to 1 and keeps both record and handle.
  const bool persistent = r.persistent();
  if (--r.header.user <= 0) _try_to_free(handle_kind_t::request, *request);
  if (!persistent) *request = MPI_REQUEST_NULL;
}

// A point-to-point request that needs no wait: completed earlier by MPI_Request_get_status, or a
// send that finished without a transport handle. The `complete` flag tells the two apart: a
// persistent request keeps the status of an earlier round after it is started again.
int complete_at_once(int* request, MPI_Status* status) {
  req_rec& r = req(*request);
  if (r.complete() && r.kept_status) {
    if (wanted(status)) {
      const MPI_Status& k = *r.kept_status;
      status->count = k.count;
      status->cancelled = k.cancelled;
      status->transport_word = k.transport_word;
      // Source, tag and error are copied for receives only; for other kinds those fields of the
      // caller's status stay as they were.
      if (r.kind == req_kind::recv) {
        status->source_task = k.source_task;
        status->MPI_SOURCE = k.MPI_SOURCE;
        status->MPI_TAG = k.MPI_TAG;
        status->MPI_ERROR = k.MPI_ERROR;
      }
    }
    // A receive with room for 40 bytes whose kept count is 48 reports a count of 40 and the
    // truncation error. This test runs even when the caller ignores the status, and the request is
    // released here despite the error.
    if (r.kind == req_kind::recv && r.kept_status->count > capacity_of(r)) {
      if (wanted(status)) status->count = capacity_of(r);
      const int rc = _do_error(r.comm, int(Err::truncated), capacity_of(r), 1);
      release_completed(request);
      return rc;
    }
  } else if (wanted(status)) {
    // Nothing was kept, so the status is made up from the record: not cancelled, no transport word
    // (-1), and the full size as count, such as 40 for 10 elements of 4 bytes.
    status->cancelled = 0;
    status->transport_word = -1;
    status->count = capacity_of(r);
  }
  release_completed(request);
  return MPI_SUCCESS;
}

// The null test comes first so that active_request is never asked about a null handle.
bool inactive(int request) { return request == MPI_REQUEST_NULL || !active_request(request); }

// Marks the statuses after a failure at request `failed`: before it, `before(i)`; at it, the
// code; after it, `after(i)`.
template <class Before, class After>
void mark_failure(MPI_Status* statuses, int count, int failed, int code, Before before,
                  After after) {
  if (statuses == MPI_STATUSES_IGNORE) return;
  for (int i = 0; i < count; ++i)
    statuses[i].MPI_ERROR = i < failed ? before(i) : i == failed ? code : after(i);
}

}  // namespace

// Waits for all requests in two stages. The first loop finishes whatever needs no shared wait and
// collects the transport handles of the rest; after the wait, a second loop finishes the collected
// ones. Null and inactive entries are allowed and get the inactive status. The caller must hold
// the global lock when multithreaded, since it is released around the wait.
int _mpi_waitall(int count, int* requests, MPI_Status* statuses) {
  Work<std::uint8_t, stack_requests> gathered{count};
  Work<std::uint32_t, stack_requests> done{count};
  Work<tavo::tavo_status_t, stack_requests> ts{count};
  Work<std::uint64_t, stack_requests> handles{count};
  int n = 0;

  for (int i = 0; i < count; ++i) {
    MPI_Status* status = slot(statuses, i);
    int rc = MPI_SUCCESS;
    if (inactive(requests[i])) {
      if (wanted(status)) *status = _inactive_status;
      continue;
    }
    const req_rec& r = req(requests[i]);
    if (r.kind == req_kind::collective || r.kind == req_kind::file ||
        r.kind == req_kind::generalized) {
      // These kinds go through the single-request wait, in array order, so this loop can block
      // before the shared transport wait begins.
      rc = _mpi_wait(&requests[i], status);
    } else if (!r.complete() && r.tavo_handle != 0) {
      // `gathered` is indexed by request, while `handles` is packed. With requests 1 and 3 of four
      // gathered, handles[0] belongs to 1 and handles[1] to 3.
      gathered[i] = true;
      handles[n++] = r.tavo_handle;
    } else {
      rc = complete_at_once(&requests[i], status);
    }
    if (rc != MPI_SUCCESS) {
      // Gathered requests have not been changed yet, so they are reported as pending and can be
      // waited for again. If entry 0 finished, 1 was gathered and 2 failed out of four, the error
      // words become 0, pending, the code, pending.
      mark_failure(
          statuses, count, i, rc, [&](int k) { return gathered[k] ? int(Err::pending) : 0; },
          [](int) { return int(Err::pending); });
      return int(Err::in_status);
    }
  }
  if (n == 0) return MPI_SUCCESS;

  int rc = 0;
  // The lock is dropped for the blocking wait so that other threads can enter the library. Only
  // the local arrays are used until it is held again.
  if (_mpi_multithreaded) _mpi_unlock();
  rc = tavo::tavo_wait(n, handles.data(), done.data(), ts.data(), 1, n, 1);
  if (_mpi_multithreaded) _mpi_lock();
  // Must come before any record is read, because finalization may have run while the lock was
  // free.
  if (finalized())
    return _do_error(MPI_COMM_WORLD_HANDLE, int(Err::already_finalized), ERR_NO_VALUE, 1);
  if (rc != 0) {
    std::printf("TAVO said ouch in MPI_Waitall %d \n", rc);
    roq::_mp_stopall(fatal_stop);
  }

  // Every gathered request has completed: each is finished, and a truncated one stays for its
  // next wait while the others are released. The error words are written only on failure.
  Work<int, stack_requests> failed{count};
  int failures = 0;
  // k follows the packed order of `handles` and `ts`, so it moves only for gathered requests. It
  // is advanced in the call to finish, after handles[k] has been used.
  for (int i = 0, k = 0; i < count; ++i) {
    if (!gathered[i]) continue;
    let_go_of_leftover(handles[k]);
    // Cleared before finish, so that a request kept after a failure is not gathered again with a
    // handle that has already completed.
    req(requests[i]).tavo_handle = 0;
    failed[i] = finish(&requests[i], &ts[k++], slot(statuses, i));
    if (failed[i]) {
      ++failures;
      continue;
    }
    release_completed(&requests[i]);
  }
  if (failures == 0) return MPI_SUCCESS;
  // One failure makes every error word meaningful, so all are written; requests that succeeded or
  // were never gathered get 0.
  if (statuses != MPI_STATUSES_IGNORE)
    for (int i = 0; i < count; ++i) statuses[i].MPI_ERROR = failed[i];
  return int(Err::in_status);
}

// Waits for n requests that must all be valid and hold a transport handle: unlike _mpi_waitall, it
// screens out no null, inactive or already complete entries. It fills no statuses and returns the
// sum of received or sent bytes through `total`, which may be null.
int _wait_all(int n, int* requests, std::int64_t* total) {
  Work<std::uint64_t, stack_handles> handles{n};
  Work<tavo::tavo_status_t, stack_handles> ts{n};
  for (int i = 0; i < n; ++i) handles[i] = req(requests[i]).tavo_handle;
  if (_mpi_multithreaded) _mpi_unlock();
  const int rc = tavo::tavo_wait(n, handles.data(), nullptr, ts.data(), 1, n, 1);
  if (_mpi_multithreaded) _mpi_lock();
  if (finalized())
    return _do_error(MPI_COMM_WORLD_HANDLE, int(Err::already_finalized), ERR_NO_VALUE, 1);
  if (rc != 0) _exit_error(int(Err::internal_failure), __LINE__, __FILE__, rc);
  std::int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    req_rec& r = req(requests[i]);
    // More bytes than the buffer holds is treated here as an internal failure that goes to
    // _exit_error, not as a truncation reported to the caller.
    if (ts[i].bytes > capacity_of(r))
      _exit_error(int(Err::internal_failure), __LINE__, __FILE__, long(capacity_of(r)));
    sum += ts[i].bytes;
    // Written before the release, because the release may free the record that `r` refers to.
    r.tavo_handle = 0;
    release_completed(&requests[i]);
  }
  if (total) *total = sum;
  return MPI_SUCCESS;
}

namespace {

// Reads the requests array, so the entry points check that pointer first. The count is checked
// before the loop uses it, null entries pass, and the lowest bad index is the one reported.
Error array_checks(int count, const int* requests, const MPI_Status* statuses) {
  if (Error e = valid_count(count, MPI_COMM_WORLD_HANDLE)) return e;
  // The marker for a single status is refused where an array, or the marker for arrays, is
  // expected.
  if (statuses == MPI_STATUS_IGNORE) return error(int(Err::bad_status_ignore));
  for (int i = 0; i < count; ++i)
    if (requests[i] != MPI_REQUEST_NULL && !valid_handle(handle_kind_t::request, requests[i]))
      return error(int(Err::bad_request), requests[i]);
  return {};
}

Error any_checks(int count, const int* requests, const MPI_Status* status) {
  if (Error e = valid_count(count, MPI_COMM_WORLD_HANDLE)) return e;
  for (int i = 0; i < count; ++i)
    if (requests[i] != MPI_REQUEST_NULL && !valid_handle(handle_kind_t::request, requests[i]))
      return error(int(Err::bad_request), requests[i]);
  return single_status(status, MPI_COMM_WORLD_HANDLE);
}

// Works in two passes so that statuses are filled only once every request has tested done. The
// first pass stops at the first unfinished request and leaves the flag 0. An empty array counts as
// complete.
int testall(int count, int* requests, int* flag, MPI_Status* statuses) {
  *flag = 1;
  if (count == 0) return MPI_SUCCESS;
  *flag = 0;
  for (int i = 0; i < count; ++i) {
    int done = 0;
    // An error in this pass is returned as it is, with the flag 0 and no error words marked.
    if (int rc = _mpi_transparent_test(&requests[i], &done)) return rc;
    if (!done) return MPI_SUCCESS;
  }
  *flag = 1;
  for (int i = 0; i < count; ++i) {
    // Every request tested done above, so this wait collects results and does not need to hold out
    // for a message. On failure, earlier entries are marked 0 and later ones pending, and the flag
    // stays 1.
    if (int rc = _mpi_wait(&requests[i], slot(statuses, i))) {
      mark_failure(
          statuses, count, i, rc, [](int) { return 0; }, [](int) { return int(Err::pending); });
      return int(Err::in_status);
    }
  }
  return MPI_SUCCESS;
}

// One pass of tests over the array: the first request found done, or failing, ends it and is
// named by the index. False when no request was active.
bool any_pass(int count, int* requests, int* index, int* flag, MPI_Status* status, int* rc) {
  bool any_active = false;
  for (int i = 0; i < count; ++i) {
    int active = 0;
    if ((*rc = _mpi_test(&requests[i], flag, status, &active)) != MPI_SUCCESS) {
      *index = i;
      return true;
    }
    any_active = any_active || active;
    // The flag alone does not end the pass: the request must also have been active, so null and
    // inactive entries are passed over.
    if (active && *flag) {
      *index = i;
      return true;
    }
  }
  // True here, with the index still undefined, means that something is active but nothing has
  // finished.
  return any_active;
}

// There are three outcomes: a request found, with its index; none active, with flag 1 and an
// undefined index; and some active but none done, with flag 0.
int testany(int count, int* requests, int* index, int* flag, MPI_Status* status) {
  *index = MPI_UNDEFINED;
  int rc = MPI_SUCCESS;
  if (!any_pass(count, requests, index, flag, status, &rc)) {
    *flag = 1;
    return MPI_SUCCESS;
  }
  // The flag still holds the answer for the last entry tested, which may have been an inactive
  // one, so it is cleared when no request was found.
  if (*index == MPI_UNDEFINED) *flag = 0;
  return rc;
}

// Lets other threads into the library between two passes, which they may need in order to make the
// awaited progress. It returns with the lock held again. On true, the error has already been
// reported and the caller only returns its code. Single-threaded runs skip all of this.
bool between_passes_finalized() {
  if (!_mpi_multithreaded) return false;
  _mpi_unlock();
  _mpi_lock();
  if (!finalized()) return false;
  _do_error(MPI_COMM_WORLD_HANDLE, int(Err::already_finalized), ERR_NO_VALUE, 1);
  return true;
}

int waitany(int count, int* requests, int* index, MPI_Status* status) {
  *index = MPI_UNDEFINED;
  // Polls from entry 0 on each pass, so the lowest index wins when several requests are done. It
  // ends on a find, an error or an array with nothing active; in the last case the index stays
  // undefined and the result is success.
  for (;;) {
    int flag = 0;
    int rc = MPI_SUCCESS;
    if (!any_pass(count, requests, index, &flag, status, &rc)) return MPI_SUCCESS;
    if (rc != MPI_SUCCESS || *index != MPI_UNDEFINED) return rc;
    if (between_passes_finalized()) return int(Err::already_finalized);
  }
}

// One pass over the array: completed statuses are packed at the front. -1 outcount when no
// request was active.
int some_pass(int count, int* requests, int* outcount, int* indices, MPI_Status* statuses) {
  *outcount = 0;
  bool any_active = false;
  for (int i = 0; i < count; ++i) {
    int flag = 0, active = 0;
    // The next free status slot, not slot i; a request that is not done leaves outcount alone, so
    // the slot is used again. With requests 1 and 4 done, indices become 1 and 4 and their
    // statuses go to slots 0 and 1.
    MPI_Status* status = slot(statuses, *outcount);
    if (int rc = _mpi_test(&requests[i], &flag, status, &active)) {
      if (statuses != MPI_STATUSES_IGNORE) {
        // Error words matter only when the call fails, so the packed successes get their 0 here.
        // The failing request is counted in outcount too, and requests after it are not tested in
        // this pass.
        for (int k = 0; k < *outcount; ++k) statuses[k].MPI_ERROR = 0;
        statuses[*outcount].MPI_ERROR = rc;
      }
      indices[(*outcount)++] = i;
      return int(Err::in_status);
    }
    any_active = any_active || active;
    if (active && flag) indices[(*outcount)++] = i;
  }
  // Keeps "nothing active" apart from 0, "active but none done". MPI_Waitsome polls again only on
  // 0, so without this it would loop forever on an array of null requests.
  if (!any_active) *outcount = MPI_UNDEFINED;
  return MPI_SUCCESS;
}

// A tool tracing the array calls gives one record per request. Before the work each gets its
// request's kind and context, since completion may free the request; after it, entry i gets the
// transport word of status i, for every request, also where the some-calls packed their completed
// statuses at the front.
void trace_requests(int count, const int* requests) {
  trace_rec_t* t = trace_record();
  if (!t) return;
  for (int i = 0; i < count; ++i) {
    if (requests[i] == MPI_REQUEST_NULL || !valid_handle(handle_kind_t::request, requests[i]))
      continue;
    t[i].kind = std::int32_t(req(requests[i]).kind);
    t[i].context_id = context_of(traced_comm(requests[i]));
  }
}

void trace_statuses(int count, const MPI_Status* statuses) {
  trace_rec_t* t = trace_record();
  if (!t || statuses == MPI_STATUSES_IGNORE) return;
  for (int i = 0; i < count; ++i) t[i].sequence = std::uint32_t(statuses[i].transport_word);
}

void trace_found(int rc, const int* index, const MPI_Status* status) {
  trace_rec_t* t = trace_record();
  // An undefined index must be stopped here, since it would otherwise be used to index the trace
  // records.
  if (!t || rc != MPI_SUCCESS || *index == MPI_UNDEFINED || !wanted(status)) return;
  t[*index].sequence = std::uint32_t(status->transport_word);
}

}  // namespace

}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, Waitall, int count, MPI_Request* requests, MPI_Status* statuses) {
  Entry call{"MPI_Waitall"};
  if (Error e = call.check(required(requests, count, Arg::array_of_requests)))
    return call.report(e);
  // array_checks reads every entry, so it has to follow the pointer check on the array.
  if (Error e = call.require(array_checks(count, requests, statuses))) return call.report(e);
  if (Error e = call.check(required(statuses, count, Arg::array_of_statuses)))
    return call.report(e);
  // Must run before the wait, which sets completed one-shot handles to null and may free their
  // records.
  trace_requests(count, requests);
  const int rc = _mpi_waitall(count, requests, statuses);
  trace_statuses(count, statuses);
  return rc;
}

MPI_ENTRY(int, Testall, int count, MPI_Request* requests, int* flag, MPI_Status* statuses) {
  Entry call{"MPI_Testall"};
  if (Error e = call.check(required(requests, count, Arg::array_of_requests)))
    return call.report(e);
  if (Error e = call.require(array_checks(count, requests, statuses))) return call.report(e);
  if (Error e = call.check(required(flag, Arg::flag))) return call.report(e);
  if (Error e = call.check(required(statuses, count, Arg::array_of_statuses)))
    return call.report(e);
  trace_requests(count, requests);
  const int rc = testall(count, requests, flag, statuses);
  trace_statuses(count, statuses);
  return rc;
}

MPI_ENTRY(int, Waitany, int count, MPI_Request* requests, int* index, MPI_Status* status) {
  Entry call{"MPI_Waitany"};
  if (Error e = call.check(required(requests, count, Arg::array_of_requests)))
    return call.report(e);
  if (Error e = call.require(any_checks(count, requests, status))) return call.report(e);
  if (Error e = call.check(required(index, Arg::index))) return call.report(e);
  if (Error e = call.check(required(status, Arg::status))) return call.report(e);
  trace_requests(count, requests);
  const int rc = waitany(count, requests, index, status);
  trace_found(rc, index, status);
  return rc;
}

MPI_ENTRY(int, Testany, int count, MPI_Request* requests, int* index, int* flag,
          MPI_Status* status) {
  Entry call{"MPI_Testany"};
  if (Error e = call.check(required(requests, count, Arg::array_of_requests)))
    return call.report(e);
  if (Error e = call.require(any_checks(count, requests, status))) return call.report(e);
  if (Error e = call.check(required(index, Arg::index))) return call.report(e);
  if (Error e = call.check(required(flag, Arg::flag))) return call.report(e);
  if (Error e = call.check(required(status, Arg::status))) return call.report(e);
  trace_requests(count, requests);
  const int rc = testany(count, requests, index, flag, status);
  // The flag is also 1 when no request was active; trace_found then stops at the undefined index.
  if (rc == MPI_SUCCESS && *flag) trace_found(rc, index, status);
  return rc;
}

MPI_ENTRY(int, Testsome, int count, MPI_Request* requests, int* outcount, int* indices,
          MPI_Status* statuses) {
  Entry call{"MPI_Testsome"};
  if (Error e = call.check(required(requests, count, Arg::array_of_requests)))
    return call.report(e);
  if (Error e = call.require(array_checks(count, requests, statuses))) return call.report(e);
  if (Error e = call.check(required(outcount, Arg::outcount))) return call.report(e);
  if (Error e = call.check(required(indices, count, Arg::array_of_indices))) return call.report(e);
  if (Error e = call.check(required(statuses, count, Arg::array_of_statuses)))
    return call.report(e);
  // An empty array gives the same answer as one with nothing active. It is settled after the
  // pointer checks and before any tracing.
  if (count == 0) {
    *outcount = MPI_UNDEFINED;
    return MPI_SUCCESS;
  }
  trace_requests(count, requests);
  const int rc = some_pass(count, requests, outcount, indices, statuses);
  trace_statuses(count, statuses);
  return rc;
}

MPI_ENTRY(int, Waitsome, int count, MPI_Request* requests, int* outcount, int* indices,
          MPI_Status* statuses) {
  Entry call{"MPI_Waitsome"};
  if (Error e = call.check(required(requests, count, Arg::array_of_requests)))
    return call.report(e);
  if (Error e = call.require(array_checks(count, requests, statuses))) return call.report(e);
  if (Error e = call.check(required(outcount, Arg::outcount))) return call.report(e);
  if (Error e = call.check(required(indices, count, Arg::array_of_indices))) return call.report(e);
  if (Error e = call.check(required(statuses, count, Arg::array_of_statuses)))
    return call.report(e);
  if (count == 0) {
    *outcount = MPI_UNDEFINED;
    return MPI_SUCCESS;
  }
  trace_requests(count, requests);
  for (;;) {
    const int rc = some_pass(count, requests, outcount, indices, statuses);
    // MPI_UNDEFINED is nonzero, so an array with nothing active ends the loop as well as a
    // completed request does.
    if (rc != MPI_SUCCESS || *outcount != 0) {
      trace_statuses(count, statuses);
      return rc;
    }
    if (between_passes_finalized()) return int(Err::already_finalized);
  }
}
