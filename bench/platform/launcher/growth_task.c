/* One task of a growth job: it starts MPI, times a run of barriers, and reads its own resident
 * memory before it finalizes. Each task prints one line,
 *
 *   growth <task> <start-up ns> <barrier ns> <VmRSS KiB> <VmHWM KiB>
 *
 * where the start-up runs from the moment given as the first argument (CLOCK_MONOTONIC
 * nanoseconds, taken by whoever started mpiexec) to the return of MPI_Init. The second argument is
 * the number of barriers; with 0 the task only starts and finalizes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "mpi.h"

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* The value in KiB of one "Name:   123 kB" line of /proc/self/status, or -1. */
static long long status_kib(const char* name) {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == NULL) return -1;
  char line[256];
  long long kib = -1;
  const size_t length = strlen(name);
  while (fgets(line, sizeof line, status) != NULL)
    if (strncmp(line, name, length) == 0 && line[length] == ':') {
      kib = strtoll(line + length + 1, NULL, 10);
      break;
    }
  fclose(status);
  return kib;
}

int main(int argc, char** argv) {
  const long long started = argc > 1 ? strtoll(argv[1], NULL, 10) : now_ns();
  const int barriers = argc > 2 ? atoi(argv[2]) : 0;
  MPI_Init(&argc, &argv);
  const long long start_up = now_ns() - started;
  int task = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &task);

  long long per_barrier = 0;
  if (barriers > 0) {
    enum { warm_up = 10 };
    for (int i = 0; i < warm_up; ++i) MPI_Barrier(MPI_COMM_WORLD);
    const long long from = now_ns();
    for (int i = 0; i < barriers; ++i) MPI_Barrier(MPI_COMM_WORLD);
    per_barrier = (now_ns() - from) / barriers;
  }
  printf("growth %d %lld %lld %lld %lld\n", task, start_up, per_barrier, status_kib("VmRSS"),
         status_kib("VmHWM"));
  fflush(stdout);
  MPI_Finalize();
  return 0;
}
