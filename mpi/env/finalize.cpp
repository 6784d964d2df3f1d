#include "mpi/env/finalize.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

#include "mpi.h"
#include "mpi/coll/barrier.h"
#include "mpi/comm/attributes.h"
#include "mpi/comm/info.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/user_errors.h"
#include "mpi/env/start_services.h"
#include "platform/roq/exit_value.h"
#include "platform/roq/job.h"
#include "platform/roq/job_record.h"
#include "platform/roq/job_stop.h"
#include "platform/roq/messages.h"
#include "tavo/tavo.h"

namespace mpi {

FinalizeSteps finalize_steps{};

namespace {

// Exit values that mean "left without finalizing" rather than a failure the user already sees:
// 1 and anything from 128 up (signals, failed start-up) are not warned about.
constexpr bool warn_on_exit(int value) { return value == 0 || (value >= 2 && value <= 127); }
constexpr int left_without_finalize = 193;
constexpr int abort_status_base = 256;
// How MPI_Finalize deletes SELF's attributes: a failing delete function is reported as 391.
constexpr int finalize_mode = 1;

// MPI_COMM_SELF is released first: its attributes' delete callbacks run while everything still
// works.
void release_comm_self() {
  comm_rec& self = comm_of(MPI_COMM_SELF_HANDLE);
  drop_ref(handle_kind_t::errhandler, self.errhandler);
  self.errhandler = int(PredefinedErrh::fatal);
  take_ref(handle_kind_t::errhandler, self.errhandler);
  for (int slot = 0; slot < self.nslots; ++slot)
    if (self.slots[slot].present &&
        delete_callback(MPI_COMM_SELF_HANDLE, slot, AttrKind::comm, finalize_mode) != 0)
      break;
  // The application's reference goes, but SELF, like the world, is never destroyed: its row, its
  // context id and its groups stay until the process ends.
  --header(handle_kind_t::comm, MPI_COMM_SELF_HANDLE).user;
}

// The world is never released like other communicators: its mutex goes with the library.
void free_world_mutex() {
  comm_rec& world = comm_of(MPI_COMM_WORLD_HANDLE);
  if (world.mutex == nullptr) return;
  pthread_mutex_destroy(world.mutex);
  std::free(world.mutex);
  world.mutex = nullptr;
}

template <class F, class... A>
auto run(F* step, A... args) {
  if constexpr (std::is_void_v<decltype(step(args...))>) {
    if (step) step(args...);
  } else {
    return step ? step(args...) : decltype(step(args...)){};
  }
}

int finalize() {
  Entry call{"MPI_Finalize"};
  if (Error e = call.check({})) return call.report(e);
  begin_finalizing();

  release_comm_self();
  coll::_mpi_barrier(MPI_COMM_WORLD_HANDLE, nullptr, 0);
  set_finalized();
  roq::_mp_finalize_req();

  {
    Unlocked open{call};
    run(finalize_steps.detach_buffer);
    run(finalize_steps.finish_agent_commands);
  }
  // With a file still open, another thread's access to it may still run, and the agents may
  // still be asked for it: the agents' tables stay.
  if (run(finalize_steps.open_files) > 0)
    return call.report(error(int(Err::files_open_at_finalize)));
  run(finalize_steps.close_io_tables);

  run(finalize_steps.unload_file_system);
  run(finalize_steps.stop_shared_memory);
  if (const int rc = tavo::tavo_finalize(); rc != 0 &&
                                            rc != int(tavo::Err::service_threads_alive) &&
                                            rc != int(tavo::Err::callback_threads_alive))
    _tavo_error(rc);
  free_key_table();
  free_user_errors();
  free_world_mutex();
  return MPI_SUCCESS;
}

}  // namespace

void _mpi_finalize(int status, void*) {
  if (roq::pm_exit_value() == -1) roq::pm_exit_value() = status;
  if (!_mpi_initialized) return;
  if (warn_on_exit(roq::pm_exit_value()) && !finalize_begun()) {
    begin_finalizing();
    set_finalized();
    if (dup2(2, 2) < 0)
      if (const char* fd = std::getenv("MP_STDERR_DESC")) dup2(std::atoi(fd), 2);
    int handle = 0;
    int code = int(Err::finalize_missing);
    int has_value = 0;
    std::int64_t value = ERR_NO_VALUE;
    _warn_error(&handle, &code, nullptr, &has_value, &value);
    roq::pm_exit_value() = left_without_finalize;
    _mpi_msgs_stopped = 1;
    tavo::tavo_finalize();
    return;
  }
  _mpi_msgs_stopped = 1;
}

}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, Finalize) { return finalize(); }

MPI_ENTRY(int, Abort, MPI_Comm, int errorcode) {
  Entry call{"MPI_Abort"};
  if (Error e = call.check({})) return call.report(e);
  roq::_mp_stopall(abort_status_base + (errorcode & 0xff));
}

MPI_ENTRY(int, Pcontrol, const int, ...) {
  Entry call{"MPI_Pcontrol"};
  if (Error e = call.check({})) return call.report(e);
  return MPI_SUCCESS;
}
