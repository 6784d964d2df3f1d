// The entry frame that every application-callable routine runs: the global lock in the
// thread-safe library, the routine's name for messages, the refusal of calls before MPI_Init and
// after MPI_Finalize, and the registration of new threads with the transport layer. An entry
// point reads as its checks, then its work:
//
//   int MPI__Comm_rank(MPI_Comm comm, int* rank) {
//     Entry call{"MPI_Comm_rank"};
//     if (Error e = call.check(valid_comm(comm))) return call.report(e);
//     *rank = group_of(comm).my_rank;
//     return MPI_SUCCESS;
//   }
//
// No exit path unlocks by hand: the frame releases what it holds when it goes out of scope, and
// `report` hands the lock over to the error dispatch, which releases it before the handler runs.
#pragma once

#include <cstdint>

#include "mpi/core/error_table.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/handle_table.h"

namespace mpi {

// An error to report, or none (code 0). `on` is the communicator (file, window) whose handler gets
// it; `kind` says which of the three it is.
struct Error {
  int code = 0;
  std::int64_t value = ERR_NO_VALUE;
  int on = 0;
  handle_kind_t kind = handle_kind_t::comm;
  bool reported = false;  // the frame already reported it: return the code, report nothing more

  explicit operator bool() const { return code != 0; }
};

inline Error error(int code, std::int64_t value = ERR_NO_VALUE, int comm = 0) {
  return {.code = code, .value = value, .on = comm};
}

// The develop level: 0 no argument checks, 1 checks, 2 also request creation times and shadow
// requests, 3 also cross-task checks of collective arguments and printing under errors-return.
int develop_level();
inline constexpr int develop_level_minimum = 0;
inline constexpr int develop_level_normal = 1;
inline constexpr int develop_level_debug = 2;
inline constexpr int develop_level_develop = 3;

// The name of the routine in progress on this thread, for messages; a callback into the
// application puts it back afterwards.
const char* routine_name();
void restore_routine_name(const char* name);

// The frame as two calls, for code that cannot hold an Entry across its work: the enter takes the
// lock, names the routine and refuses calls outside MPI_Init..MPI_Finalize (150, 151, reported,
// the lock then released); the leave releases the lock if it is still held.
int enter_frame(const char* routine);
void leave_frame();

class Entry {
 public:
  // The full frame.
  explicit Entry(const char* routine);

  // The name part only: takes the lock and stores the name, whatever the develop level, and
  // neither refuses the call nor registers the thread (MPI_Initialized, MPI_Finalized,
  // MPI_Get_version and the start of MPI_Init).
  struct NameOnly {};
  Entry(const char* routine, NameOnly);

  ~Entry();
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  // The frame's own refusal (151) if there is one; otherwise `e` when arguments are checked at
  // this develop level, else no error.
  Error check(const Error& e) const { return refusal_ ? refusal_ : checks_on_ ? e : Error{}; }
  // As `check`, for the tests that run at every develop level.
  Error require(const Error& e) const { return refusal_ ? refusal_ : e; }

  // Reports `e` to its object's error handler and gives the code back for the routine to return.
  // The dispatch releases the global lock before the handler runs, and the frame does not take it
  // again.
  int report(const Error& e);

  // An error dispatch other than `report` may have released the lock: the frame learns whether it
  // still holds it.
  void sync_lock() { locked_ = locked_ && holds_global_lock(); }

  // Whether arguments are checked at this develop level.
  bool checks_on() const { return checks_on_; }

  // The develop level, as read once on the way in.
  int level() const { return level_; }

  // A small-message path may come back from its transfer without retaking the lock, when nothing
  // it still does needs it (see `unlocked_to_the_end`); work after it that does takes it back
  // here. The frame releases the lock at the end only if it is held.
  void relock();

  // Whether this frame holds the global lock now.
  bool locked() const { return locked_; }

 private:
  friend class Unlocked;
  void lock();
  void unlock();

  Error refusal_;
  int level_;
  bool checks_on_;
  bool locked_ = false;
};

// Releases the global lock around a blocking call and takes it back afterwards, testing whether
// MPI_Finalize ran meanwhile:
//
//   Unlocked open{call};
//   rc = tavo_wait(...);
//   if (Error e = open.relock()) return call.report(e);
class Unlocked {
 public:
  explicit Unlocked(Entry& call);
  ~Unlocked();
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

  // Takes the lock back; error 151 when the library was finalized in the meantime.
  Error relock();

 private:
  Entry& call_;
  bool released_;
};

}  // namespace mpi
