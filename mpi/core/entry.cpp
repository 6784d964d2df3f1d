#include "mpi/core/entry.h"

#include "mpi/core/comm_record.h"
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

namespace {

// The frame's way in, with the develop level read once by the caller.
int enter(const char* routine, int level) {
  if (_mpi_multithreaded) _mpi_lock();
  // One word holds the single-threaded library's routine, cheaply set at every level; a thread's
  // own record is kept only when checks are on.
  if (!_mpi_multithreaded) _routine = routine;
  if (level != develop_level_minimum) {
    if (_mpi_multithreaded) thread_routine = routine;
    if (!_mpi_initialized)  // fatal: no handler can be used yet
      return _do_error(MPI_COMM_WORLD_HANDLE, int(Err::not_initialized), ERR_NO_VALUE, 0);
    if (finalized())
      return _do_error(MPI_COMM_WORLD_HANDLE, int(Err::already_finalized), ERR_NO_VALUE, 0);
  }
  if (_mpi_multithreaded) register_thread();
  return 0;
}

}  // namespace

int enter_frame(const char* routine) { return enter(routine, develop_level()); }

void leave_frame() {
  if (_mpi_multithreaded && holds_global_lock()) _mpi_unlock();
  store_routine(internal_routine);
}

Entry::Entry(const char* routine) : level_{develop_level()}, checks_on_{level_ != 0} {
  const int refused = enter(routine, level_);
  locked_ = _mpi_multithreaded && holds_global_lock();
  if (refused) refusal_ = {.code = refused, .reported = true};
}

Entry::Entry(const char* routine, NameOnly) : level_{develop_level()}, checks_on_{level_ != 0} {
  if (_mpi_multithreaded) lock();
  store_routine(routine);
}

Entry::~Entry() {
  if (locked_ && holds_global_lock()) unlock();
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

void Entry::relock() {
  if (locked_ && !holds_global_lock()) _mpi_lock();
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
