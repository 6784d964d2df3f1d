// Agent messages over the transport: plain bytes on the private I/O communicator's context, with
// the global lock released around every call that may block (and retaken after it).
#pragma once

#include <cstdint>

#include "mpi/core/error_table.h"
#include "tavo/tavo.h"

namespace mpi {

// Releases the global lock for its scope when the calling thread holds it.
class LockReleased {
 public:
  LockReleased();
  ~LockReleased();
  LockReleased(const LockReleased&) = delete;
  LockReleased& operator=(const LockReleased&) = delete;

 private:
  bool held_;
};

// Asked after each step that ran with the global lock released, once nothing of the step is left
// in flight: when MPI_Finalize ran meanwhile, error 151 is reported on the world communicator
// (the lock taken back) and returned, and the file call returns it at once; otherwise 0.
int finalized_meanwhile();

// For its scope, the calling agent thread runs an access that an application thread handed over:
// no call of the application runs on this thread, so `finalized_meanwhile` stays quiet here; the
// application's wait for the access finds MPI_Finalize.
class ServingHandedOverAccess {
 public:
  ServingHandedOverAccess();
  ~ServingHandedOverAccess();
  ServingHandedOverAccess(const ServingHandedOverAccess&) = delete;
  ServingHandedOverAccess& operator=(const ServingHandedOverAccess&) = delete;

 private:
  bool outer_;
};

// Whether an internal collective or point-to-point call found (and reported) the same.
inline bool finalized_during(int rc) { return rc == int(Err::already_finalized); }

// Blocking.
int io_send(const void* buf, std::int64_t bytes, int task, int tag);
int io_recv(void* buf, std::int64_t bytes, int task, int tag,
            tavo::tavo_status_t* status = nullptr);
// Nonblocking; the handle is freed at once, so the send completes on its own.
int io_send_detached(const void* buf, std::int64_t bytes, int task, int tag);
int io_irecv(void* buf, std::int64_t bytes, int task, int tag, std::uint64_t* handle);
// Through a layout, from `base`.
int io_isend_layout(const void* base, tavo::tavo_type_t layout, int task, int tag,
                    std::uint64_t* handle);
int io_irecv_layout(void* base, tavo::tavo_type_t layout, int task, int tag, std::uint64_t* handle);
int io_wait_all(int n, std::uint64_t* handles, tavo::tavo_status_t* statuses = nullptr);

}  // namespace mpi
