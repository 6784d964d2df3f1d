! A fixed-form program with mpif.h, run as a job: messages around a ring, the two functions of the
! interface, text returned into variables shorter than the text, and a job-control call.
      PROGRAM FIXED
      IMPLICIT NONE
      INCLUDE 'mpif.h'
      INTEGER IERR, ME, N, GOT, LENGTH, FAILED, MODE
      CHARACTER*10 NAME
      CHARACTER*20 TEXT
      DOUBLE PRECISION T0, T1
      FAILED = 0
      CALL MPI_INIT(IERR)
      CALL MPI_COMM_RANK(MPI_COMM_WORLD, ME, IERR)
      CALL MPI_COMM_SIZE(MPI_COMM_WORLD, N, IERR)
      T0 = MPI_WTIME()
      CALL MPI_SENDRECV(ME, 1, MPI_INTEGER, MOD(ME + 1, N), 5,
     &                  GOT, 1, MPI_INTEGER, MOD(ME + N - 1, N), 5,
     &                  MPI_COMM_WORLD, MPI_STATUS_IGNORE, IERR)
      IF (IERR .NE. MPI_SUCCESS .OR. GOT .NE. MOD(ME + N - 1, N)) THEN
        PRINT *, 'ring message', IERR, GOT
        FAILED = FAILED + 1
      END IF
      CALL MPI_COMM_GET_NAME(MPI_COMM_WORLD, NAME, LENGTH, IERR)
      IF (NAME .NE. 'MPI_COMM_W' .OR. LENGTH .NE. 10) THEN
        PRINT *, 'name ', NAME, LENGTH
        FAILED = FAILED + 1
      END IF
      CALL MPI_ERROR_STRING(MPI_ERR_TAG, TEXT, LENGTH, IERR)
      IF (IERR .NE. MPI_SUCCESS .OR. LENGTH .GT. 20 .OR. LENGTH .LT. 1
     &    .OR. TEXT .EQ. ' ') THEN
        PRINT *, 'error string ', TEXT, LENGTH
        FAILED = FAILED + 1
      END IF
      CALL MPI_PCONTROL(1)
      CALL MP_QUERYINTR(MODE)
      IF (MODE .NE. 0 .AND. MODE .NE. 1) THEN
        PRINT *, 'interrupt mode', MODE
        FAILED = FAILED + 1
      END IF
      T1 = MPI_WTIME()
      IF (T1 .LT. T0 .OR. MPI_WTICK() .LE. 0D0) THEN
        PRINT *, 'clock', T0, T1
        FAILED = FAILED + 1
      END IF
      CALL MPI_FINALIZE(IERR)
      IF (FAILED .NE. 0) STOP 1
      END
