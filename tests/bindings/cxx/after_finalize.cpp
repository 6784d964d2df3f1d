// A C++ error handler on MPI::COMM_WORLD meets the errors of MPI_Finalize and of the calls after
// it: the handler runs once per error, and the program goes on to its own end.
#include <cstdio>

#include "mpi.h"

namespace {

int calls = 0;
void count_error(MPI::Comm& comm, int*, ...) {
  if (MPI_Comm(comm) == MPI_COMM_WORLD) ++calls;
}

}  // namespace

int main() {
  MPI::Init();
  MPI::COMM_WORLD.Set_errhandler(MPI::Comm::Create_errhandler(count_error));
  MPI::Finalize();
  const int before = calls;
  int rank = -1;
  const int code = MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (code == MPI_SUCCESS || calls != before + 1) {
    std::printf("after MPI_Finalize: code %d, handler calls %d then %d\n", code, before, calls);
    return 1;
  }
  return 0;
}
