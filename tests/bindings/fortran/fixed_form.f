! mpif.h in fixed source form under IMPLICIT NONE.
      PROGRAM FIXED
      IMPLICIT NONE
      INCLUDE 'mpif.h'
      INTEGER IERR, STATUS(MPI_STATUS_SIZE)
      CALL MPI_RECV(MPI_BOTTOM, 0, MPI_INTEGER, 0, 0, MPI_COMM_WORLD,
     &              STATUS, IERR)
      END
