#include "mpi/core/entry.h"

#include "mpi/core/error_report.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/thread_registry.h"
#include "platform/roq/job_record.h"

namespace mpi {

namespace {

constexpr const char* internal_routine = "internal routine";

// The routine in progress: per thread in the thread-safe library (null until the thread's first
// named call), one word otherwise.
thread_local const char* thread_routine = nullptr;
const char* _routine = internal_routine;

void store_routine(const char* name) {
  if (_mpi_multithreaded)
    thread_routine = name;
  else
    _routine = name;
}

}  // namespace

int develop_level() { return roq::mp_env().develop_level.load(std::memory_order_relaxed); }

const char* routine_name() {
  if (!_mpi_multithreaded) return _routine;
  return thread_routine ? thread_routine : "routine unknown";
}

void restore_routine_name(const char* name) { store_routine(name); }

Entry::Entry(const char* routine) : checks_on_{develop_level() != 0} {
  if (_mpi_multithreaded) lock();
  if (checks_on_) {
    store_routine(routine);
    if (!_mpi_initialized) {
      _do_error(0, 150, ERR_NO_VALUE, 0);  // fatal: no handler can be used yet
    } else if (finalized()) {
      _do_error(0, 151, ERR_NO_VALUE, 0);
      locked_ = holds_global_lock();
      refusal_ = {.code = 151, .reported = true};
      return;
    }
  }
  if (_mpi_multithreaded) register_thread();
}

Entry::Entry(const char* routine, NameOnly) : checks_on_{develop_level() != 0} {
  if (_mpi_multithreaded) lock();
  store_routine(routine);
}

Entry::~Entry() {
  if (locked_) unlock();
  store_routine(internal_routine);
}

void Entry::lock() {
  _mpi_lock();
  locked_ = true;
}

void Entry::unlock() {
  _mpi_unlock();
  locked_ = false;
}

int Entry::report(const Error& e) {
  if (e.reported) return e.code;
  _do_error(e.on, e.code, e.value, 0);
  locked_ = holds_global_lock();
  return e.code;
}

Unlocked::Unlocked(Entry& call) : call_{call}, released_{call.locked_} {
  if (released_) call_.unlock();
}

Unlocked::~Unlocked() {
  if (released_) call_.lock();
}

Error Unlocked::relock() {
  if (released_) {
    call_.lock();
    released_ = false;
  }
  if (finalized()) return {.code = 151};
  return {};
}

}  // namespace mpi
