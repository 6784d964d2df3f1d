// The C program again, compiled as C++98 with C linkage so that the test can call it.
#include <stddef.h>

#include "mpi.h"

extern "C" {
#include "mpi_h_program.c"
}
