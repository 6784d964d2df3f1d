// Memory that the tasks of a one-node benchmark job share beside the library, for the limits they
// are measured against: a flag bounced between two tasks, a bare ring.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

#include "mpi.h"

namespace bench {

// One flag on a cache line of its own.
struct alignas(64) Line {
  std::atomic<std::uint64_t> value;
  char pad[56];
};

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

// A flag bounce is counted as at least this, since it varies with where the cores are.
inline constexpr double min_bounce_us = 0.2;

// The two sides of `rounds` flag bounces; the leader returns the one-way time in microseconds.
// Both flags are 0 again once the leader returns.
inline double lead_bounce_us(Line& ping, Line& pong, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 1; i <= std::uint64_t(rounds); ++i) {
    ping.value.store(i, std::memory_order_release);
    while (pong.value.load(std::memory_order_acquire) != i) {
    }
  }
  const double us =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e6 /
      (2.0 * rounds);
  // The follower is done with both flags once it has given the last pong.
  ping.value.store(0, std::memory_order_relaxed);
  pong.value.store(0, std::memory_order_relaxed);
  return std::max(min_bounce_us, us);
}

inline void follow_bounce(Line& ping, Line& pong, int rounds) {
  for (std::uint64_t i = 1; i <= std::uint64_t(rounds); ++i) {
    while (ping.value.load(std::memory_order_acquire) != i) {
    }
    pong.value.store(i, std::memory_order_release);
  }
}

}  // namespace bench
