/*
 * Checks the ways a task ends: a stop that flushes the streams but skips exit handlers, and an
 * ordinary exit whose status comes from the stored exit value. The endings happen in child
 * processes, whose status and output the test then examines.
 */
#include "platform/roq/job_stop.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/roq/exit_value.h"
#include "platform/roq/messages.h"
#include "tests/platform/roq/job_double.h"

namespace roq {
namespace {

using testing::AllOf;
using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::Not;

void exit_handler() { std::fputs("exit handler ran", stderr); }

// Output still in a stream's buffer must reach the job; exit handlers must not run.
[[noreturn]] void stop_with_pending_output(int status, bool from_other_thread) {
  static char pending[256];
  // Full buffering keeps the text from going out by itself, so it arrives only if the stop
  // flushes. The buffer is static because the stream uses it until the process ends.
  std::setvbuf(stderr, pending, _IOFBF, sizeof pending);
  std::atexit(exit_handler);
  std::fputs("flushed", stderr);
  LockMsg();  // whatever lock the caller holds
  // The new thread does not own the message lock taken above, so a stop that had to wait for it
  // would hang in the join.
  if (from_other_thread) std::thread([status] { _mp_stopall(status); }).join();
  _mp_stopall(status);
}

TEST(JobStop, StopsWithTheStatusFlushedAndWithoutExitHandlers) {
  const auto flushed_only = AllOf(HasSubstr("flushed"), Not(HasSubstr("exit handler ran")));
  EXPECT_EXIT(stop_with_pending_output(stop_fatal, false), ExitedWithCode(stop_fatal),
              flushed_only);
  EXPECT_EXIT(stop_with_pending_output(stop_abort(3), true), ExitedWithCode(3), flushed_only);
  // 257 does not fit the eight bits of an exit status, which would hold 1, yet the number passes
  // through here whole.
  EXPECT_EQ(stop_abort(257), 257);
}

TEST(JobStop, FinalizeNoticeReachesTheJob) {
  _mp_finalize_req();
  EXPECT_TRUE(test::finalizing_noted());
}

TEST(ExitValue, BecomesTheStatusOfTheTask) {
  EXPECT_EQ(pm_exit_value().load(), exit_value_unset);
  // A fresh process, as a task is; a forked one keeps its own status (below).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        pm_exit_value() = exit_unfinalized;
        std::exit(0);
      },
      ExitedWithCode(exit_unfinalized), "");
  GTEST_FLAG_SET(death_test_style, "fast");
}

TEST(ExitValue, LeavesAForkedChildItsOwnStatus) {
  // Empties the streams before the fork; otherwise the child would inherit pending output and
  // print it a second time on exit.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pm_exit_value() = exit_unfinalized;
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace roq
