// The global lock: one lock over all state above the transport layer, taken by every entry point
// in the thread-safe library. It is not recursive. A thread spins on a quick word with growing
// sleeps; when the lock is owned it waits on a condition, and a newcomer never overtakes sleeping
// waiters.
//
// Lock order, outer first: this lock, the finalized word, the transport lock, the callback-queue
// mutex. The schedule, window, context-agreement and generalized-request mutexes are taken after
// this lock or with it released, never the other way round.
#pragma once

#include <atomic>

namespace mpi {

// 1 in the thread-safe library; the job start sets 0 for MP_SINGLE_THREAD=YES, once, before any
// second thread can enter.
extern int _mpi_multithreaded;

int _mpi_lock();
int _mpi_unlock();

// Holds the global lock for its scope in the thread-safe library: for threads of the library's
// own, such as the file agents' callbacks, that enter no entry point.
class Locked {
 public:
  Locked() : held_(_mpi_multithreaded != 0) {
    if (held_) _mpi_lock();
  }
  ~Locked() {
    if (held_) _mpi_unlock();
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  bool held_;
};

// Whether the calling thread holds the global lock. Error dispatch releases the lock only when its
// caller holds it, so callers with and without the lock share one dispatch.
extern thread_local bool global_lock_held;
inline bool holds_global_lock() { return global_lock_held; }

// The finalized flag, written under its own spin word and read with one acquire load: the test
// that every call makes on its way in and back from a blocking transfer takes no word, as one
// read under the word would see it either before or after the store that the word orders.
extern std::atomic<int> _finalized;
inline bool finalized() { return _finalized.load(std::memory_order_acquire) != 0; }
void set_finalized();

// Finalization has begun (MPI_Finalize or the exit handler), under the same spin word.
bool finalize_begun();
void begin_finalizing();

extern int _mpi_initialized;

}  // namespace mpi
