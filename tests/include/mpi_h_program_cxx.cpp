// The C program and the table of names again, compiled as C++ with C linkage so that the test can
// call them.
#include <stddef.h>

#include "mpi.h"

extern "C" {
#include "header_names.c"
#include "mpi_h_program.c"
}
