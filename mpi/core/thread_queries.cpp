// The thread-model queries, and the two flags that any thread may read at any time.
#include <pthread.h>

#include "mpi.h"
#include "mpi/core/argument_checks.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/thread_registry.h"

namespace mpi {

// The level depends on the library variant alone; a level the application asks for plays no part
// in it.
int provided_thread_level() {
  return _mpi_multithreaded ? MPI_THREAD_MULTIPLE : MPI_THREAD_FUNNELED;
}

}  // namespace mpi

using namespace mpi;

// MPI allows this call before MPI_Init and after MPI_Finalize, so it has no error path and returns
// MPI_SUCCESS in either state.
MPI_ENTRY(int, Initialized, int* flag) {
  Entry call{"MPI_Initialized", Entry::NameOnly{}};
  *flag = _mpi_initialized;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Finalized, int* flag) {
  Entry call{"MPI_Finalized", Entry::NameOnly{}};
  *flag = finalized();
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Query_thread, int* provided) {
  Entry call{"MPI_Query_thread"};
  if (Error e = call.check(required(provided, Arg::provided))) return call.report(e);
  *provided = provided_thread_level();
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Is_thread_main, int* flag) {
  Entry call{"MPI_Is_thread_main"};
  // pthread_t is opaque, so the comparison below goes through pthread_equal, whose nonzero result
  // is narrowed to exactly 1.
  if (Error e = call.check(required(flag, Arg::flag))) return call.report(e);
  *flag = pthread_equal(pthread_self(), init_thread) != 0;
  return MPI_SUCCESS;
}
