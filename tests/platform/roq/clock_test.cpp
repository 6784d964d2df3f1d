/*
 * Checks when the clock may count as global, which depends on the node count of the shared job
 * place, and that it goes on advancing after its termination call.
 */
#include "platform/roq/clock.h"

#include <gmock/gmock.h>

#include "tests/platform/roq/job_double.h"

namespace roq {
namespace {

TEST(Clock, GlobalOnlyWhenAskedAndOnOneNode) {
  Place& p = test::job_place();
  EXPECT_EQ(_mp_Wtime_init(clock_monotonic, 1), 1);
  EXPECT_EQ(_mp_Wtime_init(clock_monotonic, 0), 0);
  p.nodes = 2;
  EXPECT_EQ(_mp_Wtime_init(clock_monotonic, 1), 0);
  // The place outlives this test, so the node count goes back for the tests that follow.
  p.nodes = 1;
}

TEST(Clock, MonotonicAndRunningAfterTerm) {
  ASSERT_EQ(_mp_Wtime_init(clock_monotonic, 1), 1);
  const double start = _mp_Wtime();
  _mp_Wtime_term();
  double last = start;
  // Spins until the clock moves; a clock that stood still after the termination call would hang
  // here.
  while (last == start) {
    const double now = _mp_Wtime();
    ASSERT_GE(now, last);
    last = now;
  }
  EXPECT_GT(_mp_Wtick(), 0.0);
  EXPECT_LE(_mp_Wtick(), 1e-3);
}

}  // namespace
}  // namespace roq
