// The one place where MPI terms become transport terms and back: ranks and task ids, communicators
// and context ids, request kinds and send modes, transport statuses and MPI statuses, transport
// errors and MPI errors. Also the completion of point-to-point requests and the blocking cores
// that the API calls and the other rooms use. Called with the global lock held; only the blocking
// cores, the wait and the buffer detach release it, around the one transport call.
#pragma once

#include <cstdint>

#include "mpi.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/handle_table.h"
#include "mpi/core/request_record.h"
#include "tavo/tavo.h"

namespace mpi {

// Set by the transport at start-up: the lowest context id it allows (MPI_COMM_WORLD's) and the
// number of ids it carries; ids below `_min_context` are its control kinds. They belong to the
// context ids of communicators, which define them.
extern int _min_context;
extern int _max_context;

// The context-id range the transport allows; read once at start-up.
void _init_tavo();

// Transport errors: two are recoverable MPI errors reported on MPI_COMM_WORLD, every other one
// stops the job.
int do_tavo_error(int rc);

// References held for the length of a blocking transfer keep a communicator or datatype that the
// application frees meanwhile alive until the call ends; predefined ones need none.
class HeldForCall {
 public:
  HeldForCall(int comm, int datatype);
  ~HeldForCall();
  HeldForCall(const HeldForCall&) = delete;
  HeldForCall& operator=(const HeldForCall&) = delete;

 private:
  int comm_;
  int datatype_;
};

// The task of `rank` in a communicator (its remote group when it has one); negative ranks pass.
int task_of_rank(int comm, int rank);
// The rank of `task` in the same group.
int rank_of_task(int comm, int task);
int context_of(int comm);

// Statuses handed out for the null peer and for null or inactive requests.
extern const MPI_Status _nullproc_status;
extern const MPI_Status _inactive_status;

// The status argument: a real status, MPI_STATUS_IGNORE or MPI_STATUSES_IGNORE.
inline bool wanted(const MPI_Status* s) {
  return s != MPI_STATUS_IGNORE && s != MPI_STATUSES_IGNORE;
}

// A transport call that may block runs with the global lock released. Once the lock is back, a
// finalization that happened meanwhile wins over whatever the transport said.
struct Outcome {
  int rc;
  bool finalized_meanwhile;
};

template <class Call>
Outcome unlocked(Call&& call) {
  if (!_mpi_multithreaded) return {call(), false};
  _mpi_unlock();
  const int rc = call();
  _mpi_lock();
  if (finalized()) {
    _do_error(MPI_COMM_WORLD_HANDLE, int(Err::already_finalized), ERR_NO_VALUE, 1);
    return {int(Err::already_finalized), true};
  }
  return {rc, false};
}

// As `unlocked`, for a call that has nothing left to do under the global lock when the transport
// succeeds: the lock stays released, and the entry frame, which releases it only when held, ends
// the call without taking it once more. The finalization test still runs on the way back; a
// caller that reports an error takes the lock back first (`_mpi_lock`).
template <class Call>
Outcome unlocked_to_the_end(Call&& call) {
  if (!_mpi_multithreaded) return {call(), false};
  _mpi_unlock();
  const int rc = call();
  if (finalized()) {
    _mpi_lock();
    _do_error(MPI_COMM_WORLD_HANDLE, int(Err::already_finalized), ERR_NO_VALUE, 1);
    return {int(Err::already_finalized), true};
  }
  return {rc, false};
}

int _mpi_start(int* request);
// Fills the status of a completed request from the transport's. A truncated receive (117) keeps
// what arrived and stays, complete, for the next wait or test, which reports it again and
// releases it.
int finish(int* request, const tavo::tavo_status_t* ts, MPI_Status* status);
// A transport handle still in its slot after completion is given back.
void let_go_of_leftover(std::uint64_t& handle);
int _ptp_wait(int* request, MPI_Status* status);
int _ptp_test(int* request, int* flag, MPI_Status* status);
int _ptp_transparent_test(int* request, int* flag);
int _ptp_get_status(int* request, int* flag, MPI_Status* status);

// The count is 64-bit so that a packed copy of more than 2 GiB goes as one message of MPI_PACKED.
int _mpi_xsend(const void* buf, std::int64_t count, int datatype, int dest, int tag, int comm,
               int mode);
int _mpi_xisend(const void* buf, int count, int datatype, int dest, int tag, int comm, int* request,
                int mode);
int _mpi_recv(void* buf, int count, int datatype, int source, int tag, int comm,
              MPI_Status* status);
int _mpi_irecv(void* buf, int count, int datatype, int source, int tag, int comm, int* request);
int _mpi_probe(int source, int tag, int comm, int* flag, MPI_Status* status, int blocking);

int _mpi_buffer_attach(void* address, std::int64_t size);
int _mpi_buffer_detach(void* address_out, int* size_out, int no_unlock);

int _mpi_request_free(int* request);
int _mpi_cancel(int* request);

// The small-message path: allowed when not 0, up to this many bytes. Set at start-up.
extern int _mpi_vorn_lwxfer;
extern int _mpi_vorn_cpsendbufsz;

// 1 while a buffered-send buffer is attached.
extern int _buffer_attached;
// The finalize step that waits until the buffered sends still in an attached buffer have left,
// and detaches it. Runs with the global lock released.
void detach_buffer_at_finalize();

// The trace counter shared by the point-to-point calls.
extern std::uint32_t _seq;

}  // namespace mpi
