// Agent messages over the transport: plain bytes on the private I/O communicator's context, with
// the global lock released around every call that may block (and retaken after it).
#pragma once

#include <cstdint>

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
