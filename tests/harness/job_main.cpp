// The main of a GoogleTest program that runs as a job below the MPI layer: every task runs every
// test, and a failure on any task fails the job under that task's number.

#include <gmock/gmock.h>

#include "platform/roq/job.h"
#include "tests/harness/task_reporter.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  return harness::run_tests_as_task(roq::place().task);
}
