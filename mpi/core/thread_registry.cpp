#include "mpi/core/thread_registry.h"

#include "mpi/core/error_report.h"
#include "tavo/tavo.h"

namespace mpi {

int _mpi_thread_count = 0;
pthread_t init_thread;

namespace {
// Set once the calling thread is known to the transport layer. Threads that never call the
// library cost nothing.
thread_local bool registered = false;
}  // namespace

void register_thread() {
  if (registered) return;
  if (int rc = tavo::tavo_thread_register()) _tavo_error(rc);
  registered = true;
  ++_mpi_thread_count;
}

void register_init_thread() {
  init_thread = pthread_self();
  registered = true;
  ++_mpi_thread_count;
}

}  // namespace mpi
