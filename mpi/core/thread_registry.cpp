#include "mpi/core/thread_registry.h"

#include "mpi/core/error_report.h"
#include "tavo/tavo.h"

namespace mpi {

int _mpi_thread_count = 0;
pthread_t init_thread;

// Threads that never call the library cost nothing.
thread_local bool thread_registered = false;

void register_new_thread() {
  if (int rc = tavo::tavo_thread_register()) _tavo_error(rc);
  thread_registered = true;
  ++_mpi_thread_count;
}

void register_init_thread() {
  init_thread = pthread_self();
  thread_registered = true;
  ++_mpi_thread_count;
}

}  // namespace mpi
