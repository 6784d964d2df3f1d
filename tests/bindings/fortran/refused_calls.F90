! Calls the mpi module must refuse at compile time, one per case: the build compiles this file once
! for each case, with CASE naming it, and expects the compiler's diagnostic. Without a case it is a
! correct program and compiles.
program refused_calls
  use mpi
  implicit none
  integer :: ierr, rank, request, status(MPI_STATUS_SIZE)
  integer :: flag_as_integer
  logical :: flag
  real :: count_as_real

  call MPI_INIT(ierr)
  call MPI_COMM_RANK(MPI_COMM_WORLD, rank, ierr)
  call MPI_IRECV(rank, 1, MPI_INTEGER, 0, 0, MPI_COMM_WORLD, request, ierr)
  call MPI_TEST(request, flag, status, ierr)
  flag_as_integer = 0
  count_as_real = 1.0
#if CASE == 1
  ! The error argument forgotten: C would write through whatever lies past the last argument.
  call MPI_COMM_RANK(MPI_COMM_WORLD, rank)
#elif CASE == 2
  ! The status where the count goes, and every argument after it one place off.
  call MPI_RECV(rank, status, MPI_INTEGER, 0, 0, MPI_COMM_WORLD, ierr)
#elif CASE == 3
  ! A flag is LOGICAL.
  call MPI_TEST(request, flag_as_integer, status, ierr)
#elif CASE == 4
  ! A count is INTEGER.
  call MPI_SEND(rank, count_as_real, MPI_INTEGER, 0, 0, MPI_COMM_WORLD, ierr)
#endif
  call MPI_FINALIZE(ierr)
end program refused_calls
