// The C++ classes compiled as an application compiles them, with the C headers that name the seek
// origins before or after mpi.h as the build asks: MPI::SEEK_SET and the C library's SEEK_SET must
// both keep working, with or without namespace MPI in use.
#ifdef C_HEADERS_FIRST
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include "mpi.h"
#else
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include "mpi.h"
// A header that supplies the origins where the C library has not, as some compression libraries'
// headers do.
#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif
#endif

static_assert(MPI::SEEK_SET == MPI_SEEK_SET && MPI::SEEK_CUR == MPI_SEEK_CUR &&
                  MPI::SEEK_END == MPI_SEEK_END,
              "MPI origins");
static_assert(SEEK_SET == 0 && SEEK_CUR == 1 && SEEK_END == 2, "C library origins");

int seek_origins(int fd) {
  return std::fseek(stdin, 0, SEEK_SET) + std::fseek(stdin, 0, SEEK_CUR) +
         static_cast<int>(::lseek(fd, 0, SEEK_END));
}

int seek_in_namespace_mpi(MPI::File& file) {
  using namespace MPI;
  file.Seek(0, SEEK_END);
  return std::fseek(stdin, 0, SEEK_SET) + SEEK_CUR;
}

double uses_the_classes(MPI::Intracomm& comm, const MPI::Datatype& type) {
  double sum = 0;
  comm.Allreduce(MPI::IN_PLACE, &sum, 1, type, MPI::SUM);
  MPI::Status status;
  comm.Recv(&sum, 1, type, MPI::ANY_SOURCE, MPI::ANY_TAG, status);
  return sum + status.Get_source();
}
