// The epoch state machines of a window. Each window has a state for its side as origin (access
// epochs) and one for its side as target (exposure epochs); every synchronisation call and every
// operation looks up its event in the side's table before it acts and moves the state when done.
// Two marks tell calls of other threads that a synchronisation or an operation is in flight.
// Guarded by the window mutex.
#pragma once

#include <cstdint>
#include <optional>

#include "mpi/core/error_table.h"

namespace mpi::win {

enum class EpochState : std::int16_t {
  none = 0,
  fence_idle = 1,  // fence epoch without operations
  fence_busy = 2,  // fence epoch with operations
  pscw = 3,        // post-start-complete-wait
  lock = 4,
};
inline constexpr int epoch_states = 5;

// Table columns. On the target side `start_post` is a post, `complete_wait` a wait or a test,
// `op` an arriving operation, `lock` a granted lock and `unlock` the last lock released.
enum class Event : int {
  op = 0,
  fence = 1,
  start_post = 2,
  complete_wait = 3,
  lock = 4,
  unlock = 5,
};
inline constexpr int events = 6;

// What each side's synchronisation call in progress writes in its mark; `idle` when none. An
// origin-side `operation` mark is an operation call being issued.
enum class Mark : std::int16_t {
  idle = -1,
  operation = 0,
  fence = 1,  // fence and free
  start_post = 2,
  complete_wait = 3,
  lock = 4,
  unlock = 5,
};

struct win_epoch_t {
  std::uint64_t* bases;  // the windows of all ranks, from the allgathers at creation
  std::int32_t* disp_units;
  std::uint64_t* sizes;
  EpochState origin_state;
  EpochState target_state;
  Mark origin_mark;
  Mark target_mark;
  std::int32_t epoch_status;  // 0, or 453 once an operation came from outside the posted group
  // The assert of this task's last fence. Post and start remember theirs per rank; the fence's
  // lives here so that they cannot overwrite the "no operations follow" a fence promised.
  std::int32_t fence_assert;
};

// The next state after `event`, or none when the table refuses it.
std::optional<EpochState> origin_next(EpochState state, Event event);
std::optional<EpochState> target_next(EpochState state, Event event);

// The refusal of a synchronisation call on the origin side: 460 while another synchronisation is
// in flight, 459 while an operation is being issued, then the table's refusal (449 for fence,
// start and lock; 451 for complete and unlock).
Err origin_sync_check(const win_epoch_t& epoch, Event event);
// The same on the target side: 460, then 456 when the window is locked, else 450 for fence and
// post and 452 for wait and test.
Err target_sync_check(const win_epoch_t& epoch, Event event);
// An operation call: 448 outside any access epoch, 460 while a synchronisation is in flight.
// Operations of several threads may run together.
Err operation_check(const win_epoch_t& epoch);

// Applies an event the checks allowed.
void advance_origin(win_epoch_t& epoch, Event event);
void advance_target(win_epoch_t& epoch, Event event);

}  // namespace mpi::win
