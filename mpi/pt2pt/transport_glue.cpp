#include "mpi/pt2pt/transport_glue.h"

#include <cstring>

#include "mpi/core/comm_record.h"
#include "mpi/core/entry.h"
#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/memory.h"
#include "mpi/core/record_constructors.h"
#include "mpi/core/trace_hook.h"
#include "mpi/core/type_record.h"
#include "tavo/tavo.h"

namespace mpi {

std::uint32_t _seq = 0;
int _mpi_vorn_lwxfer = 0;
int _mpi_vorn_cpsendbufsz = 0;

const MPI_Status _nullproc_status = [] {
  MPI_Status s{};
  s.MPI_SOURCE = MPI_PROC_NULL;
  s.MPI_TAG = MPI_ANY_TAG;
  s.MPI_ERROR = 0;
  s.count = 0;
  s.cancelled = 0;
  s.transport_word = -1;
  s.source_task = 0;
  return s;
}();

const MPI_Status _inactive_status = [] {
  MPI_Status s = _nullproc_status;
  s.MPI_SOURCE = MPI_ANY_SOURCE;
  return s;
}();

namespace {

// Request kinds 0 to 3 (standard, buffered, synchronous, ready) as the transport's send modes.
constexpr tavo::Mode tavo_mode[4] = {tavo::Mode::standard, tavo::Mode::buffered,
                                     tavo::Mode::synchronous, tavo::Mode::ready};

// The transport error communicator.
constexpr int tavo_error_comm = MPI_COMM_WORLD_HANDLE;

// Sink for what the library does not read: the status of every nonblocking receive (the real
// one is collected by the wait). The done word of a single-handle wait is the caller's own, as
// threads wait at once.
tavo::tavo_status_t _dumstat;

using tavo::StatusState;

const group_rec& peer_group(int comm) {
  const comm_rec& c = comm_of(comm);
  return row<group_rec>(c.remote_group >= 0 ? c.remote_group : c.group);
}

tavo::tavo_type_t layout_of(int datatype, std::int64_t count) {
  return count == 0 ? vorn::VORN_BYTE : row<type_rec>(datatype).tavo_type;
}

// What a request hands the transport for `count` items of `datatype`. A predefined datatype that
// is one dense block from its origin travels as plain bytes: the transfer is the same, and the
// transport neither reserves a layout that is never freed nor leaves its fast path for it.
struct Transfer {
  tavo::tavo_type_t layout;
  std::int64_t count;
};

Transfer transfer_of(int datatype, int count) {
  const tavo::tavo_type_t layout = row<type_rec>(datatype).tavo_type;
  if (predefined(handle_kind_t::datatype, datatype) && layout->density == vorn::Density::dense &&
      layout->left_extent == 0 && layout->extent == layout->size)
    return {vorn::VORN_BYTE, std::int64_t(count) * layout->size};
  return {layout, count};
}

std::int64_t capacity_of(const req_rec& r) {
  return std::int64_t(r.count) * row<type_rec>(r.datatype).size;
}

std::uint32_t trace_word() { return _trc_enabled ? _seq : 0; }

int report_truncation(int comm, std::int64_t capacity) {
  return _do_error(comm, int(Err::truncated), capacity, 1);
}

void copy_kept(const req_rec& r, MPI_Status* status) {
  if (!wanted(status) || !r.kept_status) return;
  const MPI_Status& k = *r.kept_status;
  status->count = k.count;
  status->cancelled = k.cancelled;
  status->transport_word = k.transport_word;
  if (r.kind == req_kind::recv) {
    status->source_task = k.source_task;
    status->MPI_SOURCE = k.MPI_SOURCE;
    status->MPI_TAG = k.MPI_TAG;
    status->MPI_ERROR = k.MPI_ERROR;
  }
}

void send_done_at_once(const req_rec& r, MPI_Status* status) {
  if (!wanted(status)) return;
  status->cancelled = 0;
  status->transport_word = -1;
  status->count = capacity_of(r);
}

// The user's reference goes with the completion; a persistent request keeps its handle.
void release_completed(int* request) {
  req_rec& r = row<req_rec>(*request);
  const bool persistent = r.persistent();
  if (--r.header.user <= 0) _try_to_free(handle_kind_t::request, *request);
  if (!persistent) *request = MPI_REQUEST_NULL;
}

// A completion found earlier by MPI_Request_get_status, handed out now. Error 117 again when the
// message was truncated, reported unless the completion that found it has just done so.
int report_kept(int* request, MPI_Status* status, bool reported = false) {
  req_rec& r = row<req_rec>(*request);
  copy_kept(r, status);
  if (r.kind == req_kind::recv && r.kept_status && r.kept_status->count > capacity_of(r)) {
    if (wanted(status)) status->count = capacity_of(r);
    return reported ? int(Err::truncated) : report_truncation(r.comm, capacity_of(r));
  }
  return MPI_SUCCESS;
}

}  // namespace

HeldForCall::HeldForCall(int comm, int datatype)
    : comm_{predefined(handle_kind_t::comm, comm) ? -1 : comm},
      datatype_{predefined(handle_kind_t::datatype, datatype) ? -1 : datatype} {
  take_ref(handle_kind_t::comm, comm_);
  take_ref(handle_kind_t::datatype, datatype_);
}

HeldForCall::~HeldForCall() {
  drop_ref(handle_kind_t::comm, comm_);
  drop_ref(handle_kind_t::datatype, datatype_);
}

int task_of_rank(int comm, int rank) { return rank < 0 ? rank : peer_group(comm).task_of[rank]; }

int rank_of_task(int comm, int task) { return task < 0 ? task : peer_group(comm).rank_of[task]; }

int context_of(int comm) { return comm_of(comm).context_id; }

void _init_tavo() {
  if (int rc = tavo::tavo_env_get(int(tavo::EnvItem::lowest_context), &_min_context))
    _tavo_error(rc);
  if (int rc = tavo::tavo_env_get(int(tavo::EnvItem::context_limit), &_max_context))
    _tavo_error(rc);
}

int do_tavo_error(int rc) {
  if (rc == int(tavo::Err::too_many_messages))
    return _do_error(tavo_error_comm, int(Err::too_many_messages), ERR_NO_VALUE, 1);
  if (rc == int(tavo::Err::no_buffer_space))
    return _do_error(tavo_error_comm, int(Err::no_buffer_space), ERR_NO_VALUE, 1);
  _tavo_error(rc);
}

int _mpi_start(int* request) {
  req_rec& r = row<req_rec>(*request);
  r.clear_complete();
  int rc = 0;
  const Transfer t = transfer_of(r.datatype, r.count);
  if (is_send(r.kind)) {
    const int task = r.peer == null_peer ? null_peer : task_of_rank(r.comm, r.peer);
    rc = tavo::tavo_send(reinterpret_cast<const void*>(r.buf), t.count, t.layout, task, r.tag,
                         context_of(r.comm), &r.seqno, &r.tavo_handle, tavo_mode[int(r.kind)],
                         nullptr, trace_word(), 0, 0);
  } else if (r.kind == req_kind::recv) {
    rc = tavo::tavo_recv(reinterpret_cast<void*>(r.buf), t.count, t.layout,
                         task_of_rank(r.comm, r.peer), r.tag, context_of(r.comm), &r.tavo_handle,
                         &_dumstat, nullptr, 0, 0);
  } else {
    _exit_error(int(Err::internal_failure), __LINE__, __FILE__, long(r.kind));
  }
  return rc ? do_tavo_error(rc) : MPI_SUCCESS;
}

namespace {

// A truncated receive stays complete with what arrived, for the next completion call to report.
void keep_for_later(req_rec& r, const MPI_Status& arrived) {
  if (!r.kept_status) r.kept_status = static_cast<MPI_Status*>(_mem_alloc(sizeof(MPI_Status)));
  *r.kept_status = arrived;
  r.set_complete();
}

}  // namespace

void let_go_of_leftover(std::uint64_t& handle) {
  if (handle == 0) return;
  if (int rc = tavo::tavo_request_free(&handle)) _tavo_error(rc);
  handle = 0;
}

int finish(int* request, const tavo::tavo_status_t* ts, MPI_Status* status) {
  req_rec& r = row<req_rec>(*request);
  const std::int64_t capacity = capacity_of(r);
  const bool cancelled = ts->state == StatusState::cancelled;
  if (wanted(status)) status->cancelled = cancelled;
  if (r.kind == req_kind::recv) {
    // A cancelled receive matched no message, and its source word names no task.
    const int source = r.peer != any_source ? r.peer
                       : cancelled          ? any_source
                                            : rank_of_task(r.comm, int(ts->source));
    MPI_Status arrived{};
    arrived.MPI_SOURCE = source;
    arrived.source_task = int(ts->source);
    arrived.MPI_TAG = ts->tag;
    arrived.count = ts->bytes;
    arrived.cancelled = cancelled;
    arrived.transport_word = int(ts->extra);
    if (wanted(status) && status != r.kept_status) {
      status->MPI_SOURCE = arrived.MPI_SOURCE;
      status->source_task = arrived.source_task;
      status->MPI_TAG = arrived.MPI_TAG;
      status->count = arrived.count;
      status->transport_word = arrived.transport_word;
    }
    if (r.source_out) *r.source_out = source;
    if (r.tag_out) *r.tag_out = ts->tag;
    if (ts->bytes > capacity) {
      keep_for_later(r, arrived);
      return report_truncation(r.comm, capacity);
    }
    if (status == r.kept_status && status) *status = arrived;
  } else if (wanted(status)) {
    status->transport_word = -1;
    status->count = capacity;
  }
  r.set_complete();
  return MPI_SUCCESS;
}

int _ptp_wait(int* request, MPI_Status* status) {
  req_rec& r = row<req_rec>(*request);
  if (r.complete()) {
    const int rc = report_kept(request, status);
    release_completed(request);
    return rc;
  } else if (is_send(r.kind) && r.tavo_handle == 0) {
    send_done_at_once(r, status);
  } else {
    std::uint64_t handle = r.tavo_handle;
    tavo::tavo_status_t ts{};
    std::uint32_t done = 0;
    const Outcome o = unlocked([&] { return tavo::tavo_wait(1, &handle, &done, &ts, 1, 1, 1); });
    if (o.finalized_meanwhile) return o.rc;
    if (o.rc) return do_tavo_error(o.rc);
    let_go_of_leftover(handle);
    row<req_rec>(*request).tavo_handle = 0;
    if (int rc = finish(request, &ts, status)) return rc;
  }
  release_completed(request);
  return MPI_SUCCESS;
}

int _ptp_test(int* request, int* flag, MPI_Status* status) {
  *flag = 1;
  req_rec& r = row<req_rec>(*request);
  if (r.complete()) {
    const int rc = report_kept(request, status);
    release_completed(request);
    return rc;
  } else if (is_send(r.kind) && r.tavo_handle == 0) {
    send_done_at_once(r, status);
  } else {
    tavo::tavo_status_t ts{};
    std::uint32_t done = 0;
    if (int rc = tavo::tavo_wait(1, &r.tavo_handle, &done, &ts, 0, 1, 1)) return do_tavo_error(rc);
    if (ts.state != StatusState::complete && ts.state != StatusState::cancelled) {
      *flag = 0;
      return MPI_SUCCESS;
    }
    let_go_of_leftover(r.tavo_handle);
    if (int rc = finish(request, &ts, status)) return rc;
  }
  release_completed(request);
  return MPI_SUCCESS;
}

int _ptp_transparent_test(int* request, int* flag) {
  *flag = 1;
  req_rec& r = row<req_rec>(*request);
  if (r.complete()) return MPI_SUCCESS;
  if (int rc = tavo::tavo_testall(1, &r.tavo_handle, flag)) return do_tavo_error(rc);
  return MPI_SUCCESS;
}

int _ptp_get_status(int* request, int* flag, MPI_Status* status) {
  *flag = 1;
  req_rec& r = row<req_rec>(*request);
  if (!r.complete()) {
    if (!r.kept_status) {
      r.kept_status = static_cast<MPI_Status*>(_mem_alloc(sizeof(MPI_Status)));
      std::memset(r.kept_status, 0, sizeof(MPI_Status));
    }
    if (is_send(r.kind) && r.tavo_handle == 0) {
      send_done_at_once(r, r.kept_status);
      r.set_complete();
    } else {
      tavo::tavo_status_t ts{};
      std::uint32_t done = 0;
      if (int rc = tavo::tavo_wait(1, &r.tavo_handle, &done, &ts, 0, 1, 1))
        return do_tavo_error(rc);
      if (ts.state != StatusState::complete && ts.state != StatusState::cancelled) {
        *flag = 0;
        return MPI_SUCCESS;
      }
      // The completion reports a truncation itself; the status is handed out below, from the
      // kept one, like every later look at it.
      let_go_of_leftover(r.tavo_handle);
      const bool truncated = finish(request, &ts, r.kept_status) != MPI_SUCCESS;
      return report_kept(request, status, truncated);
    }
  }
  return report_kept(request, status);
}

int _mpi_xsend(const void* buf, std::int64_t count, int datatype, int dest, int tag, int comm,
               int mode) {
  HeldForCall held{comm, datatype};
  const tavo::tavo_type_t layout = layout_of(datatype, count);
  const bool world = comm == MPI_COMM_WORLD_HANDLE;
  const int task = world ? dest : task_of_rank(comm, dest);
  const int context = world ? _min_context : context_of(comm);
  const std::uint32_t word = trace_word();
  const Outcome o = unlocked([&] {
    return tavo::tavo_send(buf, count, layout, task, tag, context, nullptr, nullptr,
                           tavo_mode[mode], nullptr, word, 0, 0);
  });
  if (o.finalized_meanwhile) return o.rc;
  return o.rc ? do_tavo_error(o.rc) : MPI_SUCCESS;
}

namespace {

// A request whose start failed is taken back: the caller gets no live request.
int started_or_dropped(int* request) {
  const int rc = _mpi_start(request);
  if (rc != MPI_SUCCESS) _mpi_request_free(request);
  return rc;
}

}  // namespace

int _mpi_xisend(const void* buf, int count, int datatype, int dest, int tag, int comm, int* request,
                int mode) {
  _make_req(comm, req_kind(mode), const_cast<void*>(buf), count, datatype, dest, tag, request, 0, 0,
            1);
  return started_or_dropped(request);
}

int _mpi_recv(void* buf, int count, int datatype, int source, int tag, int comm,
              MPI_Status* status) {
  HeldForCall held{comm, datatype};
  const tavo::tavo_type_t layout = layout_of(datatype, count);
  const bool world = comm == MPI_COMM_WORLD_HANDLE;
  const int task = world ? source : task_of_rank(comm, source);
  const int context = world ? _min_context : context_of(comm);
  tavo::tavo_status_t ts{};
  const Outcome o = unlocked([&] {
    return tavo::tavo_recv(buf, count, layout, task, tag, context, nullptr, &ts, nullptr, 0, 0);
  });
  if (o.finalized_meanwhile) return o.rc;
  if (o.rc) return do_tavo_error(o.rc);

  const std::int64_t capacity = std::int64_t(count) * row<type_rec>(datatype).size;
  const std::int64_t arrived = ts.bytes;
  if (wanted(status)) {
    status->cancelled = 0;
    status->MPI_SOURCE = source == any_source
                             ? (world ? int(ts.source) : rank_of_task(comm, int(ts.source)))
                             : source;
    status->source_task = int(ts.source);
    status->MPI_TAG = ts.tag;
    status->count = std::min(arrived, capacity);
    status->transport_word = int(ts.extra);
  }
  if (arrived > capacity) return report_truncation(comm, capacity);
  return MPI_SUCCESS;
}

int _mpi_irecv(void* buf, int count, int datatype, int source, int tag, int comm, int* request) {
  _make_req(comm, req_kind::recv, buf, count, datatype, source, tag, request, 0, 0, 1);
  return started_or_dropped(request);
}

int _mpi_probe(int source, int tag, int comm, int* flag, MPI_Status* status, int blocking) {
  if (source == null_peer) {
    *flag = 1;
    if (wanted(status)) *status = _nullproc_status;
    return MPI_SUCCESS;
  }
  const int task = task_of_rank(comm, source);
  const int context = context_of(comm);
  tavo::tavo_status_t ts{};
  if (!blocking) {
    if (int rc = tavo::tavo_probe(task, tag, context, 0, flag, &ts)) return do_tavo_error(rc);
  } else {
    HeldForCall held{comm, -1};
    const Outcome o = unlocked([&] { return tavo::tavo_probe(task, tag, context, 1, flag, &ts); });
    if (o.finalized_meanwhile) return o.rc;
    if (o.rc) return do_tavo_error(o.rc);
  }
  if (*flag && wanted(status)) {
    status->MPI_SOURCE = source == any_source ? rank_of_task(comm, int(ts.source)) : source;
    status->source_task = int(ts.source);
    status->MPI_TAG = ts.tag;
    status->count = ts.bytes;
  }
  return MPI_SUCCESS;
}

int _mpi_buffer_attach(void* address, std::int64_t size) {
  if (int rc = tavo::tavo_buffer_attach(address, size)) return do_tavo_error(rc);
  return MPI_SUCCESS;
}

int _mpi_buffer_detach(void* address_out, int* size_out, int no_unlock) {
  std::uint64_t address = 0;
  std::int64_t size = 0;
  auto detach = [&] { return tavo::tavo_buffer_detach(&address, &size); };
  int rc = 0;
  if (no_unlock) {
    rc = detach();
  } else {
    const Outcome o = unlocked(detach);
    if (o.finalized_meanwhile) return o.rc;
    rc = o.rc;
  }
  *static_cast<void**>(address_out) = reinterpret_cast<void*>(address);
  *size_out = int(size);
  return rc ? do_tavo_error(rc) : MPI_SUCCESS;
}

int _mpi_request_free(int* request) {
  if (*request == MPI_REQUEST_NULL) return MPI_SUCCESS;
  req_rec& r = row<req_rec>(*request);
  const bool active = r.persistent() ? r.header.user > 1 : r.header.user >= 1;
  if (active)
    if (int rc = tavo::tavo_request_free(&r.tavo_handle)) return do_tavo_error(rc);
  // The record goes whatever state it is in: an active persistent request holds two user
  // references, every other one a single one.
  r.set_complete();
  r.header.user = 1;
  _release(handle_kind_t::request, request);
  return MPI_SUCCESS;
}

int _mpi_cancel(int* request) {
  req_rec& r = row<req_rec>(*request);
  int rc = 0;
  if (r.tavo_handle != 0) {
    rc = tavo::tavo_cancel(&r.tavo_handle, 0, nullptr, 0, 0, 0, 0);
  } else if (!is_send(r.kind)) {
    return _do_error(MPI_COMM_WORLD_HANDLE, int(Err::cannot_cancel), *request, 1);
  } else {
    const int task = r.peer == null_peer ? null_peer : task_of_rank(r.comm, r.peer);
    rc = tavo::tavo_cancel(&r.tavo_handle, r.count, row<type_rec>(r.datatype).tavo_type, task,
                           r.tag, context_of(r.comm), r.seqno);
  }
  return rc ? do_tavo_error(rc) : MPI_SUCCESS;
}

}  // namespace mpi
