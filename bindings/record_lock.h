// The bindings mark records (keyvals, error handlers, operators, requests, representations) with
// the language of the functions they hold, and the C++ trampolines read a communicator's kind.
// Each is one short access under the global lock, which RecordLock holds when the library runs
// thread-safe and the caller does not hold it already (an error raised while finalizing may).
#pragma once

#include "mpi/core/global_lock.h"

namespace tavo::bindings {

class RecordLock {
 public:
  RecordLock()
      : taken_(mpi::_mpi_multithreaded && mpi::_mpi_initialized && !mpi::holds_global_lock()) {
    if (taken_) mpi::_mpi_lock();
  }
  ~RecordLock() {
    if (taken_) mpi::_mpi_unlock();
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  bool taken_;
};

}  // namespace tavo::bindings
