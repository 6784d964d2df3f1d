/*
 * Decides each step by a lookup in two constexpr tables, with the state as row and the event as
 * column; the target's table is the origin's with its lock row replaced. The check functions only
 * read the epoch record and pick the error to report. The advance functions repeat the lookup and
 * store the result, so a caller checks first, does its work, and advances last.
 */
#include "mpi/win/epoch.h"

#include <array>

namespace mpi::win {

namespace {

using Row = std::array<std::int8_t, events>;
using Table = std::array<Row, epoch_states>;
constexpr std::int8_t no = -1;

//                             op  fence start complete lock unlock
constexpr Table fsm_origin = {{{no, 1, 3, no, 4, no},     // none
                               {2, 1, 3, no, 4, no},      // fence, no operations
                               {2, 1, no, no, no, no},    // fence with operations
                               {3, no, no, 0, no, no},    // post-start-complete-wait
                               {4, no, no, no, no, 0}}};  // lock

// As the origin's, except that further shared locks may be granted while locked.
constexpr Table fsm_target = [] {
  Table t = fsm_origin;
  // Two overlapping shared locks move the state 0 to 4 and then 4 to 4; the unlock event moves it
  // 4 to 0. Fence and post stay refused throughout.
  t[int(EpochState::lock)] = Row{4, no, no, no, 4, 0};
  return t;
}();

// Both enumerators index the table without a range check. A result of 0 is the valid state `none`,
// so callers must test the optional and not the value in it.
std::optional<EpochState> look_up(const Table& table, EpochState state, Event event) {
  const std::int8_t next = table[std::size_t(state)][std::size_t(event)];
  if (next == no) return std::nullopt;
  return EpochState(next);
}

}  // namespace

std::optional<EpochState> origin_next(EpochState state, Event event) {
  return look_up(fsm_origin, state, event);
}

std::optional<EpochState> target_next(EpochState state, Event event) {
  return look_up(fsm_target, state, event);
}

Err origin_sync_check(const win_epoch_t& epoch, Event event) {
  // Depends on the order of Mark: idle is -1, operation 0, and the synchronisations 1 to 5.
  if (epoch.origin_mark > Mark::operation) return Err::sync_in_progress;
  if (epoch.origin_mark == Mark::operation) return Err::operation_in_progress;
  if (origin_next(epoch.origin_state, event)) return Err::success;
  return event == Event::complete_wait || event == Event::unlock ? Err::origin_end_refused
                                                                 : Err::origin_sync_refused;
}

Err target_sync_check(const win_epoch_t& epoch, Event event) {
  if (epoch.target_mark > Mark::operation) return Err::sync_in_progress;
  if (target_next(epoch.target_state, event)) return Err::success;
  if (event == Event::complete_wait) return Err::target_end_refused;
  return epoch.target_state == EpochState::lock ? Err::window_locked : Err::target_sync_refused;
}

Err operation_check(const win_epoch_t& epoch) {
  // The state is tested first, so outside an epoch the caller gets 448 even while a
  // synchronisation is in flight.
  if (!origin_next(epoch.origin_state, Event::op)) return Err::no_access_epoch;
  if (epoch.origin_mark > Mark::operation) return Err::sync_in_progress;
  return Err::success;
}

void advance_origin(win_epoch_t& epoch, Event event) {
  if (auto next = origin_next(epoch.origin_state, event)) epoch.origin_state = *next;
}

void advance_target(win_epoch_t& epoch, Event event) {
  if (auto next = target_next(epoch.target_state, event)) epoch.target_state = *next;
}

}  // namespace mpi::win
