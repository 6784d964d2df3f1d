// The main of a test program that is an MPI job: every task runs every test between MPI_Init and
// MPI_Finalize, and a failure on any task fails the job and names the task.
#include <gmock/gmock.h>

#include "mpi.h"
#include "tests/harness/task_reporter.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  MPI_Init(&argc, &argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  const int status = harness::run_tests_as_task(rank);
  MPI_Finalize();
  return status;
}
