/*
 * Brings file errors to a handler and lets the members of a communicator agree on them. The
 * reporting functions end in dispatch, which releases the global lock around the handler; those
 * given an entry frame then call sync_lock. The agreement combines one packed word per member, and
 * the neighbour functions compare records around a ring.
 */
#include "mpi/io/client/file_errors.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "mpi.h"
#include "mpi/coll/allreduce.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/errhandlers.h"
#include "mpi/core/error_report.h"
#include "mpi/core/global_lock.h"
#include "mpi/io/file_record.h"
#include "mpi/pt2pt/sendrecv.h"

namespace mpi {

namespace {

constexpr unsigned elsewhere_delay_seconds = 5;
constexpr int neighbour_tag = 2;
constexpr std::uint32_t low_half = 0xffff;

int file_comm(int fh) { return file_of(fh).comm; }

}  // namespace

bool valid_fh(int fh) {
  // The range is tested first because header reads the table's row for the handle.
  return fh >= 0 && std::uint32_t(fh) < table(handle_kind_t::file).used &&
         header(handle_kind_t::file, fh).user > 0;
}

cpp_err_call_t _do_cpp_file_err = nullptr;

namespace {

int dispatch(int errh, int fh, int code, std::int64_t value, int relock) {
  int handle = fh;
  int has_value = value != ERR_NO_VALUE;
  const char* routine = routine_name();
  // Before initialisation no handler is looked up; the error goes to the fatal path.
  if (!_mpi_initialized) {
    _fatal_error(&handle, &code, routine, &has_value, &value);
    return code;
  }
  const bool held = holds_global_lock();
  // Released ahead of the pause as well as the handler, so other threads can go on during the 5
  // seconds.
  if (held) _mpi_unlock();
  // Another member's failure is reported after a pause, so that the failing member's own message
  // comes first where the handler prints or stops the job.
  const bool elsewhere =
      code == int(Err::argument_error_elsewhere) || code == int(Err::mismatch_elsewhere) ||
      code == int(Err::no_space_elsewhere) || code == int(Err::io_failed_elsewhere);
  if (elsewhere && errh != int(PredefinedErrh::returns)) sleep(elsewhere_delay_seconds);
  const errh_rec& h = row<errh_rec>(errh);
  // A record without a function calls nothing, and the code is simply returned.
  if (h.function) {
    if (h.language == Language::cxx && _do_cpp_file_err)
      _do_cpp_file_err(h.function, &handle, &code, routine, &has_value, &value);
    else
      call_errhandler(h.function, &handle, &code, routine, &has_value, &value);
  }
  if (relock && held) _mpi_lock();
  return code;
}

}  // namespace

Error check_fh(int fh) { return valid_fh(fh) ? Error{} : Error{.code = int(Err::bad_file)}; }

int report_bad_handle(Entry& call, const Error& e, int fh) {
  return e.reported ? e.code : report_file(call, -1, e.code, fh);
}

int _do_fherror(int fh, int code, std::int64_t value, int relock) {
  // The negative handle is tested first, which keeps file_comm from reading a record that does not
  // exist.
  const int errh =
      fh < 0 || !_mpi_initialized ? _mpi_default_fherrhandler : comm_of(file_comm(fh)).errhandler;
  return dispatch(errh, fh, code, value, relock);
}

int report_with_handler(Entry& call, int errh, int fh, int code, std::int64_t value) {
  dispatch(errh, fh, code, value, 0);
  call.sync_lock();
  return code;
}

int report_file(Entry& call, int fh, int code, std::int64_t value) {
  // MPI_Finalize ran while the call had the lock released: reported already, on the world
  // communicator, where it was found.
  if (code == int(Err::already_finalized)) return code;
  _do_fherror(fh, code, value, 0);
  call.sync_lock();
  return code;
}

// All members must agree on whether they pass a mask, since it sets the length of the reduction.
// Or-ed codes blend (5 and 6 give 7), so other members' halves are only tested for zero. With own
// code 5 on one member and mismatch 7 on another, the word is 0x00070005: the first returns 5, the
// second argument_error_elsewhere.
FileError agree_on_errors(int comm, FileError own, FileError mismatch, std::int32_t* mask) {
  std::int32_t words[2] = {
      std::int32_t((std::uint32_t(own.code) & low_half) | (std::uint32_t(mismatch.code) << 16)),
      mask ? *mask : 0};
  std::int32_t combined[2] = {0, 0};
  if (coll::_mpi_allreduce(words, combined, mask ? 2 : 1, MPI_INT, MPI_BOR, comm, nullptr, 0) ==
      int(Err::already_finalized))
    return {int(Err::already_finalized)};
  if (mask) *mask = combined[1];
  if (own) return own;
  const auto all = std::uint32_t(combined[0]);
  if (all & low_half) return {int(Err::argument_error_elsewhere)};
  if (all >> 16) return mismatch ? mismatch : FileError{int(Err::mismatch_elsewhere)};
  return {};
}

void neighbour_record(int comm, const void* mine, void* theirs, int bytes) {
  const group_rec& g = group_of(comm);
  // Adding the size keeps the left operand from going negative: rank 0 of 4 has left neighbour 3
  // and right neighbour 1.
  const int left = (g.my_rank + g.size - 1) % g.size;
  const int right = (g.my_rank + 1) % g.size;
  MPI_Status status;
  _mpi_sendrecv(mine, bytes, MPI_BYTE, left, neighbour_tag, theirs, bytes, MPI_BYTE, right,
                neighbour_tag, comm, &status);
}

// Compares raw bytes, so padding in a record counts. The answer is local: with records A, A, B, A
// on ranks 0 to 3, only ranks 1 and 2 see a difference, and the others learn of it through an
// agreement.
bool neighbour_differs(int comm, const void* mine, int bytes) {
  std::vector<std::byte> theirs(static_cast<std::size_t>(bytes));
  neighbour_record(comm, mine, theirs.data(), bytes);
  return std::memcmp(mine, theirs.data(), std::size_t(bytes)) != 0;
}

void register_file_hooks() {
  file_error_hooks.valid_file = valid_fh;
  file_error_hooks.private_comm = file_comm;
  file_error_hooks.do_fherror = [](int fh, int code, long long value, int relock) {
    return _do_fherror(fh, code, value, relock);
  };
}

}  // namespace mpi
