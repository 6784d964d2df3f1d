/* Each task passes its number around a ring, then all tasks add up their numbers together: the
 * smallest program that uses the whole path from start-up to finalization. */
#include <mpi.h>
#include <stdio.h>

int main(int argc, char** argv) {
  int rank, size, from_left = -1, sum = 0;
  char host[MPI_MAX_PROCESSOR_NAME];
  int length;
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  MPI_Get_processor_name(host, &length);

  MPI_Sendrecv(&rank, 1, MPI_INT, (rank + 1) % size, 0, &from_left, 1, MPI_INT,
               (rank + size - 1) % size, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  MPI_Allreduce(&rank, &sum, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);

  printf("task %d of %d on %s: heard from %d; the tasks' numbers add up to %d\n", rank, size, host,
         from_left, sum);
  MPI_Finalize();
  return sum == size * (size - 1) / 2 ? 0 : 1;
}
