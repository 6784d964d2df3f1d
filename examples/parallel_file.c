/* Every task writes its own block of one shared file in a single collective call, then reads back
 * the block of the task to its right and checks it. The file's view counts in whole blocks, so
 * task r's block lies at offset r.
 *
 *   mpicc -o parallel_file parallel_file.c && mpiexec -n 4 ./parallel_file blocks.dat */
#include <mpi.h>
#include <stdio.h>

enum { block_length = 256 };

/* What the file holds at position n, counted in ints. */
static int value_at(int n) { return n % 1000 * 7 + n / 1000; }

int main(int argc, char** argv) {
  int rank, size, right, i, wrong = 0;
  int mine[block_length], theirs[block_length];
  MPI_Datatype block;
  MPI_File file;
  const char* path = argc > 1 ? argv[1] : "blocks.dat";

  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  for (i = 0; i < block_length; ++i) mine[i] = value_at(rank * block_length + i);

  MPI_Type_contiguous(block_length, MPI_INT, &block);
  MPI_Type_commit(&block);
  MPI_File_open(MPI_COMM_WORLD, path, MPI_MODE_CREATE | MPI_MODE_RDWR | MPI_MODE_DELETE_ON_CLOSE,
                MPI_INFO_NULL, &file);
  MPI_File_set_view(file, 0, block, block, "native", MPI_INFO_NULL);
  MPI_File_write_at_all(file, rank, mine, 1, block, MPI_STATUS_IGNORE);
  /* Sync, barrier, sync: what one task wrote is then what any other reads. */
  MPI_File_sync(file);
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_File_sync(file);

  right = (rank + 1) % size;
  MPI_File_read_at_all(file, right, theirs, 1, block, MPI_STATUS_IGNORE);
  for (i = 0; i < block_length; ++i)
    if (theirs[i] != value_at(right * block_length + i)) ++wrong;
  printf("task %d read task %d's block: %s\n", rank, right, wrong ? "wrong" : "as written");

  MPI_File_close(&file);
  MPI_Type_free(&block);
  MPI_Finalize();
  return wrong ? 1 : 0;
}
