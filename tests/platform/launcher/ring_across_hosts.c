/* A task of the job that spans the test's network namespaces. It passes its number round a ring
 * and adds up all numbers, then tells its task number, its node's address and the network
 * namespace it ran in, so that the test can see where each task really was. With the argument
 * "hold" every task then waits for a message that never comes, until the job is ended. */
#include <mpi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  int rank, size, from_left = -1, sum = 0, never;
  char space[64] = "unknown";
  const char* address = getenv("MP_CHILD_INET_ADDR");
  const int hold = argc > 1 && strcmp(argv[1], "hold") == 0;
  ssize_t length;

  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  MPI_Sendrecv(&rank, 1, MPI_INT, (rank + 1) % size, 0, &from_left, 1, MPI_INT,
               (rank + size - 1) % size, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  MPI_Allreduce(&rank, &sum, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);

  length = readlink("/proc/self/ns/net", space, sizeof space - 1);
  if (length > 0) space[length] = '\0';
  const int right = from_left == (rank + size - 1) % size && sum == size * (size - 1) / 2;
  printf("task %d of %d at %s in %s: %s\n", rank, size, address ? address : "nowhere", space,
         right ? "ring and sum right" : "WRONG");
  fflush(stdout);

  if (hold) {
    printf("holding %d\n", rank);
    fflush(stdout);
    MPI_Recv(&never, 1, MPI_INT, MPI_ANY_SOURCE, 1, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  MPI_Finalize();
  return right ? 0 : 1;
}
