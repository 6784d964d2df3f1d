// Threads that have called the library. Each thread is registered with the transport layer once,
// on its first call that runs the full entry frame, with the global lock held.
#pragma once

#include <pthread.h>

namespace mpi {

// Set once the calling thread is known to the transport layer.
extern thread_local bool thread_registered;
void register_new_thread();
inline void register_thread() {
  if (!thread_registered) register_new_thread();
}

// MPI_Init's thread: the transport layer knows it from its connection, so it is only counted.
void register_init_thread();

// Threads registered so far; the thread that called MPI_Init counts one.
extern int _mpi_thread_count;

// The thread that called MPI_Init.
extern pthread_t init_thread;

// The thread level MPI_Init_thread and MPI_Query_thread report: any thread may call the
// thread-safe library; the single-threaded one takes no lock, so only one thread of the program
// may call it, which is the funneled level.
int provided_thread_level();

}  // namespace mpi
