// The combined send and receive, and its cores, which the communicator and file rooms also use
// for their own exchanges. The receive is posted before the send, so two tasks that exchange
// with each other cannot deadlock.
#include "mpi/pt2pt/sendrecv.h"

#include <cstdlib>
#include <cstring>

#include "mpi/core/argument_checks.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/memory.h"
#include "mpi/core/record_constructors.h"
#include "mpi/core/trace_hook.h"
#include "mpi/core/type_record.h"
#include "mpi/datatype/layout_programs.h"
#include "mpi/env/job_start.h"
#include "mpi/pt2pt/completion.h"
#include "mpi/pt2pt/transport_glue.h"

namespace mpi {

namespace {

// A failed send takes its receive back with it, so that no message lands in the caller's buffer
// after the call has returned. A receive that had already matched is waited for. Once the library
// is finalized the transport, and the receive with it, is gone.
void withdraw_receive(int* request) {
  if (*request == MPI_REQUEST_NULL || finalized()) return;
  _mpi_cancel(request);
  _mpi_wait(request, MPI_STATUS_IGNORE);
  if (*request != MPI_REQUEST_NULL) _mpi_request_free(request);
}

}  // namespace

int _mpi_sendrecv(const void* sbuf, std::int64_t scount, int stype, int dest, int stag, void* rbuf,
                  int rcount, int rtype, int source, int rtag, int comm, MPI_Status* status) {
  int request = MPI_REQUEST_NULL;
  if (source != MPI_PROC_NULL)
    if (int rc = _mpi_irecv(rbuf, rcount, rtype, source, rtag, comm, &request)) return rc;
  if (dest != MPI_PROC_NULL)
    if (int rc = _mpi_xsend(sbuf, scount, stype, dest, stag, comm, 0)) {
      withdraw_receive(&request);
      return rc;
    }
  if (source != MPI_PROC_NULL) {
    // A truncated receive stays for a next wait, which nobody here will make.
    const int rc = _mpi_wait(&request, status);
    if (request != MPI_REQUEST_NULL) _mpi_request_free(&request);
    return rc;
  }
  if (wanted(status)) *status = _nullproc_status;
  return MPI_SUCCESS;
}

int _mpi_sendrecv_replace(void* buf, int count, int datatype, int dest, int stag, int source,
                          int rtag, int comm, MPI_Status* status) {
  if (dest == MPI_PROC_NULL)
    return _mpi_sendrecv(nullptr, 0, datatype, dest, stag, buf, count, datatype, source, rtag, comm,
                         status);
  const type_rec& t = row<type_rec>(datatype);
  const std::int64_t bytes = std::int64_t(count) * t.size;
  void* raw = nullptr;
  const void* copy = nullptr;
  std::int64_t send_count = count;
  int send_type = datatype;
  if ((t.flags & type_flag::dense)) {
    void* aside = typbuf_alloc(count, datatype, &raw);
    _mpi_copy_normal(static_cast<char*>(aside) + t.true_lb, static_cast<char*>(buf) + t.true_lb,
                     std::size_t(bytes));
    copy = aside;
  } else {
    raw = _mem_alloc(std::size_t(bytes));
    std::int64_t position = 0;
    _mpi_pack(buf, count, t.tavo_type, raw, bytes, &position);
    copy = raw;
    send_count = bytes;
    send_type = MPI_PACKED;
  }
  const int rc = _mpi_sendrecv(copy, send_count, send_type, dest, stag, buf, count, datatype,
                               source, rtag, comm, status);
  std::free(raw);
  return rc;
}

namespace {

constexpr std::uint32_t sendrecv_routine = 18;
constexpr std::uint32_t sendrecv_replace_routine = 19;

// Released at the end of the call: the shadow that stands in the request table for a
// send-receive at develop level 2 and above.
class SendrecvShadow {
 public:
  SendrecvShadow(int comm, const void* sbuf, int scount, int stype, int stag, int dest, void* rbuf,
                 int rcount, int rtype, int source, int rtag) {
    if (develop_level() >= develop_level_debug)
      _make_sendrecv_req(comm, &request_, const_cast<void*>(sbuf), scount, stype, stag, dest, rbuf,
                         rcount, rtype, source, rtag);
  }
  ~SendrecvShadow() {
    if (request_ != MPI_REQUEST_NULL) _close_sendrecv_req(&request_);
  }
  SendrecvShadow(const SendrecvShadow&) = delete;
  SendrecvShadow& operator=(const SendrecvShadow&) = delete;

 private:
  int request_ = MPI_REQUEST_NULL;
};

// The send count and datatype are checked before the communicator; their errors go to
// MPI_COMM_WORLD's handler while the communicator is not known to be valid.
int reporting_comm(int comm) { return valid_handle(handle_kind_t::comm, comm) ? comm : 0; }

void trace_exchange(int comm, const MPI_Status* status, bool after) {
  auto* t = _trc_enabled ? static_cast<trace_rec_t*>(pthread_getspecific(_trc_key)) : nullptr;
  if (!t) return;
  if (!after) {
    *t = {.context_id = context_of(comm), .sequence = _seq};
  } else if (wanted(status)) {
    t->kind = status->transport_word;
  }
}

}  // namespace
}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, Sendrecv, const void* sbuf, int scount, MPI_Datatype stype, int dest, int stag,
          void* rbuf, int rcount, MPI_Datatype rtype, int source, int rtag, MPI_Comm comm,
          MPI_Status* status) {
  Entry call{"MPI_Sendrecv"};
  _mpi_routine_name = sendrecv_routine;
  const int on = reporting_comm(comm);
  Error checked = valid_count(scount, on);
  if (!checked) checked = valid_datatype(stype, on);
  if (!checked) checked = valid_comm(comm);
  if (!checked) checked = valid_dest(dest, comm);
  if (!checked) checked = valid_send_tag(stag, comm);
  if (!checked) checked = valid_count(rcount, comm);
  if (!checked) checked = valid_datatype(rtype, comm);
  if (!checked) checked = valid_source(source, comm);
  if (!checked) checked = valid_recv_tag(rtag, comm);
  if (!checked) checked = single_status(status, comm);
  if (Error e = call.require(checked)) return call.report(e);
  if (Error e = call.check(required(status, Arg::status, comm))) return call.report(e);
  SendrecvShadow shadow{comm, sbuf, scount, stype, stag, dest, rbuf, rcount, rtype, source, rtag};
  ++_seq;
  trace_exchange(comm, status, false);
  const int rc = _mpi_sendrecv(sbuf, scount, stype, dest, stag, rbuf, rcount, rtype, source, rtag,
                               comm, status);
  trace_exchange(comm, status, true);
  return rc;
}

MPI_ENTRY(int, Sendrecv_replace, void* buf, int count, MPI_Datatype datatype, int dest, int stag,
          int source, int rtag, MPI_Comm comm, MPI_Status* status) {
  Entry call{"MPI_Sendrecv_replace"};
  _mpi_routine_name = sendrecv_replace_routine;
  const int on = reporting_comm(comm);
  Error checked = valid_count(count, on);
  if (!checked) checked = valid_datatype(datatype, on);
  if (!checked) checked = valid_comm(comm);
  if (!checked) checked = valid_dest(dest, comm);
  if (!checked) checked = valid_send_tag(stag, comm);
  if (!checked) checked = valid_source(source, comm);
  if (!checked) checked = valid_recv_tag(rtag, comm);
  if (!checked) checked = single_status(status, comm);
  if (Error e = call.require(checked)) return call.report(e);
  if (Error e = call.check(required(status, Arg::status, comm))) return call.report(e);
  SendrecvShadow shadow{comm, buf, count, datatype, stag, dest, buf, count, datatype, source, rtag};
  ++_seq;
  trace_exchange(comm, status, false);
  const int rc =
      _mpi_sendrecv_replace(buf, count, datatype, dest, stag, source, rtag, comm, status);
  trace_exchange(comm, status, true);
  return rc;
}
