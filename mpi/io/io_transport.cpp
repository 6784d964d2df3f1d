/*
 * Wraps the transport's send, receive and wait calls so that agent messages travel on the I/O
 * context. The blocking wrappers give up the global lock around the transport call, while the
 * nonblocking ones leave the lock as the caller has it. A thread-local flag, set for a scope by
 * ServingHandedOverAccess, makes finalized_meanwhile return 0 on that thread.
 */
#include "mpi/io/io_transport.h"

#include "mpi/core/comm_record.h"
#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"
#include "mpi/core/global_lock.h"
#include "mpi/io/io_config.h"

namespace mpi {

// held_ remembers whether this scope gave the lock up. A nested scope finds the lock not held, so
// neither its constructor nor its destructor touches it.
LockReleased::LockReleased() : held_(_mpi_multithreaded && holds_global_lock()) {
  if (held_) _mpi_unlock();
}

LockReleased::~LockReleased() {
  if (held_) _mpi_lock();
}

namespace {
thread_local bool serving_handed_over = false;
}  // namespace

// Keeps the earlier flag value, so leaving a nested scope does not end the outer one's effect.
ServingHandedOverAccess::ServingHandedOverAccess() : outer_(serving_handed_over) {
  serving_handed_over = true;
}

ServingHandedOverAccess::~ServingHandedOverAccess() { serving_handed_over = outer_; }

int finalized_meanwhile() {
  if (!_mpi_multithreaded || serving_handed_over || !finalized()) return 0;
  return _do_error(MPI_COMM_WORLD_HANDLE, int(Err::already_finalized), ERR_NO_VALUE, 1);
}

namespace {
int context() { return io_config().io_context; }
}  // namespace

int io_send(const void* buf, std::int64_t bytes, int task, int tag) {
  LockReleased released;
  return tavo::tavo_send(buf, bytes, vorn::VORN_BYTE, task, tag, context(), nullptr, nullptr,
                         tavo::Mode::standard, nullptr, 0, 0, 0);
}

int io_recv(void* buf, std::int64_t bytes, int task, int tag, tavo::tavo_status_t* status) {
  LockReleased released;
  // Receives the status when the caller passes none, so the transport gets a valid pointer either
  // way.
  tavo::tavo_status_t scratch;
  return tavo::tavo_recv(buf, bytes, vorn::VORN_BYTE, task, tag, context(), nullptr,
                         status != nullptr ? status : &scratch, nullptr, 0, 0);
}

int io_send_detached(const void* buf, std::int64_t bytes, int task, int tag) {
  std::uint64_t handle = 0;
  const int rc = tavo::tavo_send(buf, bytes, vorn::VORN_BYTE, task, tag, context(), nullptr,
                                 &handle, tavo::Mode::standard, nullptr, 0, 0, 0);
  if (rc == 0 && handle != 0) tavo::tavo_request_free(&handle);
  return rc;
}

int io_irecv(void* buf, std::int64_t bytes, int task, int tag, std::uint64_t* handle) {
  return tavo::tavo_recv(buf, bytes, vorn::VORN_BYTE, task, tag, context(), handle, nullptr,
                         nullptr, 0, 0);
}

int io_isend_layout(const void* base, tavo::tavo_type_t layout, int task, int tag,
                    std::uint64_t* handle) {
  return tavo::tavo_send(base, 1, layout, task, tag, context(), nullptr, handle,
                         tavo::Mode::standard, nullptr, 0, 0, 0);
}

int io_irecv_layout(void* base, tavo::tavo_type_t layout, int task, int tag,
                    std::uint64_t* handle) {
  return tavo::tavo_recv(base, 1, layout, task, tag, context(), handle, nullptr, nullptr, 0, 0);
}

int io_wait_all(int n, std::uint64_t* handles, tavo::tavo_status_t* statuses) {
  // An empty wait returns before the lock is released, so no other thread can slip in.
  if (n == 0) return 0;
  LockReleased released;
  return tavo::tavo_wait(n, handles, nullptr, statuses, 1, n, 1);
}

}  // namespace mpi
