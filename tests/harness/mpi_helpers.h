// Small things the job tests of the public interface share.
#pragma once

#include "mpi.h"

namespace harness {

// The error class of a code the library returned.
inline int class_of(int code) {
  int c = -1;
  MPI_Error_class(code, &c);
  return c;
}

// This task's rank in MPI_COMM_WORLD, and the number of tasks there.
inline int world_rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
inline int world_size() {
  int n = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

// This task's place in MPI_COMM_WORLD seen as a ring.
struct Ring {
  int me = 0, n = 1;
  Ring() {
    MPI_Comm_rank(MPI_COMM_WORLD, &me);
    MPI_Comm_size(MPI_COMM_WORLD, &n);
  }
  int right() const { return (me + 1) % n; }
  int left() const { return (me + n - 1) % n; }
};

}  // namespace harness
