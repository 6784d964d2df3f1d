#include "mpi/io/client/file_requests.h"

#include <memory>

#include "mpi/coll/allreduce.h"
#include "mpi/comm/comm.h"
#include "mpi/core/error_report.h"
#include "mpi/core/record_constructors.h"
#include "mpi/core/request_hooks.h"
#include "mpi/core/request_record.h"
#include "mpi/core/type_record.h"
#include "mpi/io/client/data_access.h"
#include "mpi/io/client/file_errors.h"
#include "mpi/io/client/nonblocking.h"
#include "mpi/io/file_record.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_transport.h"

namespace mpi {

namespace {

constexpr auto file_kind = handle_kind_t::file;
constexpr auto datatype_kind = handle_kind_t::datatype;

// The access of one request. It holds a reference on the file, so that the file cannot close
// under it, and one on the datatype.
struct readwrite_req_t {
  std::int64_t bytes_done = 0;
  std::uint64_t reply_handle = 0;  // the reply's receive; 0 when none is posted
  std::unique_ptr<io_reply_t> reply;
  bool deferred = false;
  bool split = false;
  int file = -1;
  std::int64_t offset = 0;
  void* buffer = nullptr;
  int count = 0;
  int datatype = -1;
  Direction direction = Direction::read;
};

req_rec& req(int request) { return row<req_rec>(request); }

readwrite_req_t& descriptor(int request) {
  return *static_cast<readwrite_req_t*>(req(request).ext);
}

void fill_status(MPI_Status* status, std::int64_t bytes) {
  preset_status(status);
  if (status != MPI_STATUS_IGNORE && status != MPI_STATUSES_IGNORE) status->count = bytes;
}

int _make_readwrite_req(int* request, readwrite_req_t* d) {
  _make_req(file_of(d->file).comm, req_kind::file, d->buffer, d->count, -1, -1, 0, request, 0, 0,
            1);
  req_rec& r = req(*request);
  r.ext = d;
  if (d->reply_handle == 0 && !d->deferred) r.set_complete();
  return MPI_SUCCESS;
}

void _close_readwrite_req(int* request) {
  readwrite_req_t* d = &descriptor(*request);
  if (d->reply_handle != 0) tavo::tavo_request_free(&d->reply_handle);
  drop_ref(datatype_kind, d->datatype);
  drop_ref(file_kind, d->file);
  req(*request).ext = nullptr;
  delete d;
  _release(handle_kind_t::request, request);
  *request = MPI_REQUEST_NULL;
}

void send_command(readwrite_req_t& d) {
  d.reply = std::make_unique<io_reply_t>();
  hand_over(d.file, d.offset, d.buffer, d.count, d.datatype, d.direction, d.reply.get(),
            &d.reply_handle, d.split ? IoCommand::split_collective : IoCommand::nonblocking);
  d.deferred = false;
}

// A deferred access goes to the agent once a thread is free; with a single callback thread none
// ever is, and a test runs the access itself. Returns 0, or 151 when MPI_Finalize ran while the
// hand-over's send had the lock released (the access run here reports it as its outcome).
int push_deferred(int* request) {
  readwrite_req_t& d = descriptor(*request);
  if (may_hand_over()) {
    send_command(d);
    return finalized_meanwhile();
  }
  if (io_config().max_callback_threads <= 1) {
    MPI_Status status{};
    std::uint32_t saved = no_errno;
    const int code = run_access(d.file, d.offset, d.buffer, d.count, d.datatype, &status,
                                d.direction, false, false, &saved);
    d.bytes_done = status.count;
    d.deferred = false;
    d.reply = std::make_unique<io_reply_t>(io_reply_t{.count = status.count,
                                                      .error = code != 0 ? 1 : 0,
                                                      .error_class = std::uint32_t(code),
                                                      .saved_errno = saved});
    req(*request).set_complete();
  }
  return 0;
}

std::int64_t failure_value(const io_reply_t& r) {
  switch (Err(r.error_class)) {
    case Err::no_space:
    case Err::file_too_large:
    case Err::argument_error_elsewhere: return ERR_NO_VALUE;
    default: return r.saved_errno == no_errno ? ERR_NO_VALUE : std::int64_t(r.saved_errno);
  }
}

// Reports a failed access to the file's error handler; its code.
int report_failure(int fh, const io_reply_t& r) {
  const int code = int(r.error_class);
  _do_fherror(fh, code, failure_value(r), 1);
  return code;
}

// The end of a request whose outcome is known: its status, its error, and the record freed.
int complete(int* request, MPI_Status* status) {
  readwrite_req_t& d = descriptor(*request);
  if (d.reply_handle != 0) {
    d.bytes_done = d.reply->count;
    d.reply_handle = 0;  // the receive completed and is gone
  }
  fill_status(status, d.bytes_done);
  const int fh = d.file;
  const io_reply_t outcome = d.reply ? *d.reply : io_reply_t{};
  if (d.split) file_of(fh).split_request = -1;
  // The file stays while the error is reported: the request's reference goes after.
  take_ref(file_kind, fh);
  _close_readwrite_req(request);
  const int code = outcome.error != 0 ? report_failure(fh, outcome) : MPI_SUCCESS;
  drop_ref(file_kind, fh);
  return code;
}

// The wait only collects a receive that has completed: it does not block, and the lock stays.
bool reply_arrived(readwrite_req_t& d) {
  int flag = 0;
  tavo::tavo_testall(1, &d.reply_handle, &flag);
  if (flag) tavo::tavo_wait(1, &d.reply_handle, nullptr, nullptr, 1, 1, 1);
  return flag != 0;
}

int file_test(int* request, int* flag, MPI_Status* status) {
  *flag = 1;
  req_rec& r = req(*request);
  readwrite_req_t& d = descriptor(*request);
  if (r.complete()) return complete(request, status);
  if (d.deferred) {
    if (const int rc = push_deferred(request)) {
      *flag = 0;
      return rc;
    }
    *flag = req(*request).complete() ? 1 : 0;
    return *flag ? complete(request, status) : MPI_SUCCESS;
  }
  if (!reply_arrived(d)) {
    *flag = 0;
    return MPI_SUCCESS;
  }
  d.reply_handle = 0;
  d.bytes_done = d.reply->count;
  return complete(request, status);
}

int file_transparent_test(int* request, int* flag) {
  *flag = 1;
  req_rec& r = req(*request);
  readwrite_req_t& d = descriptor(*request);
  if (r.complete()) return MPI_SUCCESS;
  if (d.deferred) {
    if (const int rc = push_deferred(request)) {
      *flag = 0;
      return rc;
    }
    *flag = req(*request).complete() ? 1 : 0;
    return MPI_SUCCESS;
  }
  if (reply_arrived(d)) {
    d.reply_handle = 0;
    d.bytes_done = d.reply->count;
    r.set_complete();
    return MPI_SUCCESS;
  }
  *flag = 0;
  return MPI_SUCCESS;
}

// The request stays: a failed access is reported at every look, and again by the wait.
int file_get_status(int* request, int* flag, MPI_Status* status) {
  if (const int rc = file_transparent_test(request, flag); rc != 0 || !*flag) return rc;
  const readwrite_req_t& d = descriptor(*request);
  if (d.reply && d.reply->error != 0) return report_failure(d.file, *d.reply);
  fill_status(status, d.bytes_done);
  return MPI_SUCCESS;
}

// A request the application lets go still finishes its access: the wait does it, and the
// outcome goes nowhere.
int file_free(int* request) {
  readwrite_req_t& d = descriptor(*request);
  int code = MPI_SUCCESS;
  if (d.deferred) {
    MPI_Status ignored{};
    std::uint32_t saved = no_errno;
    if (run_access(d.file, d.offset, d.buffer, d.count, d.datatype, &ignored, d.direction, false,
                   false, &saved) == int(Err::already_finalized))
      code = int(Err::already_finalized);
  } else if (d.reply_handle != 0) {
    io_wait_all(1, &d.reply_handle);
    d.reply_handle = 0;
    code = finalized_meanwhile();
  }
  if (d.split) file_of(d.file).split_request = -1;
  _close_readwrite_req(request);
  return code;
}

const bool request_hooks_registered = [] {
  request_hooks.file_wait = _rdwr_wait;
  request_hooks.file_test = file_test;
  request_hooks.file_transparent_test = file_transparent_test;
  request_hooks.file_get_status = file_get_status;
  request_hooks.file_free = file_free;
  return true;
}();

readwrite_req_t* new_descriptor(int fh, std::int64_t offset, void* buf, int count, int datatype,
                                Direction direction) {
  auto* d = new readwrite_req_t;
  d->file = fh;
  d->offset = offset;
  d->buffer = buf;
  d->count = count;
  d->datatype = datatype;
  d->direction = direction;
  take_ref(file_kind, fh);
  take_ref(datatype_kind, datatype);
  return d;
}

}  // namespace

int _rdwr_wait(int* request, MPI_Status* status) {
  req_rec& r = req(*request);
  readwrite_req_t& d = descriptor(*request);
  if (r.complete()) return complete(request, status);
  if (d.deferred) {
    MPI_Status own{};
    std::uint32_t saved = no_errno;
    const int code = run_access(d.file, d.offset, d.buffer, d.count, d.datatype, &own, d.direction,
                                false, false, &saved);
    d.bytes_done = own.count;
    d.deferred = false;
    d.reply = std::make_unique<io_reply_t>(io_reply_t{.count = own.count,
                                                      .error = code != 0 ? 1 : 0,
                                                      .error_class = std::uint32_t(code),
                                                      .saved_errno = saved});
    return complete(request, status);
  }
  // A failed wait is the call's answer as the transport gave it.
  if (const int rc = io_wait_all(1, &d.reply_handle); rc != 0) return rc;
  d.reply_handle = 0;
  if (const int rc = finalized_meanwhile()) return rc;
  d.bytes_done = d.reply->count;
  return complete(request, status);
}

int _mpi_irdwr(int fh, std::int64_t offset, void* buf, int count, int datatype, int* request,
               Direction direction) {
  readwrite_req_t* d = new_descriptor(fh, offset, buf, count, datatype, direction);
  const file_rec& f = file_of(fh);
  if (count == 0 || type_of(f.filetype).size == 0) {
    // Born complete: nothing to move.
  } else if (may_hand_over()) {
    send_command(*d);
  } else {
    d->deferred = true;
  }
  const int rc = _make_readwrite_req(request, d);
  // The hand-over's send ran without the lock; the request stands either way.
  if (const int gone = finalized_meanwhile()) return gone;
  return rc;
}

int _mpi_irdwr_all(int fh, std::int64_t offset, void* buf, int count, int datatype,
                   Direction direction) {
  file_rec& f = file_of(fh);
  // Every member hands the collective to its agent, or none does. The begin takes its place among
  // the accesses handed over before the agreement, which runs with the lock released, so that
  // another thread's nonblocking access meanwhile counts it.
  std::int32_t mine = _mpi_nb_cc_outstanding.fetch_add(1, std::memory_order_acq_rel) + 1;
  std::int32_t most = 0;
  if (const int rc = coll::_mpi_allreduce(&mine, &most, 1, MPI_INT, MPI_MAX, f.comm, nullptr, 0);
      finalized_during(rc)) {
    _mpi_nb_cc_outstanding.fetch_sub(1, std::memory_order_acq_rel);
    return rc;
  }
  if (most >= hand_over_limit()) {
    _mpi_nb_cc_outstanding.fetch_sub(1, std::memory_order_acq_rel);
    // Done now: the begin reports its failure, and the end only hands over the status.
    f.split_request = -2;
    auto* kept = static_cast<MPI_Status*>(f.split_status);
    preset_status(kept);
    return _mpi_rdwr_all(fh, offset, buf, count, datatype, kept, direction, false);
  }
  if (f.comm2 < 0) _mpi_comm_dup(f.comm, &f.comm2, 0);
  readwrite_req_t* d = new_descriptor(fh, offset, buf, count, datatype, direction);
  d->split = true;
  send_command(*d);
  int request = -1;
  _make_readwrite_req(&request, d);
  f.split_request = request;
  return finalized_meanwhile();
}

}  // namespace mpi
