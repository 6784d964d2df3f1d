! Pi as the integral of 4 / (1 + x**2) from 0 to 1: task 0 chooses the number of intervals and
! broadcasts it, each task adds up the midpoints of every size-th interval, and a reduction brings
! the sum to task 0.
!
!   mpifort -o pi pi.f90 && mpiexec -n 4 ./pi
program pi
  use mpi
  implicit none
  integer, parameter :: dp = kind(1.0d0)
  real(dp), parameter :: pi_known = 3.141592653589793238_dp
  integer :: rank, size, ierr, intervals, i
  real(dp) :: width, x, part, total

  call MPI_INIT(ierr)
  call MPI_COMM_RANK(MPI_COMM_WORLD, rank, ierr)
  call MPI_COMM_SIZE(MPI_COMM_WORLD, size, ierr)

  if (rank == 0) intervals = 10000
  call MPI_BCAST(intervals, 1, MPI_INTEGER, 0, MPI_COMM_WORLD, ierr)

  width = 1.0_dp / intervals
  part = 0.0_dp
  do i = rank + 1, intervals, size
    x = width * (i - 0.5_dp)
    part = part + 4.0_dp / (1.0_dp + x * x)
  end do
  part = part * width
  call MPI_REDUCE(part, total, 1, MPI_DOUBLE_PRECISION, MPI_SUM, 0, MPI_COMM_WORLD, ierr)

  if (rank == 0) then
    write (*, '(a, i0, a, f12.10, a, es7.1)') 'over ', intervals, ' intervals pi is about ', &
      total, ', off by ', abs(total - pi_known)
  end if
  call MPI_FINALIZE(ierr)
end program pi
