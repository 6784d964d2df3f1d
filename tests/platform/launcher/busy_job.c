/* A task that keeps the job busy, for the kill run: for the milliseconds its argument names it
 * passes messages round a ring, puts into its neighbour's window, reduces, broadcasts and meets
 * the others at barriers, then it finalizes. Killed at any moment, it must take the whole job with
 * it. */
#include <mpi.h>
#include <stdio.h>
#include <stdlib.h>

enum { ring_tag = 7, payload_ints = 4096 };

int main(int argc, char** argv) {
  const double busy_seconds = (argc > 1 ? atof(argv[1]) : 0) / 1000;
  static int out[payload_ints], in[payload_ints];
  int rank, size, sum = 0, go = 1, slot = -1;
  MPI_Win win;

  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  /* A window keeps the transport's own threads running, as in a one-sided program. */
  MPI_Win_create(&slot, sizeof slot, sizeof slot, MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  const double until = MPI_Wtime() + busy_seconds;
  for (int round = 0; go; ++round) {
    out[0] = rank + round;
    MPI_Sendrecv(out, payload_ints, MPI_INT, (rank + 1) % size, ring_tag, in, payload_ints, MPI_INT,
                 (rank + size - 1) % size, ring_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Win_fence(0, win);
    MPI_Put(&round, 1, MPI_INT, (rank + 1) % size, 0, 1, MPI_INT, win);
    MPI_Win_fence(0, win);
    MPI_Allreduce(&rank, &sum, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    if (sum != size * (size - 1) / 2 || slot != round) {
      fprintf(stderr, "task %d: wrong sum %d or slot %d in round %d\n", rank, sum, slot, round);
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    /* Task 0's clock decides, so that every task leaves the loop in the same round. */
    go = rank != 0 || MPI_Wtime() < until;
    MPI_Bcast(&go, 1, MPI_INT, 0, MPI_COMM_WORLD);
  }
  MPI_Win_free(&win);
  MPI_Finalize();
  return 0;
}
