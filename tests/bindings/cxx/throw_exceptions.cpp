// MPI::ERRORS_THROW_EXCEPTIONS prints the error's text and stops every task of the job with the
// error code as exit status; the line after the failing call is never reached. The program first
// learns the code under MPI::ERRORS_RETURN and prints it for the test to compare.
#include <cstdio>

#include "mpi.h"

int main() {
  MPI::Init();
  int value = 0;
  const int beyond = MPI::COMM_WORLD.Get_size();
  MPI::COMM_WORLD.Set_errhandler(MPI::ERRORS_RETURN);
  const int code = MPI_Send(&value, 1, MPI_INT, beyond, 0, MPI_COMM_WORLD);
  if (MPI::COMM_WORLD.Get_rank() == 0) std::printf("expected status %d\n", code % 256);
  std::fflush(stdout);
  MPI::COMM_WORLD.Barrier();

  MPI::COMM_WORLD.Set_errhandler(MPI::ERRORS_THROW_EXCEPTIONS);
  try {
    MPI::COMM_WORLD.Send(&value, 1, MPI::INT, beyond, 0);
  } catch (const MPI::Exception&) {
    std::puts("caught an exception");
  }
  std::puts("returned from the failing call");
  MPI::Finalize();
  return 0;
}
