/* A C program that uses the public header the way applications do. It is compiled as C89 and as
 * C17 with every warning an error, and as C++; the test beside it compares the layout it sees with
 * the library's and calls the duplicate functions it links. */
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
  MPI_Comm_copy_attr_function* copy = copy_attr;
  (void)handler;
  (void)copy;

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

static int copies_the_value(MPI_Comm_copy_attr_function* copy, int object) {
  int value = 5, flag = 0;
  void* out = NULL;
  const int rc = copy(object, MPI_TAG_UB, NULL, &value, &out, &flag);
  return rc == MPI_SUCCESS && flag == 1 && out == &value;
}

/* The duplicate functions, each held as the callback type that its keyval creator takes: each must
 * set the flag and hand back the attribute value itself. Returns how many did not. */
int DUP_FUNCTIONS(void) {
  MPI_Copy_function* const mpi1 = MPI_DUP_FN;
  MPI_Comm_copy_attr_function* const comm = MPI_COMM_DUP_FN;
  MPI_Type_copy_attr_function* const type = MPI_TYPE_DUP_FN;
  MPI_Win_copy_attr_function* const win = MPI_WIN_DUP_FN;
  return !copies_the_value(mpi1, MPI_COMM_WORLD) + !copies_the_value(comm, MPI_COMM_SELF) +
         !copies_the_value(type, MPI_INT) + !copies_the_value(win, MPI_WIN_NULL);
}
