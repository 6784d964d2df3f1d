// Memory that the tasks of a one-node benchmark job share beside the library, for the limits they
// are measured against.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>

#include "bench/shared_memory_limits.h"
#include "mpi.h"

namespace bench {

// Maps `bytes` of memory shared by every task of MPI_COMM_WORLD, or returns nullptr on every task
// when one cannot. Task 0 makes the segment under a name no one else can guess and passes the
// name on; it is unlinked as soon as every task has it mapped. Collective.
inline void* map_job_segment(std::size_t bytes, const char* program) {
  int me;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  char name[64] = {};
  int fd = -1;
  if (me == 0) {
    std::random_device entropy;
    std::snprintf(name, sizeof name, "/tavo-%s-%d-%08x", program, int(getpid()), entropy());
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 && ftruncate(fd, off_t(bytes)) != 0) {
      close(fd);
      shm_unlink(name);
      fd = -1;
    }
    if (fd < 0) name[0] = '\0';
  }
  MPI_Bcast(name, sizeof name, MPI_CHAR, 0, MPI_COMM_WORLD);
  if (name[0] == '\0') return nullptr;
  if (me != 0) fd = shm_open(name, O_RDWR, 0600);
  void* at = fd < 0 ? MAP_FAILED : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (fd >= 0) close(fd);
  int mapped = at != MAP_FAILED, all = 0;
  MPI_Allreduce(&mapped, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (me == 0) shm_unlink(name);
  if (!all) {
    if (at != MAP_FAILED) munmap(at, bytes);
    return nullptr;
  }
  return at;
}

}  // namespace bench
