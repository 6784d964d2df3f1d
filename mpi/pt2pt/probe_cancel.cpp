// Probing for a message and cancelling a request.
#include "mpi/core/argument_checks.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/request_record.h"
#include "mpi/core/trace_hook.h"
#include "mpi/pt2pt/completion.h"
#include "mpi/pt2pt/generalized.h"
#include "mpi/pt2pt/transport_glue.h"

namespace mpi {
namespace {

// Checks and runs probes, and dispatches cancel calls by request kind. Iprobe and Probe share one
// helper and differ in the blocking argument and in who owns the flag. Cancel reads the request's
// record only after the handle has passed its checks, then refuses, ignores or forwards the
// request. Test_cancelled touches no request: it reads the cancelled word that completion left in
// the status.
Error probe_checks(int source, int tag, int comm, const MPI_Status* status) {
  if (Error e = valid_comm(comm)) return e;
  if (Error e = valid_source(source, comm)) return e;
  if (Error e = valid_recv_tag(tag, comm)) return e;
  return single_status(status, comm);
}

int probe(const char* routine, int source, int tag, int comm, int* flag, MPI_Status* status,
          int blocking) {
  Entry call{routine};
  if (Error e = call.require(probe_checks(source, tag, comm, status))) return call.report(e);
  if (Error e = call.check(required(flag, Arg::flag, comm))) return call.report(e);
  if (Error e = call.check(required(status, Arg::status, comm))) return call.report(e);
  const int rc = _mpi_probe(source, tag, comm, flag, status, blocking);
  trace_context(comm);
  return rc;
}

}  // namespace
}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, Iprobe, int source, int tag, MPI_Comm comm, int* flag, MPI_Status* status) {
  return probe("MPI_Iprobe", source, tag, comm, flag, status, 0);
}

MPI_ENTRY(int, Probe, int source, int tag, MPI_Comm comm, MPI_Status* status) {
  // MPI_Probe has no flag argument, so a local one satisfies the helper's pointer check and its
  // value is dropped.
  int flag = 0;
  return probe("MPI_Probe", source, tag, comm, &flag, status, 1);
}

MPI_ENTRY(int, Cancel, MPI_Request* request) {
  Entry call{"MPI_Cancel"};
  if (Error e = call.check(required(request, Arg::request))) return call.report(e);
  // Null is tested first so that it gets its own error instead of the one for a bad handle.
  if (Error e = call.require(*request == MPI_REQUEST_NULL ? error(int(Err::null_request))
                             : !valid_handle(handle_kind_t::request, *request)
                                 ? error(int(Err::bad_request), *request)
                                 : Error{}))
    return call.report(e);
  const req_rec& r = row<req_rec>(*request);
  if (r.kind == req_kind::collective)
    return call.report(error(int(Err::cancel_collective), ERR_NO_VALUE, r.comm));
  trace_request(*request);
  // Cancelling a file request succeeds and does nothing, whereas a collective one was refused
  // above as an error.
  if (r.kind == req_kind::file) return MPI_SUCCESS;
  if (r.kind == req_kind::generalized) return _gr_cancel(request);
  return _mpi_cancel(request);
}

MPI_ENTRY(int, Test_cancelled, const MPI_Status* status, int* flag) {
  Entry call{"MPI_Test_cancelled"};
  // The ignore marker has no cancelled word to read, so it is refused before the ordinary pointer
  // check.
  if (Error e = call.require(wanted(status) ? Error{} : error(int(Err::status_ignore_not_allowed))))
    return call.report(e);
  if (Error e = call.check(required(status, Arg::status))) return call.report(e);
  if (Error e = call.check(required(flag, Arg::flag))) return call.report(e);
  *flag = status->cancelled;
  return MPI_SUCCESS;
}
