// The C++ classes compiled as an application compiles them, with <cstdio> before or after mpi.h
// as the build asks: MPI::SEEK_SET and the stream's SEEK_SET must both keep working.
#ifdef STDIO_FIRST
#include <cstdio>
#include "mpi.h"
#else
#include <cstdio>
#include "mpi.h"
#endif

int seek_origins() {
  static_assert(MPI::SEEK_SET == MPI_SEEK_SET && MPI::SEEK_END == MPI_SEEK_END, "MPI origins");
  return std::fseek(stdin, 0, SEEK_SET) + SEEK_CUR + SEEK_END;
}

double uses_the_classes(MPI::Intracomm& comm, const MPI::Datatype& type) {
  double sum = 0;
  comm.Allreduce(MPI::IN_PLACE, &sum, 1, type, MPI::SUM);
  MPI::Status status;
  comm.Recv(&sum, 1, type, MPI::ANY_SOURCE, MPI::ANY_TAG, status);
  return sum + status.Get_source();
}
