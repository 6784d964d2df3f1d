// A C++ error handler on MPI::COMM_WORLD meets the errors of MPI_Finalize (a file left open) and of
// the calls after it: the handler runs once per error, and the program goes on to its own end.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "mpi.h"

namespace {

constexpr int err_files_open = 306;

int calls = 0;
int last_code = 0;
void count_error(MPI::Comm& comm, int* code, ...) {
  if (MPI_Comm(comm) == MPI_COMM_WORLD) ++calls;
  last_code = *code;
}

}  // namespace

int main() {
  MPI::Init();
  MPI::COMM_WORLD.Set_errhandler(MPI::Comm::Create_errhandler(count_error));
  const std::string name = "/tmp/tavo-after-finalize-" + std::to_string(getpid());
  MPI::File::Open(MPI::COMM_SELF, name.c_str(), MPI::MODE_RDWR | MPI::MODE_CREATE, MPI::INFO_NULL);
  const int finalized = MPI_Finalize();
  unlink(name.c_str());
  if (finalized != err_files_open || calls != 1 || last_code != err_files_open) {
    std::printf("MPI_Finalize: code %d, handler calls %d, last code %d\n", finalized, calls,
                last_code);
    return 1;
  }
  int rank = -1;
  const int code = MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (code == MPI_SUCCESS || calls != 2) {
    std::printf("after MPI_Finalize: code %d, handler calls %d\n", code, calls);
    return 1;
  }
  return 0;
}
