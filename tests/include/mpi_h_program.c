/* A C program that uses the public header the way applications do. It is compiled as C89 and as
 * C17 with every warning an error; the test beside it compares the layout it sees with C++'s. */
#include <stddef.h>

#include "mpi.h"

/* Errors are handled here the way older codes write them. */
static void on_error(MPI_Comm* comm, int* code, ...) {
  (void)comm;
  (void)code;
}

static int copy_attr(MPI_Comm comm, int keyval, void* extra, void* in, void* out, int* flag) {
  (void)comm;
  (void)keyval;
  (void)extra;
  *(void**)out = in;
  *flag = 1;
  return MPI_SUCCESS;
}

/* Sizes and offsets of MPI_Status and of the scalar types, in the order the test expects. */
void LAYOUT_FUNCTION(long out[10]) {
  MPI_Handler_function* handler = on_error;
  MPI_Comm_copy_attr_function* copies[2];
  copies[0] = copy_attr;
  /* Checks the type of the constant without taking the address of a routine this program does
     not link. */
  copies[1] = copy_attr;
  (void)sizeof(copies[1] = MPI_COMM_DUP_FN);
  (void)handler;
  (void)copies;

  out[0] = (long)sizeof(MPI_Status);
  out[1] = (long)offsetof(MPI_Status, MPI_SOURCE);
  out[2] = (long)offsetof(MPI_Status, MPI_TAG);
  out[3] = (long)offsetof(MPI_Status, MPI_ERROR);
  out[4] = (long)offsetof(MPI_Status, count);
  out[5] = (long)offsetof(MPI_Status, cancelled);
  out[6] = (long)offsetof(MPI_Status, transport_word);
  out[7] = (long)offsetof(MPI_Status, source_task);
  out[8] = (long)sizeof(MPI_Aint);
  out[9] = (long)sizeof(MPI_Offset);
}
