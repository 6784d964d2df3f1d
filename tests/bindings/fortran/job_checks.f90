! What the Fortran job programs share: the failure count and what the callbacks saw.
module job_checks
  implicit none
  integer :: failures = 0
  integer :: my_rank = -1
  integer :: copies = 0, deletes = 0, handler_calls = 0, frees = 0
  integer :: extents = 0, reads = 0, writes = 0, seen_type = -1, cancels = 0
  logical :: cancel_complete = .false.
  integer(kind=8) :: seen_extra = 0
contains
  subroutine check(ok, what)
    logical, intent(in) :: ok
    character(len=*), intent(in) :: what
    if (.not. ok) then
      failures = failures + 1
      print '(a,i0,2a)', 'task ', my_rank, ' FAILED: ', what
    end if
  end subroutine check
end module job_checks
