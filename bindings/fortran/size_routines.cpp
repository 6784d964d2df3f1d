// The typed size routines behind the generic MPI_SIZEOF of the mpi module: each stores the size of
// its element type and succeeds without calling C. They have the six user names only.
#include "bindings/fortran/arguments.h"

namespace tavo::fortran {
namespace {

template <MPI_Fint bytes>
void element_size(MPI_Fint* size, MPI_Fint* error) {
  *size = bytes;
  *error = MPI_SUCCESS;
}

}  // namespace

// clang-format off
#define TAVO_FORTRAN_SIZEOF(upper, lower, bytes)                                   \
  TAVO_FORTRAN_BODY(lower)(const void*, MPI_Fint* size, MPI_Fint* error) {         \
    element_size<bytes>(size, error);                                              \
  }                                                                                \
  TAVO_FORTRAN_USER_NAMES(tavo_fortran_##lower, #upper, #lower)

TAVO_FORTRAN_SIZEOF(MPI_I1_SIZEOF, mpi_i1_sizeof, 1)
TAVO_FORTRAN_SIZEOF(MPI_I1A_SIZEOF, mpi_i1a_sizeof, 1)
TAVO_FORTRAN_SIZEOF(MPI_I2_SIZEOF, mpi_i2_sizeof, 2)
TAVO_FORTRAN_SIZEOF(MPI_I2A_SIZEOF, mpi_i2a_sizeof, 2)
TAVO_FORTRAN_SIZEOF(MPI_I4_SIZEOF, mpi_i4_sizeof, 4)
TAVO_FORTRAN_SIZEOF(MPI_I4A_SIZEOF, mpi_i4a_sizeof, 4)
TAVO_FORTRAN_SIZEOF(MPI_I8_SIZEOF, mpi_i8_sizeof, 8)
TAVO_FORTRAN_SIZEOF(MPI_I8A_SIZEOF, mpi_i8a_sizeof, 8)
TAVO_FORTRAN_SIZEOF(MPI_R4_SIZEOF, mpi_r4_sizeof, 4)
TAVO_FORTRAN_SIZEOF(MPI_R4A_SIZEOF, mpi_r4a_sizeof, 4)
TAVO_FORTRAN_SIZEOF(MPI_R8_SIZEOF, mpi_r8_sizeof, 8)
TAVO_FORTRAN_SIZEOF(MPI_R8A_SIZEOF, mpi_r8a_sizeof, 8)
TAVO_FORTRAN_SIZEOF(MPI_R16_SIZEOF, mpi_r16_sizeof, 16)
TAVO_FORTRAN_SIZEOF(MPI_R16A_SIZEOF, mpi_r16a_sizeof, 16)
TAVO_FORTRAN_SIZEOF(MPI_C8_SIZEOF, mpi_c8_sizeof, 8)
TAVO_FORTRAN_SIZEOF(MPI_C8A_SIZEOF, mpi_c8a_sizeof, 8)
TAVO_FORTRAN_SIZEOF(MPI_C16_SIZEOF, mpi_c16_sizeof, 16)
TAVO_FORTRAN_SIZEOF(MPI_C16A_SIZEOF, mpi_c16a_sizeof, 16)
TAVO_FORTRAN_SIZEOF(MPI_C32_SIZEOF, mpi_c32_sizeof, 32)
TAVO_FORTRAN_SIZEOF(MPI_C32A_SIZEOF, mpi_c32a_sizeof, 32)
// clang-format on

}  // namespace tavo::fortran
