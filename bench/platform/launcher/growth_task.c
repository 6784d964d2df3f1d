/* One task of a growth job: it starts MPI, times a run of barriers, and reads its own resident
 * memory before it finalizes. Each task prints one line,
 *
 *   growth <task> <start-up ns> <barrier ns> <VmRSS KiB> <VmHWM KiB> <Pss KiB>
 *
 * where the start-up runs from the moment given as the first argument (CLOCK_MONOTONIC
 * nanoseconds, taken by whoever started mpiexec) to the return of MPI_Init. The second argument is
 * the number of barriers; with 0 the task only starts and finalizes. A third argument "talk" has
 * every task exchange short and long messages with every other task first, so that all its links
 * are in use. Pss counts each page shared with other tasks (the node's rings, the library's code)
 * in its share. */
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

/* The value in KiB of one "Name:   123 kB" line of a /proc/self file, or -1. */
static long long proc_kib(const char* file, const char* name) {
  FILE* status = fopen(file, "r");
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

static long long status_kib(const char* name) { return proc_kib("/proc/self/status", name); }

/* Each task sends `bytes` to every other task and receives as much from each, three times. */
static void talk_to_all(int bytes) {
  int task = 0, tasks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &task);
  MPI_Comm_size(MPI_COMM_WORLD, &tasks);
  char* out = malloc((size_t)bytes);
  char* in = malloc((size_t)bytes);
  memset(out, task, (size_t)bytes);
  for (int round = 0; round < 3; ++round)
    for (int k = 1; k < tasks; ++k)
      MPI_Sendrecv(out, bytes, MPI_BYTE, (task + k) % tasks, 0, in, bytes, MPI_BYTE,
                   (task - k + tasks) % tasks, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  free(out);
  free(in);
}

int main(int argc, char** argv) {
  const long long started = argc > 1 ? strtoll(argv[1], NULL, 10) : now_ns();
  const int barriers = argc > 2 ? atoi(argv[2]) : 0;
  const int talk = argc > 3 && strcmp(argv[3], "talk") == 0;
  MPI_Init(&argc, &argv);
  const long long start_up = now_ns() - started;
  int task = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &task);

  if (talk) {
    enum { short_message = 8, long_message = 65536 };
    talk_to_all(short_message);
    talk_to_all(long_message);
  }
  long long per_barrier = 0;
  if (barriers > 0) {
    enum { warm_up = 10 };
    for (int i = 0; i < warm_up; ++i) MPI_Barrier(MPI_COMM_WORLD);
    const long long from = now_ns();
    for (int i = 0; i < barriers; ++i) MPI_Barrier(MPI_COMM_WORLD);
    per_barrier = (now_ns() - from) / barriers;
  }
  printf("growth %d %lld %lld %lld %lld %lld\n", task, start_up, per_barrier, status_kib("VmRSS"),
         status_kib("VmHWM"), proc_kib("/proc/self/smaps_rollup", "Pss"));
  fflush(stdout);
  MPI_Finalize();
  return 0;
}
