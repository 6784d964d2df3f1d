// The blocking and nonblocking sends and receives, MPI_Get_count and buffer attachment. One body
// serves every send mode. MPI_Send and MPI_Recv also have a small-message path that makes no
// request and no status conversion: one light-weight transport call.
#include <cstdint>

#include "mpi.h"
#include "mpi/core/argument_checks.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/error_report.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/record_constructors.h"
#include "mpi/core/trace_hook.h"
#include "mpi/core/type_record.h"
#include "mpi/pt2pt/point_checks.h"
#include "mpi/pt2pt/transport_glue.h"
#include "tavo/tavo.h"

namespace mpi {

int _buffer_attached = 0;

void detach_buffer_at_finalize() {
  if (!_buffer_attached) return;
  void* address = nullptr;
  int size = 0;
  _mpi_buffer_detach(&address, &size, 1);
  _buffer_attached = 0;
}

namespace {

// Routine ids, copied into the requests that a call makes.
enum class Routine : std::uint32_t {
  bsend = 7,
  recv = 10,
  rsend = 13,
  send = 17,
  ssend = 20,
  ibsend = 32,
  irecv = 33,
  irsend = 34,
  isend = 35,
  issend = 36,
};

enum class Mode : int { standard = 0, buffered = 1, synchronous = 2, ready = 3 };

struct SendForm {
  const char* name;
  Routine routine;
  Mode mode;
};

constexpr SendForm send_forms[] = {
    {"MPI_Bsend", Routine::bsend, Mode::buffered},
    {"MPI_Ssend", Routine::ssend, Mode::synchronous},
    {"MPI_Rsend", Routine::rsend, Mode::ready},
};

constexpr SendForm isend_forms[] = {
    {"MPI_Isend", Routine::isend, Mode::standard},
    {"MPI_Ibsend", Routine::ibsend, Mode::buffered},
    {"MPI_Issend", Routine::issend, Mode::synchronous},
    {"MPI_Irsend", Routine::irsend, Mode::ready},
};

// The largest predefined handle whose layout is contiguous without a look at its density.
constexpr int last_contiguous_predefined = 28;

void trace_send(int comm) {
  ++_seq;
  if (trace_record()) *trace_record() = {.context_id = context_of(comm), .sequence = _seq};
}

// At develop level 2 and above a blocking call stands in the request table, with its creation
// time, for as long as it runs.
class Shadow {
 public:
  Shadow(const Entry& call, req_kind kind, const void* buf, int count, int datatype, int peer,
         int tag, int comm) {
    if (call.level() >= develop_level_debug)
      _make_req(comm, kind, const_cast<void*>(buf), count, datatype, peer, tag, &request_, 0, 0, 1);
  }
  ~Shadow() {
    if (request_ != MPI_REQUEST_NULL) _release(handle_kind_t::request, &request_);
  }
  Shadow(const Shadow&) = delete;
  Shadow& operator=(const Shadow&) = delete;

  bool empty() const { return request_ == MPI_REQUEST_NULL; }

 private:
  int request_ = MPI_REQUEST_NULL;
};

// The small-message path: the library allows it, and the data is contiguous and small enough to
// travel in one light-weight transfer.
bool small_message(int count, int datatype, std::int64_t* bytes) {
  if (!_mpi_vorn_lwxfer) return false;
  if (count == 0) {
    *bytes = 0;
    return true;
  }
  const tavo::tavo_type_t layout = row<type_rec>(datatype).tavo_type;
  if (datatype > last_contiguous_predefined && layout->density != vorn::Density::dense)
    return false;
  *bytes = std::int64_t(count) * std::int64_t(layout->size);
  return *bytes <= _mpi_vorn_cpsendbufsz;
}

// Whether a small transfer has nothing to do under the global lock once the transport is done:
// MPI_COMM_WORLD and a predefined datatype hold no references and need no group to name a rank,
// and no shadow request is to be released.
bool lock_free_tail(int datatype, int comm, const Shadow& shadow) {
  return comm == MPI_COMM_WORLD_HANDLE && predefined(handle_kind_t::datatype, datatype) &&
         shadow.empty();
}

// The light-weight send blocks when the transport has no token for the destination: the thread
// that would post the matching receive, or the I/O agent, must be able to run meanwhile.
int send_small(const void* buf, std::int64_t bytes, int datatype, int dest, int tag, int comm,
               bool tail_free) {
  const bool world = comm == MPI_COMM_WORLD_HANDLE;
  const int task = world ? dest : task_of_rank(comm, dest);
  const int context = world ? _min_context : context_of(comm);
  const char* start = static_cast<const char*>(buf);
  if (bytes != 0) start += row<type_rec>(datatype).tavo_type->left_extent;
  const auto send = [&] { return tavo::tavo_send_lw(start, bytes, task, tag, context, 0); };
  if (tail_free) return unlocked_to_the_end(send).rc;
  HeldForCall held{comm, datatype};
  return unlocked(send).rc;
}

// The status and the truncation test of a small receive; under the global lock unless the
// communicator is MPI_COMM_WORLD and nothing is truncated.
int small_received(const tavo::tavo_status_t& ts, int rc, int count, tavo::tavo_type_t layout,
                   int source, int comm, MPI_Status* status) {
  const bool world = comm == MPI_COMM_WORLD_HANDLE;
  if (wanted(status)) {
    status->cancelled = 0;
    status->MPI_SOURCE = source != MPI_ANY_SOURCE ? source
                         : world                  ? int(ts.source)
                                                  : rank_of_task(comm, int(ts.source));
    status->source_task = int(ts.source);
    status->MPI_TAG = ts.tag;
    status->count = ts.bytes;
  }
  const std::int64_t capacity = std::int64_t(count) * std::int64_t(layout->size);
  if (ts.bytes > capacity) return _do_error(comm, int(Err::truncated), capacity, 1);
  return rc;
}

int recv_small(void* buf, int count, int datatype, int source, int tag, int comm,
               MPI_Status* status, bool tail_free) {
  const bool world = comm == MPI_COMM_WORLD_HANDLE;
  const int task = world ? source : task_of_rank(comm, source);
  const int context = world ? _min_context : context_of(comm);
  const tavo::tavo_type_t layout = count == 0 ? vorn::VORN_BYTE : row<type_rec>(datatype).tavo_type;
  tavo::tavo_status_t ts{};
  const auto receive = [&] {
    return tavo::tavo_recv_lw(buf, count, layout, task, tag, context, nullptr, &ts, nullptr, 0, 0);
  };
  if (tail_free) {
    const Outcome o = unlocked_to_the_end(receive);
    if (o.finalized_meanwhile) return o.rc;
    // The report of a truncation runs under the lock, as every report does.
    if (_mpi_multithreaded && ts.bytes > std::int64_t(count) * std::int64_t(layout->size))
      _mpi_lock();
    return small_received(ts, o.rc, count, layout, source, comm, status);
  }
  // Held to the end: the status and the truncation test still read the group and the type.
  HeldForCall held{comm, datatype};
  const Outcome o = unlocked(receive);
  if (o.finalized_meanwhile) return o.rc;
  return small_received(ts, o.rc, count, layout, source, comm, status);
}

int blocking_send(const SendForm& form, const void* buf, int count, int datatype, int dest, int tag,
                  int comm) {
  Entry call{form.name};
  _mpi_routine_name = std::uint32_t(form.routine);
  if (Error e = call.require(send_checks(comm, count, datatype, dest, tag))) return call.report(e);
  Shadow shadow{call, req_kind(form.mode), buf, count, datatype, dest, tag, comm};
  trace_send(comm);
  return _mpi_xsend(buf, count, datatype, dest, tag, comm, int(form.mode));
}

int nonblocking_send(const SendForm& form, const void* buf, int count, int datatype, int dest,
                     int tag, int comm, MPI_Request* request) {
  if (request != nullptr) *request = MPI_REQUEST_NULL;
  Entry call{form.name};
  _mpi_routine_name = std::uint32_t(form.routine);
  if (Error e = call.require(send_checks(comm, count, datatype, dest, tag))) return call.report(e);
  if (Error e = call.check(required(request, Arg::request, comm))) return call.report(e);
  trace_send(comm);
  return _mpi_xisend(buf, count, datatype, dest, tag, comm, request, int(form.mode));
}

}  // namespace

}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, Send, const void* buf, int count, MPI_Datatype datatype, int dest, int tag,
          MPI_Comm comm) {
  Entry call{"MPI_Send"};
  if (call.checks_on()) _mpi_routine_name = std::uint32_t(Routine::send);
  if (Error e =
          call.check(call.checks_on() ? send_checks(comm, count, datatype, dest, tag) : Error{}))
    return call.report(e);
  Shadow shadow{call, req_kind::send, buf, count, datatype, dest, tag, comm};
  trace_send(comm);
  if (dest == MPI_PROC_NULL) return MPI_SUCCESS;
  std::int64_t bytes = 0;
  if (small_message(count, datatype, &bytes))
    return send_small(buf, bytes, datatype, dest, tag, comm,
                      lock_free_tail(datatype, comm, shadow));
  return _mpi_xsend(buf, count, datatype, dest, tag, comm, int(Mode::standard));
}

MPI_ENTRY(int, Recv, void* buf, int count, MPI_Datatype datatype, int source, int tag,
          MPI_Comm comm, MPI_Status* status) {
  Entry call{"MPI_Recv"};
  Error checked;
  if (call.checks_on()) {
    _mpi_routine_name = std::uint32_t(Routine::recv);
    checked = recv_checks(comm, count, datatype, source, tag);
    if (!checked) checked = single_status(status, comm);
    if (!checked) checked = required(status, Arg::status, comm);
  }
  if (Error e = call.check(checked)) return call.report(e);
  Shadow shadow{call, req_kind::recv, buf, count, datatype, source, tag, comm};
  int rc = MPI_SUCCESS;
  std::int64_t bytes = 0;
  if (source == MPI_PROC_NULL) {
    if (wanted(status)) *status = _nullproc_status;
  } else if (small_message(count, datatype, &bytes)) {
    rc = recv_small(buf, count, datatype, source, tag, comm, status,
                    lock_free_tail(datatype, comm, shadow));
  } else {
    rc = _mpi_recv(buf, count, datatype, source, tag, comm, status);
  }
  if (trace_record()) {
    call.relock();
    trace_record()->context_id = context_of(comm);
    if (source != MPI_PROC_NULL && wanted(status))
      trace_record()->sequence = std::uint32_t(status->transport_word);
  }
  return rc;
}

MPI_ENTRY(int, Bsend, const void* buf, int count, MPI_Datatype datatype, int dest, int tag,
          MPI_Comm comm) {
  return blocking_send(send_forms[0], buf, count, datatype, dest, tag, comm);
}

MPI_ENTRY(int, Ssend, const void* buf, int count, MPI_Datatype datatype, int dest, int tag,
          MPI_Comm comm) {
  return blocking_send(send_forms[1], buf, count, datatype, dest, tag, comm);
}

MPI_ENTRY(int, Rsend, const void* buf, int count, MPI_Datatype datatype, int dest, int tag,
          MPI_Comm comm) {
  return blocking_send(send_forms[2], buf, count, datatype, dest, tag, comm);
}

MPI_ENTRY(int, Isend, const void* buf, int count, MPI_Datatype datatype, int dest, int tag,
          MPI_Comm comm, MPI_Request* request) {
  return nonblocking_send(isend_forms[0], buf, count, datatype, dest, tag, comm, request);
}

MPI_ENTRY(int, Ibsend, const void* buf, int count, MPI_Datatype datatype, int dest, int tag,
          MPI_Comm comm, MPI_Request* request) {
  return nonblocking_send(isend_forms[1], buf, count, datatype, dest, tag, comm, request);
}

MPI_ENTRY(int, Issend, const void* buf, int count, MPI_Datatype datatype, int dest, int tag,
          MPI_Comm comm, MPI_Request* request) {
  return nonblocking_send(isend_forms[2], buf, count, datatype, dest, tag, comm, request);
}

MPI_ENTRY(int, Irsend, const void* buf, int count, MPI_Datatype datatype, int dest, int tag,
          MPI_Comm comm, MPI_Request* request) {
  return nonblocking_send(isend_forms[3], buf, count, datatype, dest, tag, comm, request);
}

MPI_ENTRY(int, Irecv, void* buf, int count, MPI_Datatype datatype, int source, int tag,
          MPI_Comm comm, MPI_Request* request) {
  if (request != nullptr) *request = MPI_REQUEST_NULL;
  Entry call{"MPI_Irecv"};
  _mpi_routine_name = std::uint32_t(Routine::irecv);
  if (Error e = call.require(recv_checks(comm, count, datatype, source, tag)))
    return call.report(e);
  if (Error e = call.check(required(request, Arg::request, comm))) return call.report(e);
  const int rc = _mpi_irecv(buf, count, datatype, source, tag, comm, request);
  if (trace_record()) trace_record()->context_id = context_of(comm);
  return rc;
}

MPI_ENTRY(int, Get_count, const MPI_Status* status, MPI_Datatype datatype, int* count) {
  Entry call{"MPI_Get_count"};
  if (Error e = call.require(valid_datatype(datatype, MPI_COMM_WORLD_HANDLE)))
    return call.report(e);
  if (Error e = call.require(wanted(status) ? Error{} : error(int(Err::status_ignore_not_allowed))))
    return call.report(e);
  if (Error e = call.check(required(status, Arg::status))) return call.report(e);
  if (Error e = call.check(required(count, Arg::count))) return call.report(e);
  const std::int64_t size = row<type_rec>(datatype).size;
  const std::int64_t bytes = status->count;
  if (size != 0)
    *count = bytes % size == 0 && bytes / size < (std::int64_t(1) << 31) ? int(bytes / size)
                                                                         : MPI_UNDEFINED;
  else
    *count = bytes == 0 ? 0 : MPI_UNDEFINED;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Buffer_attach, void* buf, int size) {
  Entry call{"MPI_Buffer_attach"};
  if (Error e = call.require(_buffer_attached ? error(int(Err::buffer_attached)) : Error{}))
    return call.report(e);
  if (Error e = call.require(size < 0 ? error(int(Err::negative_buffer_size), size) : Error{}))
    return call.report(e);
  _mpi_buffer_attach(buf, size);
  _buffer_attached = 1;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Buffer_detach, void* buf, int* size) {
  Entry call{"MPI_Buffer_detach"};
  if (Error e = call.check(required(buf, Arg::buffer_addr))) return call.report(e);
  if (Error e = call.check(required(size, Arg::size))) return call.report(e);
  _mpi_buffer_detach(buf, size, 0);
  _buffer_attached = 0;
  return MPI_SUCCESS;
}
