! mpif.h in free source form under IMPLICIT NONE.
program free_form
  implicit none
  include 'mpif.h'
  integer :: ierr
  integer(kind=MPI_ADDRESS_KIND) :: displacement
  displacement = MPI_DISPLACEMENT_CURRENT
  call mpi_recv(MPI_BOTTOM, 0, MPI_INTEGER, 0, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE, ierr)
end program free_form
