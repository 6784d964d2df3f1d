// The records of one-sided communication: the window row, its description, and the per-task
// window state with its per-rank arrays, found from a window handle (`winbase`) or from a context
// id carried in a message (`ctx_win`).
//
// Lock order: the global lock, then the window mutex. The window mutex guards every field of
// every window state; API calls take it after their entry frame, the transport's handlers on
// entry. It is released around every transfer, wait, collective call and error-handler call. The
// counters, access and exposure states and unlock acknowledgements are also read by waits that
// hold no lock, and written by handlers: they are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "mpi/core/entry.h"
#include "mpi/core/error_report.h"
#include "mpi/core/handle_table.h"
#include "mpi/core/null_address.h"
#include "mpi/win/batch.h"
#include "mpi/win/epoch.h"
#include "mpi/win/lock_queue.h"
#include "mpi/win/message_queue.h"
#include "mpi/win/wire.h"

namespace mpi::win {

struct win_desc_t {
  // The window's predefined attributes: the base itself, the addresses of the other two.
  std::uint64_t base;
  std::uint64_t size;
  std::int32_t disp_unit;
};

struct win_rec {
  rec_header_t header;
  std::int32_t comm;  // private: its context id marks the window's messages; one reference held
  char* name;         // owned; null until named
  win_desc_t* desc;   // owned

  static constexpr auto table_kind = handle_kind_t::window;
};

inline win_rec& window(int w) { return row<win_rec>(w); }
inline bool valid_window(int w) { return valid_handle(handle_kind_t::window, w); }

// A word that waits read without the window mutex.
using Word = std::atomic<std::int32_t>;
static_assert(sizeof(Word) == sizeof(std::int32_t) && Word::is_always_lock_free);
// The plain address the transport's condition waits read atomically.
inline const std::int32_t* word(const Word& w) { return reinterpret_cast<const std::int32_t*>(&w); }

// Per-rank states. Access: of this origin towards each target; exposure: of this target towards
// each origin.
namespace access {
inline constexpr std::int32_t outside = -2;
inline constexpr std::int32_t free = -1;    // fence epoch
inline constexpr std::int32_t waiting = 1;  // for a post or a lock grant
inline constexpr std::int32_t allowed = 2;
}  // namespace access
namespace exposure {
inline constexpr std::int32_t outside = -2;
inline constexpr std::int32_t exposed = -1;  // by a fence, or holding a lock
inline constexpr std::int32_t waiting = 1;   // for its complete notice
inline constexpr std::int32_t completed = 2;
}  // namespace exposure

struct win_state_t {
  std::int32_t win;
  std::int32_t comm;
  std::int32_t n;  // ranks of the window's group
  std::int32_t my_rank;
  const std::int32_t* task_of;  // rank -> task, the private communicator's group
  std::uint64_t base;
  std::uint64_t size;
  std::int32_t disp_unit;
  std::int32_t context;

  msg_queue_t origin;  // handles of the operations this task sends
  msg_queue_t target;  // of the operations it receives and carries out

  std::unique_ptr<Word[]> sent;       // [target] operations sent in this epoch
  std::unique_ptr<Word[]> completed;  // [target] of those, completed here
  std::unique_ptr<Word[]> received;   // [origin] operation headers arrived
  std::unique_ptr<Word[]> done;       // [origin] operations carried out here
  std::unique_ptr<Word[]> expected;   // [origin] the count the origin announced

  std::vector<std::int32_t> assert_word;  // [rank] of post and start
  std::unique_ptr<Word[]> access_state;
  std::unique_ptr<Word[]> exposure_state;
  std::vector<std::int32_t> early_posts;  // [target] posts that came before the start

  win_lock_t lock;
  win_epoch_t epoch;
  std::vector<std::uint64_t> bases;
  std::vector<std::int32_t> disp_units;
  std::vector<std::uint64_t> sizes;
  std::unique_ptr<win_cache_t> cache;  // null when the window batches nothing

  win_state_t(int ranks);
  void reset_counters();
};

// The window states by context id and by window handle; null where none.
win_state_t* state_of_context(int context);
win_state_t* state_of_window(int win);
void attach_state(win_state_t* s);
void detach_state(win_state_t* s);
// Start-up: no window yet.
void clear_contexts();

// The window mutex.
void lock_windows();
void unlock_windows();

// Holds the window mutex for the scope; `unlock` and `lock` let the holder release it around a
// report or a transfer. Destruction releases it if held.
class WinHold {
 public:
  WinHold() { lock(); }
  ~WinHold() {
    if (held_) unlock();
  }
  WinHold(const WinHold&) = delete;
  WinHold& operator=(const WinHold&) = delete;
  void lock() {
    lock_windows();
    held_ = true;
  }
  void unlock() {
    held_ = false;
    unlock_windows();
  }
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// Both locks dropped for a transfer or a wait, retaken in order (global first), with the test for
// a finalize that ran meanwhile (151; the window mutex then stays free for the report):
//
//   BothReleased open{call, hold};
//   tavo::tavo_wait_loop(...);
//   if (Error e = open.relock()) return report(call, hold, e);
class BothReleased {
 public:
  BothReleased(Entry& call, WinHold& hold);
  ~BothReleased();
  BothReleased(const BothReleased&) = delete;
  BothReleased& operator=(const BothReleased&) = delete;
  Error relock();

 private:
  WinHold& hold_;
  Unlocked global_;
  bool open_ = true;
};

// Waits with both locks released until one peer's operations of the epoch have settled: its
// `state` word even, and `done` equal to `expected`. Returns at once when they have already.
Error wait_settled(Entry& call, WinHold& hold, const Word& state, const Word& done,
                   const Word& expected);

// Switches the transport's interrupt mode off for a blocking synchronisation, unless the wait
// mode is NOPOLL, and back on at the end. Only the call that switched it off switches it back, so
// overlapping calls of two threads cannot leave it off for good.
class InterruptsOff {
 public:
  InterruptsOff();
  ~InterruptsOff();
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;
  // Restores early (a fence does before its closing barrier).
  void restore();

 private:
  bool switched_ = false;
};

// Reports a window call's error: the window mutex is released first; the routine returns the code.
int report(Entry& call, WinHold& hold, const Error& e);
// A window error to the window's handler (`on` the window), or an invalid window (425) and the
// like to communicator 0.
inline Error win_error(Err code, int win, std::int64_t value = ERR_NO_VALUE) {
  return {.code = int(code), .value = value, .on = win, .kind = handle_kind_t::window};
}
inline Error comm_error(Err code, std::int64_t value = ERR_NO_VALUE, int comm = 0) {
  return {.code = int(code), .value = value, .on = comm};
}
// 425 for a handle that names no window.
Error check_window(int win);

// The window error dispatcher: the window's handler with (window, code, routine, has-value,
// value). The caller has released the window mutex; the global lock is released before the handler
// runs and taken again only with relock.
int _do_win_error(int win, int code, std::int64_t value, int relock);

// A failure a window call or handler cannot report: the job stops (114).
[[noreturn]] void win_fatal(int line, std::int64_t value = 0);

// The one sender of control messages: an epoch notice or a lock request or reply. Called with the
// window mutex released; the transfer failing is fatal.
void send_tag(const RMA_tag_t& tag, int task);

// A control message built from its kind, command, the two tasks, context id and value alone: both
// ranks 0; the own task stands in the origin's field of a lock reply (grant or unlock
// acknowledgement) and in the sender's field of everything else.
RMA_tag_t sync_tag(TagKind kind, Command command, int own_task, int peer_task, int context,
                   std::int32_t value);
// Sends such a message, the window mutex released around the transfer. A failed transfer is
// printed with its return code and the caller's line, and the caller goes on.
void send_sync_msg(WinHold& hold, TagKind kind, Command command, int peer_task, int context,
                   std::int32_t value, int line);

// The trace record of a collective window call: the communicator's context id, the negated
// collective sequence word (plus `ahead`), and for a creation the new private context id.
void trace_collective(int comm, std::uint32_t ahead, std::int32_t private_context = 0);

// The transport's handle and its largest header of types 1 and 7.
int transport();
std::uint32_t header_limit();

// The private communicator of a window, for the attribute store.
int window_comm(int win);

// How C++ window error handlers are called; the C++ bindings fill it.
extern cpp_err_call_t _do_cpp_win_err;

}  // namespace mpi::win
