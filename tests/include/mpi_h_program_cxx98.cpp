// The C program again, compiled as C++98 with C linkage so that the test can call it. The classes
// need C++11, so it asks for the C interface alone.
#include <stddef.h>

#define TAVO_MPI_NO_CLASSES
#include "mpi.h"

extern "C" {
#include "mpi_h_program.c"
}
