! Callbacks written in Fortran, called back by the library with every argument by reference.

subroutine copy_plus_one(oldcomm, keyval, extra_state, value_in, value_out, flag, ierror)
  use mpi
  use job_checks
  implicit none
  integer :: oldcomm, keyval, ierror
  integer(kind=MPI_ADDRESS_KIND) :: extra_state, value_in, value_out
  logical :: flag
  copies = copies + 1
  seen_extra = extra_state
  value_out = value_in + 1
  flag = .true.
  ierror = MPI_SUCCESS
end subroutine copy_plus_one

subroutine count_delete(comm, keyval, value, extra_state, ierror)
  use mpi
  use job_checks
  implicit none
  integer :: comm, keyval, ierror
  integer(kind=MPI_ADDRESS_KIND) :: value, extra_state
  deletes = deletes + 1
  ierror = MPI_SUCCESS
end subroutine count_delete

subroutine keep_larger(invec, inoutvec, len, datatype)
  implicit none
  integer :: len, datatype, i
  integer :: invec(len), inoutvec(len)
  do i = 1, len
    inoutvec(i) = max(invec(i), inoutvec(i))
  end do
end subroutine keep_larger

subroutine count_error(comm, code)
  use job_checks
  implicit none
  integer :: comm, code
  handler_calls = handler_calls + 1
end subroutine count_error

subroutine query_tag(extra_state, status, ierror)
  use mpi
  implicit none
  integer(kind=MPI_ADDRESS_KIND) :: extra_state
  integer :: status(MPI_STATUS_SIZE), ierror
  status(MPI_TAG) = int(extra_state)
  status(MPI_SOURCE) = 0
  call mpi_status_set_cancelled(status, .false., ierror)
  call mpi_status_set_elements(status, MPI_INTEGER, 0, ierror)
end subroutine query_tag

subroutine count_free(extra_state, ierror)
  use mpi
  use job_checks
  implicit none
  integer(kind=MPI_ADDRESS_KIND) :: extra_state
  integer :: ierror
  frees = frees + 1
  ierror = MPI_SUCCESS
end subroutine count_free

subroutine note_cancel(extra_state, complete, ierror)
  use mpi
  use job_checks
  implicit none
  integer(kind=MPI_ADDRESS_KIND) :: extra_state
  logical :: complete
  integer :: ierror
  cancels = cancels + 1
  cancel_complete = complete
  ierror = MPI_SUCCESS
end subroutine note_cancel

subroutine count_window_error(win, code)
  use job_checks
  implicit none
  integer :: win, code
  handler_calls = handler_calls + 1
end subroutine count_window_error

! "fwide" keeps every integer as an 8-byte integer in the file.
subroutine wide_extent(datatype, extent, extra_state, ierror)
  use mpi
  use job_checks
  implicit none
  integer :: datatype, ierror
  integer(kind=MPI_ADDRESS_KIND) :: extent, extra_state
  extents = extents + 1
  seen_type = datatype
  seen_extra = extra_state
  extent = 8
  ierror = MPI_SUCCESS
end subroutine wide_extent

subroutine wide_write(userbuf, datatype, count, filebuf, position, extra_state, ierror)
  use mpi
  use job_checks
  implicit none
  integer :: datatype, count, ierror, i
  integer(kind=MPI_OFFSET_KIND) :: position
  integer(kind=MPI_ADDRESS_KIND) :: extra_state
  integer :: userbuf(*)
  integer(kind=8) :: filebuf(*)
  writes = writes + 1
  do i = 1, count
    filebuf(i) = userbuf(position + i)
  end do
  ierror = MPI_SUCCESS
end subroutine wide_write

subroutine wide_read(userbuf, datatype, count, filebuf, position, extra_state, ierror)
  use mpi
  use job_checks
  implicit none
  integer :: datatype, count, ierror, i
  integer(kind=MPI_OFFSET_KIND) :: position
  integer(kind=MPI_ADDRESS_KIND) :: extra_state
  integer :: userbuf(*)
  integer(kind=8) :: filebuf(*)
  reads = reads + 1
  do i = 1, count
    userbuf(position + i) = int(filebuf(i))
  end do
  ierror = MPI_SUCCESS
end subroutine wide_read

subroutine count_file_error(file, code)
  use job_checks
  implicit none
  integer :: file, code
  handler_calls = handler_calls + 1
end subroutine count_file_error
