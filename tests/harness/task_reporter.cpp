/*
 * Replaces GoogleTest's own printer with a listener that reports under a task number, then runs
 * the tests. The listener prints failures as they occur and ends the process when a failed test
 * ends. The status of the run is therefore returned only if no test failed that way.
 */
#include "tests/harness/task_reporter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace harness {
namespace {

class TaskReporter : public testing::EmptyTestEventListener {
 public:
  explicit TaskReporter(int task) : task_{task} {}

  void OnTestStart(const testing::TestInfo& test) override {
    if (task_ == 0) std::printf("%s.%s\n", test.test_suite_name(), test.name());
    std::fflush(stdout);
  }

  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed()) return;
    std::fprintf(stderr, "task %d: %s:%d: %s\n", task_,
                 result.file_name() ? result.file_name() : "?", result.line_number(),
                 result.message());
  }

  void OnTestEnd(const testing::TestInfo& test) override {
    if (!test.result()->Failed()) return;
    std::fprintf(stderr, "task %d: FAILED %s.%s\n", task_, test.test_suite_name(), test.name());
    std::fflush(nullptr);
    _exit(EXIT_FAILURE);
  }

 private:
  int task_;
};

}  // namespace

int run_tests_as_task(int task) {
  testing::UnitTest& tests = *testing::UnitTest::GetInstance();
  // Release hands the printer to the caller, who must delete it; Append gives the new listener to
  // GoogleTest.
  delete tests.listeners().Release(tests.listeners().default_result_printer());
  tests.listeners().Append(new TaskReporter{task});
  const int status = RUN_ALL_TESTS();
  if (tests.test_to_run_count() > 0) return status;
  std::fprintf(stderr, "task %d: no test matches the filter\n", task);
  return EXIT_FAILURE;
}

}  // namespace harness
