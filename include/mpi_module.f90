! The mpi module of Tavo MPI: everything of mpif.h, and MPI_SIZEOF as a generic routine over the
! numeric types, so that the size of a variable's type is known from the variable itself.
module mpi
  implicit none
  include 'mpif.h'

  interface MPI_SIZEOF
    subroutine MPI_I1_SIZEOF(x, size, ierror)
      integer(kind=1), intent(in) :: x
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_I1A_SIZEOF(x, size, ierror)
      integer(kind=1), intent(in) :: x(*)
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_I2_SIZEOF(x, size, ierror)
      integer(kind=2), intent(in) :: x
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_I2A_SIZEOF(x, size, ierror)
      integer(kind=2), intent(in) :: x(*)
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_I4_SIZEOF(x, size, ierror)
      integer(kind=4), intent(in) :: x
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_I4A_SIZEOF(x, size, ierror)
      integer(kind=4), intent(in) :: x(*)
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_I8_SIZEOF(x, size, ierror)
      integer(kind=8), intent(in) :: x
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_I8A_SIZEOF(x, size, ierror)
      integer(kind=8), intent(in) :: x(*)
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_R4_SIZEOF(x, size, ierror)
      real(kind=4), intent(in) :: x
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_R4A_SIZEOF(x, size, ierror)
      real(kind=4), intent(in) :: x(*)
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_R8_SIZEOF(x, size, ierror)
      real(kind=8), intent(in) :: x
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_R8A_SIZEOF(x, size, ierror)
      real(kind=8), intent(in) :: x(*)
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_R16_SIZEOF(x, size, ierror)
      real(kind=16), intent(in) :: x
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_R16A_SIZEOF(x, size, ierror)
      real(kind=16), intent(in) :: x(*)
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_C8_SIZEOF(x, size, ierror)
      complex(kind=4), intent(in) :: x
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_C8A_SIZEOF(x, size, ierror)
      complex(kind=4), intent(in) :: x(*)
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_C16_SIZEOF(x, size, ierror)
      complex(kind=8), intent(in) :: x
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_C16A_SIZEOF(x, size, ierror)
      complex(kind=8), intent(in) :: x(*)
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_C32_SIZEOF(x, size, ierror)
      complex(kind=16), intent(in) :: x
      integer, intent(out) :: size, ierror
    end subroutine
    subroutine MPI_C32A_SIZEOF(x, size, ierror)
      complex(kind=16), intent(in) :: x(*)
      integer, intent(out) :: size, ierror
    end subroutine
  end interface MPI_SIZEOF
end module mpi
