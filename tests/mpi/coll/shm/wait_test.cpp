#include "mpi/coll/shm/wait.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>

namespace mpi::coll::shm {
namespace {

// A wait past its spin budget sleeps 20 microseconds a pass. The kernel lets a sleep run up to
// the thread's timer slack long (50 microseconds by default), which would make each sleep last
// three times what it says: the wait narrows the slack while it sleeps and gives the program's
// own back when it ends.
TEST(Wait, SleepsWithTheTimerSlackNarrowedAndGivesItBack) {
  const WaitBudget saved = wait_budget;
  wait_budget = WaitBudget{.spin_cnt = 0, .probe_cnt = 1, .probe = nullptr};
  const long before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  constexpr unsigned long program_slack = 50000;
  ASSERT_EQ(prctl(PR_SET_TIMERSLACK, program_slack, 0, 0, 0), 0);
  int passes = 0;
  long widest_while_sleeping = 0;
  wait_until([&] {
    if (passes > 0)
      widest_while_sleeping =
          std::max(widest_while_sleeping, long(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)));
    return ++passes == 4;
  });
  EXPECT_LE(widest_while_sleeping, 1000);
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), long(program_slack));
  prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before), 0, 0, 0);
  wait_budget = saved;
}

}  // namespace
}  // namespace mpi::coll::shm
