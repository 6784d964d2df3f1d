! A Fortran program that uses the mpi module, run as a job. It is built once for each underscore
! convention of gfortran, so that every spelling of the link names and sentinels is exercised.
program bindings_job
  use mpi
  use job_checks
  implicit none
  integer :: ierr, n

  call mpi_init(ierr)
  call check(ierr == MPI_SUCCESS, 'mpi_init')
  call mpi_comm_rank(MPI_COMM_WORLD, my_rank, ierr)
  call mpi_comm_size(MPI_COMM_WORLD, n, ierr)
  call mpi_comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN, ierr)

  call sentinels(n)
  call completion(n)
  call strings()
  call attributes()
  call callbacks(n)
  call datatypes()
  call windows(n)
  call files(n)
  call sizes()

  call mpi_finalize(ierr)
  if (failures > 0) stop 1

contains

  ! MPI_BOTTOM with absolute addresses, MPI_IN_PLACE where it applies and where C refuses it, and
  ! the two status sentinels.
  subroutine sentinels(n)
    integer, intent(in) :: n
    integer :: value, got, abs_type, buf(4), ierr, status(MPI_STATUS_SIZE), request
    integer :: counts(n), displs(n)
    integer, parameter :: err_in_place = 470
    ! Written through MPI_BOTTOM, behind the compiler's back.
    integer, volatile :: absolute
    integer(kind=MPI_ADDRESS_KIND) :: address(1)
    integer :: next, prev

    counts = 0
    counts(1) = 1
    displs = 0
    next = mod(my_rank + 1, n)
    prev = mod(my_rank + n - 1, n)
    value = 1000 + my_rank
    call mpi_get_address(value, address(1), ierr)
    call mpi_type_create_struct(1, (/1/), address, (/MPI_INTEGER/), abs_type, ierr)
    call mpi_type_commit(abs_type, ierr)
    got = -1
    call mpi_sendrecv(MPI_BOTTOM, 1, abs_type, next, 1, got, 1, MPI_INTEGER, prev, 1, &
                      MPI_COMM_WORLD, MPI_STATUS_IGNORE, ierr)
    call check(ierr == MPI_SUCCESS .and. got == 1000 + prev, 'send from MPI_BOTTOM')
    call mpi_type_free(abs_type, ierr)
    absolute = -1
    call mpi_get_address(absolute, address(1), ierr)
    call mpi_type_create_struct(1, (/1/), address, (/MPI_INTEGER/), abs_type, ierr)
    call mpi_type_commit(abs_type, ierr)
    call mpi_sendrecv(value, 1, MPI_INTEGER, next, 2, MPI_BOTTOM, 1, abs_type, prev, 2, &
                      MPI_COMM_WORLD, MPI_STATUS_IGNORE, ierr)
    call check(ierr == MPI_SUCCESS .and. absolute == 1000 + prev, 'receive into MPI_BOTTOM')
    call mpi_type_free(abs_type, ierr)

    buf(1) = my_rank
    call mpi_allreduce(MPI_IN_PLACE, buf(1), 1, MPI_INTEGER, MPI_SUM, MPI_COMM_WORLD, ierr)
    call check(ierr == MPI_SUCCESS .and. buf(1) == n * (n - 1) / 2, 'allreduce in place')

    ! Where C takes no in-place buffer it must see the in-place address and refuse it.
    buf = -5
    call mpi_alltoall(MPI_IN_PLACE, 1, MPI_INTEGER, buf, 1, MPI_INTEGER, MPI_COMM_WORLD, ierr)
    call check(ierr == err_in_place, 'alltoall refuses MPI_IN_PLACE')
    call mpi_alltoallv(MPI_IN_PLACE, counts, displs, MPI_INTEGER, buf, counts, displs, &
                       MPI_INTEGER, MPI_COMM_WORLD, ierr)
    call check(ierr == err_in_place, 'alltoallv refuses MPI_IN_PLACE')
    call mpi_exscan(MPI_IN_PLACE, buf, 1, MPI_INTEGER, MPI_SUM, MPI_COMM_WORLD, ierr)
    call check(ierr == err_in_place, 'exscan refuses MPI_IN_PLACE')
    call mpi_bcast(MPI_IN_PLACE, 1, MPI_INTEGER, 0, MPI_COMM_WORLD, ierr)
    call check(ierr == err_in_place, 'bcast refuses MPI_IN_PLACE')
    call mpe_ibcast(MPI_IN_PLACE, 1, MPI_INTEGER, 0, MPI_COMM_WORLD, request, ierr)
    call check(ierr == err_in_place, 'mpe_ibcast refuses MPI_IN_PLACE')
    call check(all(buf == -5), 'refused collectives leave the buffer')

    status = -7
    call mpi_sendrecv(my_rank, 1, MPI_INTEGER, next, 3, got, 1, MPI_INTEGER, prev, 3, &
                      MPI_COMM_WORLD, status, ierr)
    call check(status(MPI_SOURCE) == prev .and. status(MPI_TAG) == 3, 'status fields')
  end subroutine sentinels

  ! Indices are 1-based; the undefined index stays -1; a failed check leaves outcount unset and
  ! the indices alone.
  subroutine completion(n)
    integer, intent(in) :: n
    integer :: requests(2), indices(2), index, outcount, ierr, got, mine, send_request
    integer :: pair(2) = (/1, 2/)

    requests = MPI_REQUEST_NULL
    call mpi_waitany(2, requests, index, MPI_STATUS_IGNORE, ierr)
    call check(index == MPI_UNDEFINED, 'waitany over null requests')

    mine = my_rank
    call mpi_irecv(got, 1, MPI_INTEGER, mod(my_rank + n - 1, n), 4, MPI_COMM_WORLD, &
                   requests(1), ierr)
    call mpi_isend(mine, 1, MPI_INTEGER, mod(my_rank + 1, n), 4, MPI_COMM_WORLD, &
                   requests(2), ierr)
    call mpi_waitany(2, requests, index, MPI_STATUS_IGNORE, ierr)
    call check(index == 1 .or. index == 2, 'waitany index is 1-based')
    call mpi_waitall(2, requests, MPI_STATUSES_IGNORE, ierr)

    ! A truncated receive fails the wait: the index names it, counted from 1.
    requests(1) = MPI_REQUEST_NULL
    call mpi_irecv(got, 1, MPI_INTEGER, my_rank, 6, MPI_COMM_WORLD, requests(2), ierr)
    call mpi_isend(pair(1), 2, MPI_INTEGER, my_rank, 6, MPI_COMM_WORLD, send_request, ierr)
    index = -5
    call mpi_waitany(2, requests, index, MPI_STATUS_IGNORE, ierr)
    call check(ierr /= MPI_SUCCESS .and. index == 2, 'waitany names the failed request')
    call mpi_wait(send_request, MPI_STATUS_IGNORE, ierr)

    outcount = 1000000
    indices = 42
    call mpi_waitsome(-1, requests, outcount, indices, MPI_STATUSES_IGNORE, ierr)
    call check(ierr /= MPI_SUCCESS .and. all(indices == 42), 'waitsome with a bad count')
    call mpi_testsome(-1, requests, outcount, indices, MPI_STATUSES_IGNORE, ierr)
    call check(ierr /= MPI_SUCCESS .and. all(indices == 42), 'testsome with a bad count')
  end subroutine completion

  ! Trailing blanks are dropped on the way in; on the way out the text is cut at the variable's
  ! length and blank-filled, and the bytes after the variable stay as they were.
  subroutine strings()
    character(len=18) :: both
    character(len=MPI_MAX_INFO_VAL) :: value
    character(len=200) :: long_key
    character(len=300) :: long_name
    integer :: dup, info, resultlen, ierr
    logical :: flag

    call mpi_comm_dup(MPI_COMM_WORLD, dup, ierr)
    call mpi_comm_set_name(dup, 'abc   ', ierr)
    both = 'xxxxxxxxxxGUARDING'
    call mpi_comm_get_name(dup, both(1:10), resultlen, ierr)
    call check(both == 'abc       GUARDING' .and. resultlen == 3, 'short name, blank-filled')
    call mpi_comm_get_name(MPI_COMM_WORLD, both(1:10), resultlen, ierr)
    call check(both == 'MPI_COMM_WGUARDING' .and. resultlen == 10, 'long name, cut')
    both(1:4) = '????'
    call mpi_get_processor_name(both(1:4), resultlen, ierr)
    call check(both(5:18) == 'M_WGUARDING' .or. both(11:18) == 'GUARDING', 'processor name')
    call check(resultlen <= 4 .and. both(1:4) /= '????', 'processor name cut')
    call mpi_comm_free(dup, ierr)

    ! A name longer than C keeps reaches C whole, which keeps its first 255 characters.
    long_name = repeat('n', 300)
    call mpi_comm_dup(MPI_COMM_WORLD, dup, ierr)
    call mpi_comm_set_name(dup, long_name, ierr)
    long_name = ''
    call mpi_comm_get_name(dup, long_name, resultlen, ierr)
    call check(resultlen == 255 .and. long_name == repeat('n', 255), 'over-long name')
    call mpi_comm_free(dup, ierr)

    call mpi_info_create(info, ierr)
    value = 'untouched'
    call mpi_info_get(info, 'missing', MPI_MAX_INFO_VAL, value, flag, ierr)
    call check(.not. flag .and. value == 'untouched', 'missing key leaves the value')
    long_key = repeat('k', 200)
    call mpi_info_set(info, long_key, 'v', ierr)
    call check(ierr /= MPI_SUCCESS, 'over-long key reaches C and is refused')
    call mpi_info_free(info, ierr)
  end subroutine strings

  subroutine attributes()
    integer :: keyval, dup, ierr, small, small_key, type_key, pair, pair_copy, added
    integer(kind=MPI_ADDRESS_KIND) :: wide, extra
    logical :: flag, small_flag
    external :: copy_plus_one, count_delete

    call mpi_attr_get(MPI_COMM_WORLD, MPI_TAG_UB, small, flag, ierr)
    call mpi_comm_get_attr(MPI_COMM_WORLD, MPI_TAG_UB, wide, flag, ierr)
    call check(flag .and. small > 0 .and. wide == small, 'tag upper bound at both widths')
    ! The last used code is a value in Fortran, and follows the codes the program adds.
    call mpi_add_error_class(added, ierr)
    call mpi_attr_get(MPI_COMM_WORLD, MPI_LASTUSEDCODE, small, small_flag, ierr)
    call mpi_comm_get_attr(MPI_COMM_WORLD, MPI_LASTUSEDCODE, wide, flag, ierr)
    call check(flag .and. small_flag .and. added > MPI_ERR_LASTCODE .and. small == added .and. &
               wide == added, 'last used code at both widths')

    extra = 12345678901_MPI_ADDRESS_KIND
    call mpi_comm_create_keyval(copy_plus_one, count_delete, keyval, extra, ierr)
    wide = 2_MPI_ADDRESS_KIND**40 + 7
    call mpi_comm_set_attr(MPI_COMM_WORLD, keyval, wide, ierr)
    copies = 0
    deletes = 0
    call mpi_comm_dup(MPI_COMM_WORLD, dup, ierr)
    call check(copies == 1 .and. seen_extra == extra, 'copy routine and its extra state')
    wide = 0
    call mpi_comm_get_attr(dup, keyval, wide, flag, ierr)
    call check(flag .and. wide == 2_MPI_ADDRESS_KIND**40 + 8, 'copied attribute')
    call mpi_comm_free(dup, ierr)
    call check(deletes == 1, 'delete routine')
    call mpi_comm_delete_attr(MPI_COMM_WORLD, keyval, ierr)
    call mpi_comm_free_keyval(keyval, ierr)

    call mpi_keyval_create(MPI_DUP_FN, MPI_NULL_DELETE_FN, small_key, 0, ierr)
    call mpi_attr_put(MPI_COMM_WORLD, small_key, -77, ierr)
    call mpi_comm_dup(MPI_COMM_WORLD, dup, ierr)
    small = 0
    call mpi_attr_get(dup, small_key, small, flag, ierr)
    call check(flag .and. small == -77, 'MPI_DUP_FN copies the 4-byte value')
    call mpi_comm_free(dup, ierr)
    call mpi_attr_delete(MPI_COMM_WORLD, small_key, ierr)
    call mpi_keyval_free(small_key, ierr)

    ! A datatype keyval runs the same routines on a datatype.
    call mpi_type_create_keyval(copy_plus_one, count_delete, type_key, extra, ierr)
    call mpi_type_contiguous(2, MPI_INTEGER, pair, ierr)
    wide = 5
    call mpi_type_set_attr(pair, type_key, wide, ierr)
    copies = 0
    deletes = 0
    call mpi_type_dup(pair, pair_copy, ierr)
    call mpi_type_get_attr(pair_copy, type_key, wide, flag, ierr)
    call check(copies == 1 .and. flag .and. wide == 6, 'datatype copy routine')
    call mpi_type_free(pair_copy, ierr)
    call mpi_type_free(pair, ierr)
    call check(deletes == 2, 'datatype delete routine')
    call mpi_type_free_keyval(type_key, ierr)

    call mpi_comm_create_keyval(MPI_COMM_NULL_COPY_FN, MPI_COMM_NULL_DELETE_FN, keyval, &
                                0_MPI_ADDRESS_KIND, ierr)
    call mpi_comm_set_attr(MPI_COMM_WORLD, keyval, wide, ierr)
    call mpi_comm_dup(MPI_COMM_WORLD, dup, ierr)
    call mpi_comm_get_attr(dup, keyval, wide, flag, ierr)
    call check(.not. flag, 'MPI_COMM_NULL_COPY_FN copies nothing')
    call mpi_comm_free(dup, ierr)
    call mpi_comm_delete_attr(MPI_COMM_WORLD, keyval, ierr)
    call mpi_comm_free_keyval(keyval, ierr)
  end subroutine attributes

  subroutine callbacks(n)
    integer, intent(in) :: n
    integer :: op, handler, dup, request, ierr, mine, largest, status(MPI_STATUS_SIZE)
    external :: keep_larger, count_error, query_tag, count_free, note_cancel

    call mpi_op_create(keep_larger, .true., op, ierr)
    mine = my_rank
    call mpi_allreduce(mine, largest, 1, MPI_INTEGER, op, MPI_COMM_WORLD, ierr)
    call check(ierr == MPI_SUCCESS .and. largest == n - 1, 'Fortran operator')
    call mpi_op_free(op, ierr)

    call mpi_comm_create_errhandler(count_error, handler, ierr)
    call mpi_comm_dup(MPI_COMM_WORLD, dup, ierr)
    call mpi_comm_set_errhandler(dup, handler, ierr)
    handler_calls = 0
    call mpi_send(mine, 1, MPI_INTEGER, n, 0, dup, ierr)
    call check(ierr /= MPI_SUCCESS .and. handler_calls == 1, 'Fortran error handler')
    call mpi_comm_free(dup, ierr)
    call mpi_errhandler_free(handler, ierr)

    frees = 0
    call mpi_grequest_start(query_tag, count_free, note_cancel, 77_MPI_ADDRESS_KIND, request, ierr)
    cancel_complete = .true.
    call mpi_cancel(request, ierr)
    call check(cancels == 1 .and. .not. cancel_complete, 'cancel routine, pending')
    call mpi_grequest_complete(request, ierr)
    call mpi_cancel(request, ierr)
    call check(cancels == 2 .and. cancel_complete, 'cancel routine, complete')
    call mpi_wait(request, status, ierr)
    call check(status(MPI_TAG) == 77 .and. frees == 1, 'generalized request routines')
  end subroutine callbacks

  ! A count C refuses reaches C; an MPI-1 constructor reports its address-argument combiner.
  subroutine datatypes()
    integer :: type, ierr, ni, na, nd, combiner
    integer :: lengths(1), displacements(1), types(1)

    lengths = 1
    displacements = 0
    types = MPI_INTEGER
    call mpi_type_struct(-1, lengths, displacements, types, type, ierr)
    call check(ierr /= MPI_SUCCESS, 'type_struct with count -1')
    call mpi_type_hindexed(-1, lengths, displacements, MPI_INTEGER, type, ierr)
    call check(ierr /= MPI_SUCCESS, 'type_hindexed with count -1')

    call mpi_type_hvector(2, 1, 16, MPI_INTEGER, type, ierr)
    call mpi_type_get_envelope(type, ni, na, nd, combiner, ierr)
    call check(combiner == MPI_COMBINER_HVECTOR, 'hvector envelope')
    call mpi_type_free(type, ierr)
  end subroutine datatypes

  subroutine windows(n)
    integer, intent(in) :: n
    integer :: win, ierr, slots(2), mine, handler, abs_type, win_key
    integer, volatile :: origin
    integer(kind=MPI_ADDRESS_KIND) :: address(1)
    integer(kind=MPI_ADDRESS_KIND) :: zero = 0, size, base_or_size
    logical :: flag
    external :: count_window_error, count_delete

    slots = -1
    size = 2 * 4
    call mpi_win_create(slots, size, 4, MPI_INFO_NULL, MPI_COMM_WORLD, win, ierr)
    call mpi_win_fence(0, win, ierr)
    mine = my_rank
    call mpi_put(mine, 1, MPI_INTEGER, mod(my_rank + 1, n), zero, 1, MPI_INTEGER, win, ierr)
    call mpi_win_fence(0, win, ierr)
    call check(slots(1) == mod(my_rank + n - 1, n) .and. slots(2) == -1, 'put under fence')

    ! The origin buffer at MPI_BOTTOM, laid out by absolute addresses, as from C.
    origin = 500 + my_rank
    call mpi_get_address(origin, address(1), ierr)
    call mpi_type_create_struct(1, (/1/), address, (/MPI_INTEGER/), abs_type, ierr)
    call mpi_type_commit(abs_type, ierr)
    call mpi_win_fence(0, win, ierr)
    call mpi_put(MPI_BOTTOM, 1, abs_type, mod(my_rank + 1, n), 1_MPI_ADDRESS_KIND, 1, &
                 MPI_INTEGER, win, ierr)
    call mpi_win_fence(0, win, ierr)
    call check(ierr == MPI_SUCCESS .and. slots(2) == 500 + mod(my_rank + n - 1, n), &
               'put from MPI_BOTTOM')
    ! And back into it: the neighbour's second slot holds this task's own word.
    origin = -1
    call mpi_win_fence(0, win, ierr)
    call mpi_get(MPI_BOTTOM, 1, abs_type, mod(my_rank + 1, n), 1_MPI_ADDRESS_KIND, 1, &
                 MPI_INTEGER, win, ierr)
    call mpi_win_fence(0, win, ierr)
    call check(ierr == MPI_SUCCESS .and. origin == 500 + my_rank, 'get into MPI_BOTTOM')
    call mpi_get_address(MPI_BOTTOM, address(1), ierr)
    call check(ierr == MPI_SUCCESS .and. address(1) == 0, 'the address of MPI_BOTTOM')
    call mpi_type_free(abs_type, ierr)

    call mpi_win_create_errhandler(count_window_error, handler, ierr)
    call mpi_win_set_errhandler(win, handler, ierr)
    handler_calls = 0
    call mpi_win_call_errhandler(win, MPI_ERR_OTHER, ierr)
    call check(handler_calls == 1, 'Fortran window error handler')
    call mpi_get_address(slots, address(1), ierr)
    call mpi_win_get_attr(win, MPI_WIN_BASE, base_or_size, flag, ierr)
    call check(flag .and. base_or_size == address(1), 'window base attribute')
    call mpi_win_get_attr(win, MPI_WIN_SIZE, base_or_size, flag, ierr)
    call check(flag .and. base_or_size == size, 'window size attribute')
    call mpi_win_get_attr(win, MPI_WIN_DISP_UNIT, base_or_size, flag, ierr)
    call check(flag .and. base_or_size == 4, 'window displacement unit attribute')

    ! A window keyval with a Fortran delete routine, run when the window goes.
    call mpi_win_create_keyval(MPI_WIN_NULL_COPY_FN, count_delete, win_key, 0_MPI_ADDRESS_KIND, &
                               ierr)
    call mpi_win_set_attr(win, win_key, size, ierr)
    call mpi_win_get_attr(win, win_key, base_or_size, flag, ierr)
    call check(flag .and. base_or_size == size, 'window attribute of a Fortran keyval')
    deletes = 0
    call mpi_win_free(win, ierr)
    call check(ierr == MPI_SUCCESS .and. deletes == 1, 'window delete routine')
    call mpi_win_free_keyval(win_key, ierr)
    call mpi_errhandler_free(handler, ierr)
  end subroutine windows

  ! One file shared by the job: MPI_BOTTOM with absolute addresses, statuses, a Fortran error
  ! handler, names too long for C and too long for the variable, and a representation whose
  ! conversion routines are written in Fortran.
  subroutine files(n)
    integer, intent(in) :: n
    integer :: fh, ierr, pid, abs_type, handler, count, etype, filetype, i
    integer :: status(MPI_STATUS_SIZE), words(n), back(n), halves(2 * n)
    integer, volatile :: word
    integer(kind=MPI_ADDRESS_KIND) :: address(1)
    integer(kind=MPI_OFFSET_KIND) :: disp
    integer(kind=MPI_OFFSET_KIND), parameter :: wide_disp = 1024
    character(len=64) :: name
    character(len=MPI_MAX_DATAREP_STRING) :: rep
    character(len=4) :: short_rep
    external :: count_file_error, wide_read, wide_write, wide_extent

    if (my_rank == 0) pid = getpid()
    call mpi_bcast(pid, 1, MPI_INTEGER, 0, MPI_COMM_WORLD, ierr)
    write (name, '(a,i0,a)') 'bindings_job_', pid, '.dat'

    call mpi_file_open(MPI_COMM_WORLD, repeat('f', 1100), MPI_MODE_RDWR + MPI_MODE_CREATE, &
                       MPI_INFO_NULL, fh, ierr)
    call check(ierr /= MPI_SUCCESS, 'over-long file name reaches C and is refused')
    call mpi_file_open(MPI_COMM_WORLD, name, &
                       MPI_MODE_RDWR + MPI_MODE_CREATE + MPI_MODE_DELETE_ON_CLOSE, &
                       MPI_INFO_NULL, fh, ierr)
    call check(ierr == MPI_SUCCESS, 'file open')

    ! Written from and read into MPI_BOTTOM, laid out by absolute addresses, as from C.
    word = 7000 + my_rank
    call mpi_get_address(word, address(1), ierr)
    call mpi_type_create_struct(1, (/1/), address, (/MPI_INTEGER/), abs_type, ierr)
    call mpi_type_commit(abs_type, ierr)
    disp = 4 * my_rank
    status = -7
    call mpi_file_write_at(fh, disp, MPI_BOTTOM, 1, abs_type, status, ierr)
    call mpi_get_count(status, MPI_INTEGER, count, ierr)
    call check(ierr == MPI_SUCCESS .and. count == 1, 'file write from MPI_BOTTOM')
    call mpi_file_sync(fh, ierr)
    call mpi_barrier(MPI_COMM_WORLD, ierr)
    call mpi_file_sync(fh, ierr)
    back = -1
    call mpi_file_read_at(fh, 0_MPI_OFFSET_KIND, back(1), n, MPI_INTEGER, MPI_STATUS_IGNORE, ierr)
    words = (/(7000 + i, i = 0, n - 1)/)
    call check(ierr == MPI_SUCCESS .and. all(back == words), 'file holds every task''s word')
    word = -1
    call mpi_file_read_at(fh, disp, MPI_BOTTOM, 1, abs_type, MPI_STATUS_IGNORE, ierr)
    call check(ierr == MPI_SUCCESS .and. word == 7000 + my_rank, 'file read into MPI_BOTTOM')
    call mpi_type_free(abs_type, ierr)

    call mpi_file_create_errhandler(count_file_error, handler, ierr)
    call mpi_file_set_errhandler(fh, handler, ierr)
    handler_calls = 0
    call mpi_file_read_at(fh, -1_MPI_OFFSET_KIND, back(1), 1, MPI_INTEGER, MPI_STATUS_IGNORE, ierr)
    call check(ierr /= MPI_SUCCESS .and. handler_calls == 1, 'Fortran file error handler')

    ! The representation's routines see Fortran arguments: by reference, error argument last.
    call mpi_register_datarep('fwide  ', wide_read, wide_write, wide_extent, &
                              31_MPI_ADDRESS_KIND, ierr)
    call check(ierr == MPI_SUCCESS, 'register a representation of Fortran routines')
    call mpi_file_set_view(fh, wide_disp, MPI_INTEGER, MPI_INTEGER, repeat('r', 300), &
                           MPI_INFO_NULL, ierr)
    call check(ierr /= MPI_SUCCESS, 'over-long representation name is refused')
    call mpi_file_set_view(fh, wide_disp, MPI_INTEGER, MPI_INTEGER, 'fwide', MPI_INFO_NULL, ierr)
    call check(ierr == MPI_SUCCESS .and. extents > 0 .and. seen_extra == 31, &
               'view in the Fortran representation')
    call check(seen_type == MPI_INTEGER, 'extent routine gets the datatype')
    call mpi_file_get_view(fh, disp, etype, filetype, rep, ierr)
    call check(ierr == MPI_SUCCESS .and. disp == wide_disp .and. rep == 'fwide', 'get view')
    short_rep = '????'
    call mpi_file_get_view(fh, disp, etype, filetype, short_rep, ierr)
    call check(short_rep == 'fwid', 'representation name cut at the variable')

    word = 9000 + my_rank
    call mpi_file_write_at(fh, int(my_rank, MPI_OFFSET_KIND), word, 1, MPI_INTEGER, &
                           MPI_STATUS_IGNORE, ierr)
    call check(ierr == MPI_SUCCESS .and. writes > 0, 'write through the write routine')
    call mpi_file_sync(fh, ierr)
    call mpi_barrier(MPI_COMM_WORLD, ierr)
    call mpi_file_sync(fh, ierr)
    back = -1
    call mpi_file_read_at(fh, 0_MPI_OFFSET_KIND, back(1), n, MPI_INTEGER, MPI_STATUS_IGNORE, ierr)
    words = (/(9000 + i, i = 0, n - 1)/)
    call check(ierr == MPI_SUCCESS .and. reads > 0 .and. all(back == words), &
               'read through the read routine')
    ! In the file each word is 8 bytes: its own 4, then the 4 of its sign.
    call mpi_file_set_view(fh, wide_disp, MPI_INTEGER, MPI_INTEGER, 'native', MPI_INFO_NULL, ierr)
    halves = -1
    call mpi_file_read_at(fh, 0_MPI_OFFSET_KIND, halves(1), 2 * n, MPI_INTEGER, &
                          MPI_STATUS_IGNORE, ierr)
    call check(ierr == MPI_SUCCESS .and. all(halves(1::2) == words) .and. all(halves(2::2) == 0), &
               'file holds 8-byte integers')

    call mpi_file_close(fh, ierr)
    call check(ierr == MPI_SUCCESS, 'file close')
    call mpi_errhandler_free(handler, ierr)
  end subroutine files

  subroutine sizes()
    integer(kind=1) :: bytes(3)
    real(kind=16) :: quad
    complex(kind=16) :: pair
    integer :: size, ierr

    call mpi_sizeof(quad, size, ierr)
    call check(size == 16 .and. ierr == MPI_SUCCESS, 'sizeof real(16)')
    call mpi_sizeof(pair, size, ierr)
    call check(size == 32, 'sizeof complex(16)')
    call mpi_sizeof(bytes, size, ierr)
    call check(size == 1, 'sizeof an integer(1) array')
  end subroutine sizes

end program bindings_job
