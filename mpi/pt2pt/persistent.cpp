// Persistent requests: the init calls record a whole operation in an inactive request; a start
// hands it to the transport; completion returns it to the inactive state, and only a free
// destroys it.
#include <cstdint>

#include "mpi/core/argument_checks.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/record_constructors.h"
#include "mpi/core/trace_hook.h"
#include "mpi/pt2pt/point_checks.h"
#include "mpi/pt2pt/transport_glue.h"

namespace mpi {
namespace {

// Creates persistent sends and receives and starts them. The init entry points differ in the
// constant InitForm they pass to make_persistent, which picks the checks by kind and has _make_req
// build the record. Start and Startall put a request through start_check before start, which
// raises the record's user count. That count tells a started request from an idle one, so start
// must not run on a request that start_check has not accepted. _seq is shared by all starts and
// advances for non-receives only.
struct InitForm {
  const char* name;
  std::uint32_t routine;
  req_kind kind;
};

constexpr InitForm send_init{"MPI_Send_init", 67, req_kind::send};
constexpr InitForm bsend_init{"MPI_Bsend_init", 64, req_kind::bsend};
constexpr InitForm ssend_init{"MPI_Ssend_init", 68, req_kind::ssend};
constexpr InitForm rsend_init{"MPI_Rsend_init", 65, req_kind::rsend};
constexpr InitForm recv_init{"MPI_Recv_init", 66, req_kind::recv};

int make_persistent(const InitForm& form, const void* buf, int count, int datatype, int peer,
                    int tag, int comm, int* request) {
  // Cleared before the checks, so a rejected init leaves the caller a null handle. The pointer's
  // own check comes later, hence the test here.
  if (request != nullptr) *request = MPI_REQUEST_NULL;
  Entry call{form.name};
  _mpi_routine_name = form.routine;
  const Error checked = form.kind == req_kind::recv ? recv_checks(comm, count, datatype, peer, tag)
                                                    : send_checks(comm, count, datatype, peer, tag);
  if (Error e = call.require(checked)) return call.report(e);
  if (Error e = call.check(required(request, Arg::request, comm))) return call.report(e);
  trace_context(comm);
  // Sends and receives share one creation call that takes a mutable buffer, so the const of a send
  // buffer is cast away.
  return _make_req(comm, form.kind, const_cast<void*>(buf), count, datatype, peer, tag, request, 1,
                   0, 1);
}

Error start_check(int request) {
  if (request == MPI_REQUEST_NULL) return error(int(Err::null_request));
  if (!valid_handle(handle_kind_t::request, request)) return error(int(Err::bad_request), request);
  // The record may be read only now that the handle is known to be non-null and valid.
  const req_rec& r = row<req_rec>(request);
  if (!r.persistent()) return error(int(Err::not_persistent), request);
  // An idle persistent request has a count of 1. start raises it to 2, and release_completed in
  // request_arrays.cpp brings it back to 1, which keeps the record for the next round.
  if (r.header.user > 1) return error(int(Err::request_active), request, r.comm);
  return {};
}

// `t`, when a tool traces the call, is the request's record.
int start(int* request, trace_rec_t* t) {
  req_rec& r = row<req_rec>(*request);
  // Advanced before the trace record is filled, so a traced send shows its own number, while a
  // receive shows the number of the latest send started.
  if (r.kind != req_kind::recv) ++_seq;
  if (t) {
    t->kind = std::int32_t(r.kind);
    t->context_id = context_of(r.comm);
    t->sequence = _seq;
  }
  ++r.header.user;
  return _mpi_start(request);
}

}  // namespace
}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, Send_init, const void* buf, int count, MPI_Datatype datatype, int dest, int tag,
          MPI_Comm comm, MPI_Request* request) {
  return make_persistent(send_init, buf, count, datatype, dest, tag, comm, request);
}

MPI_ENTRY(int, Bsend_init, const void* buf, int count, MPI_Datatype datatype, int dest, int tag,
          MPI_Comm comm, MPI_Request* request) {
  return make_persistent(bsend_init, buf, count, datatype, dest, tag, comm, request);
}

MPI_ENTRY(int, Ssend_init, const void* buf, int count, MPI_Datatype datatype, int dest, int tag,
          MPI_Comm comm, MPI_Request* request) {
  return make_persistent(ssend_init, buf, count, datatype, dest, tag, comm, request);
}

MPI_ENTRY(int, Rsend_init, const void* buf, int count, MPI_Datatype datatype, int dest, int tag,
          MPI_Comm comm, MPI_Request* request) {
  return make_persistent(rsend_init, buf, count, datatype, dest, tag, comm, request);
}

MPI_ENTRY(int, Recv_init, void* buf, int count, MPI_Datatype datatype, int source, int tag,
          MPI_Comm comm, MPI_Request* request) {
  return make_persistent(recv_init, buf, count, datatype, source, tag, comm, request);
}

MPI_ENTRY(int, Start, MPI_Request* request) {
  Entry call{"MPI_Start"};
  if (Error e = call.check(required(request, Arg::request))) return call.report(e);
  if (Error e = call.require(start_check(*request))) return call.report(e);
  return start(request, trace_record());
}

MPI_ENTRY(int, Startall, int count, MPI_Request* requests) {
  Entry call{"MPI_Startall"};
  if (Error e = call.require(valid_count(count, MPI_COMM_WORLD_HANDLE))) return call.report(e);
  if (Error e = call.check(required(requests, count, Arg::array_of_requests)))
    return call.report(e);
  int rc = MPI_SUCCESS;
  trace_rec_t* const traced = trace_record();  // one record for each request
  for (int i = 0; i < count; ++i) {
    // Checked one at a time just before its start, so an error at entry i returns with the entries
    // before it already started. A handle listed twice fails at its second place, because the
    // first start made it active.
    if (Error e = call.require(start_check(requests[i]))) return call.report(e);
    if ((rc = start(&requests[i], traced ? traced + i : nullptr)) != MPI_SUCCESS) return rc;
  }
  return rc;
}
