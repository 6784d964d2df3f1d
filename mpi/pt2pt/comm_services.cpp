// The point-to-point calls that the communicator room builds its exchanges from: MPI_INT data in
// standard mode, through the blocking cores and the combined wait.
#include "mpi/comm/services.h"
#include "mpi/core/entry.h"
#include "mpi/core/error_report.h"
#include "mpi/pt2pt/request_arrays.h"
#include "mpi/pt2pt/sendrecv.h"
#include "mpi/pt2pt/transport_glue.h"
#include "platform/roq/job_stop.h"

namespace mpi {

namespace {
constexpr int standard_mode = 0;
}

int send_ints(const std::int32_t* buf, int count, int dest, int tag, int comm) {
  return _mpi_xsend(buf, count, MPI_INT, dest, tag, comm, standard_mode);
}

int recv_ints(std::int32_t* buf, int count, int source, int tag, int comm) {
  return _mpi_recv(buf, count, MPI_INT, source, tag, comm, MPI_STATUS_IGNORE);
}

// One peer and one tag serve both directions, so both sides must call with the same tag; the two
// counts may differ.
int sendrecv_ints(const std::int32_t* out, int out_count, std::int32_t* in, int in_count, int peer,
                  int tag, int comm) {
  return _mpi_sendrecv(out, out_count, MPI_INT, peer, tag, in, in_count, MPI_INT, peer, tag, comm,
                       MPI_STATUS_IGNORE);
}

int sendrecv_replace_ints(std::int32_t* buf, int count, int peer, int tag, int comm) {
  return _mpi_sendrecv_replace(buf, count, MPI_INT, peer, tag, peer, tag, comm, MPI_STATUS_IGNORE);
}

// The handle stored in `request` has to be completed later, for instance by wait_all, and `buf`
// must stay in place until then.
int irecv_ints(std::int32_t* buf, int count, int source, int tag, int comm, int* request) {
  return _mpi_irecv(buf, count, MPI_INT, source, tag, comm, request);
}

// Asks for no statuses and passes no result on, so callers cannot learn of a failure from here.
void wait_all(int n, int* requests) { _wait_all(n, requests, nullptr); }

void fatal_error_now(int comm, int code) {
  // The handler takes its arguments by address, hence the local copies; `has_value` 0 marks the
  // message as having no value to print.
  int handle = comm;
  int has_value = 0;
  std::int64_t value = ERR_NO_VALUE;
  call_errhandler(_fatal_error, &handle, &code, routine_name(), &has_value, &value);
  // Reached if the handler returns, so the job is stopped in that case too.
  roq::_mp_stopall(roq::stop_fatal);
}

}  // namespace mpi
