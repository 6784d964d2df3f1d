// The epoch tables and the refusals the synchronisation calls build on them.
#include <gtest/gtest.h>

#include "mpi/win/epoch.h"

namespace mpi::win {
namespace {

// Fields not set here are zero from the value initialisation. The origin mark comes before the
// target mark, so a case that marks only the target must pass Mark::idle first.
win_epoch_t at(EpochState origin, EpochState target, Mark origin_mark = Mark::idle,
               Mark target_mark = Mark::idle) {
  win_epoch_t e{};
  e.origin_state = origin;
  e.target_state = target;
  e.origin_mark = origin_mark;
  e.target_mark = target_mark;
  return e;
}

TEST(Epoch, FenceOperationFenceCycle) {
  win_epoch_t e = at(EpochState::none, EpochState::none);
  EXPECT_EQ(operation_check(e), Err::no_access_epoch);
  // The fence opens the access epoch that the check above found missing, but leaves it idle: a
  // start may still replace it until the first operation makes it busy, and the next fence makes
  // it idle again.
  advance_origin(e, Event::fence);
  EXPECT_EQ(e.origin_state, EpochState::fence_idle);
  EXPECT_EQ(origin_sync_check(e, Event::start_post), Err::success);
  advance_origin(e, Event::op);
  EXPECT_EQ(e.origin_state, EpochState::fence_busy);
  EXPECT_EQ(origin_sync_check(e, Event::start_post), Err::origin_sync_refused);
  advance_origin(e, Event::fence);
  EXPECT_EQ(e.origin_state, EpochState::fence_idle);
}

// The error depends on more than the state: an origin in fence_idle refuses a fence with
// operation_in_progress or sync_in_progress according to its mark alone, and a locked target
// answers window_locked where one in pscw answers target_sync_refused.
TEST(Epoch, Refusals) {
  struct Case {
    win_epoch_t epoch;
    // Picks the side whose check runs; the other side's state stays none in these cases.
    bool origin;
    Event event;
    Err expect;
  } cases[] = {
      {at(EpochState::none, EpochState::none), true, Event::complete_wait, Err::origin_end_refused},
      {at(EpochState::lock, EpochState::none), true, Event::lock, Err::origin_sync_refused},
      {at(EpochState::lock, EpochState::none), true, Event::unlock, Err::success},
      {at(EpochState::fence_idle, EpochState::none, Mark::operation), true, Event::fence,
       Err::operation_in_progress},
      {at(EpochState::fence_idle, EpochState::none, Mark::fence), true, Event::fence,
       Err::sync_in_progress},
      {at(EpochState::none, EpochState::lock), false, Event::fence, Err::window_locked},
      {at(EpochState::none, EpochState::pscw), false, Event::fence, Err::target_sync_refused},
      {at(EpochState::none, EpochState::none), false, Event::complete_wait,
       Err::target_end_refused},
      {at(EpochState::none, EpochState::none, Mark::idle, Mark::complete_wait), false,
       Event::start_post, Err::sync_in_progress},
  };
  for (const Case& c : cases) {
    const Err got =
        c.origin ? origin_sync_check(c.epoch, c.event) : target_sync_check(c.epoch, c.event);
    EXPECT_EQ(got, c.expect) << "event " << int(c.event);
  }
}

// Shared locks are granted on a locked target; a locked origin takes no second lock.
TEST(Epoch, TargetTakesFurtherLocks) {
  EXPECT_EQ(target_next(EpochState::lock, Event::lock), EpochState::lock);
  EXPECT_FALSE(origin_next(EpochState::lock, Event::lock));
  // The table sees only a state and an event, so one unlock gives none however many locks came
  // before.
  EXPECT_EQ(target_next(EpochState::lock, Event::unlock), EpochState::none);
  EXPECT_FALSE(target_next(EpochState::fence_busy, Event::lock));
}

// An operation mark holds back a fence, as the refusals above show, but not a second operation; a
// complete_wait mark stops operations although the pscw state would allow them.
TEST(Epoch, OperationsMayRunTogether) {
  EXPECT_EQ(operation_check(at(EpochState::pscw, EpochState::none, Mark::operation)), Err::success);
  EXPECT_EQ(operation_check(at(EpochState::pscw, EpochState::none, Mark::complete_wait)),
            Err::sync_in_progress);
}

}  // namespace
}  // namespace mpi::win
