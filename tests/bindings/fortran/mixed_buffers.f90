! A correct program that hands buffers of different types, kinds and ranks, scalars among them,
! to the same routines of the mpi module. Built with -Werror: the module's interfaces must accept
! every one of them, and each must arrive intact.
program mixed_buffers
  use mpi
  implicit none
  integer :: ierr, rank, size, peer, failures, abs_type
  integer :: requests(2), status(MPI_STATUS_SIZE)
  integer :: whole, whole_back, words(3), words_back(3), counts(2)
  integer(kind=8) :: wide(2, 2), wide_back(2, 2)
  integer(kind=MPI_ADDRESS_KIND) :: address
  real :: single, single_back
  double precision :: doubles(4), doubles_back(4), sum_of_ranks
  complex(kind=8) :: pair(2), pair_back(2)
  logical :: flag, flag_back, initialized
  character(len=5) :: word, word_back

  failures = 0
  call MPI_INIT(ierr)
  call MPI_COMM_RANK(MPI_COMM_WORLD, rank, ierr)
  call MPI_COMM_SIZE(MPI_COMM_WORLD, size, ierr)
  call MPI_INITIALIZED(initialized, ierr)
  call expect(initialized, 'initialized')
  peer = mod(rank + 1, 2)

  whole = 10 + rank
  words = [1, 2, 3] * (rank + 1)
  wide = reshape([1_8, 2_8, 3_8, 2_8**40], [2, 2]) * (rank + 1)
  single = 0.5 * rank
  doubles = [1d0, 2d0, 3d0, 4d0] + rank
  pair = [(1d0, -1d0), cmplx(2d0, rank, kind=8)]
  flag = rank == 0
  word = merge('even ', 'odd  ', rank == 0)

  ! One routine, a different buffer type at each call.
  call MPI_SENDRECV(whole, 1, MPI_INTEGER, peer, 1, whole_back, 1, MPI_INTEGER, peer, 1, &
                    MPI_COMM_WORLD, status, ierr)
  call expect(whole_back == 10 + peer, 'integer scalar')
  call MPI_SENDRECV(words, 3, MPI_INTEGER, peer, 2, words_back, 3, MPI_INTEGER, peer, 2, &
                    MPI_COMM_WORLD, MPI_STATUS_IGNORE, ierr)
  call expect(all(words_back == [1, 2, 3] * (peer + 1)), 'integer array')
  call MPI_SENDRECV(wide, 4, MPI_INTEGER8, peer, 3, wide_back, 4, MPI_INTEGER8, peer, 3, &
                    MPI_COMM_WORLD, status, ierr)
  call expect(wide_back(2, 2) == 2_8**40 * (peer + 1), 'integer(8) matrix')
  call MPI_SENDRECV(single, 1, MPI_REAL, peer, 4, single_back, 1, MPI_REAL, peer, 4, &
                    MPI_COMM_WORLD, status, ierr)
  call expect(single_back == 0.5 * peer, 'real scalar')
  call MPI_SENDRECV(doubles, 4, MPI_DOUBLE_PRECISION, peer, 5, doubles_back, 4, &
                    MPI_DOUBLE_PRECISION, peer, 5, MPI_COMM_WORLD, status, ierr)
  call expect(all(doubles_back == [1d0, 2d0, 3d0, 4d0] + peer), 'double precision array')
  call MPI_SENDRECV(pair, 2, MPI_DOUBLE_COMPLEX, peer, 6, pair_back, 2, MPI_DOUBLE_COMPLEX, peer, &
                    6, MPI_COMM_WORLD, status, ierr)
  call expect(pair_back(2) == cmplx(2d0, peer, kind=8), 'complex array')
  call MPI_IRECV(flag_back, 1, MPI_LOGICAL, peer, 7, MPI_COMM_WORLD, requests(1), ierr)
  call MPI_ISEND(flag, 1, MPI_LOGICAL, peer, 7, MPI_COMM_WORLD, requests(2), ierr)
  call MPI_WAITALL(2, requests, MPI_STATUSES_IGNORE, ierr)
  call expect(flag_back .eqv. (peer == 0), 'logical scalar')
  call MPI_SENDRECV(word, 5, MPI_CHARACTER, peer, 8, word_back, 5, MPI_CHARACTER, peer, 8, &
                    MPI_COMM_WORLD, status, ierr)
  call expect(word_back == merge('even ', 'odd  ', peer == 0), 'character string')
  call MPI_GET_COUNT(status, MPI_CHARACTER, counts(1), ierr)
  call expect(counts(1) == 5, 'count of a character string')

  ! The sentinels go where a buffer goes.
  call MPI_GET_ADDRESS(doubles, address, ierr)
  call MPI_TYPE_CREATE_HINDEXED(1, [4], [address], MPI_DOUBLE_PRECISION, abs_type, ierr)
  call MPI_TYPE_COMMIT(abs_type, ierr)
  doubles_back = 0
  call MPI_SENDRECV(MPI_BOTTOM, 1, abs_type, peer, 9, doubles_back, 4, MPI_DOUBLE_PRECISION, peer, &
                    9, MPI_COMM_WORLD, status, ierr)
  call expect(all(doubles_back == [1d0, 2d0, 3d0, 4d0] + peer), 'send from MPI_BOTTOM')
  call MPI_TYPE_FREE(abs_type, ierr)
  sum_of_ranks = rank
  call MPI_ALLREDUCE(MPI_IN_PLACE, sum_of_ranks, 1, MPI_DOUBLE_PRECISION, MPI_SUM, &
                     MPI_COMM_WORLD, ierr)
  call expect(sum_of_ranks == size * (size - 1) / 2d0, 'allreduce in place, double scalar')
  counts = rank
  call MPI_ALLREDUCE(MPI_IN_PLACE, counts, 2, MPI_INTEGER, MPI_MAX, MPI_COMM_WORLD, ierr)
  call expect(all(counts == size - 1), 'allreduce in place, integer array')

  call MPI_FINALIZE(ierr)
  if (failures > 0) stop 1

contains

  subroutine expect(ok, what)
    logical, intent(in) :: ok
    character(len=*), intent(in) :: what
    if (.not. ok) then
      failures = failures + 1
      print '(a,i0,2a)', 'task ', rank, ' FAILED: ', what
    end if
  end subroutine expect

end program mixed_buffers
