// Moving and querying the file pointers. The individual pointer lives in the file record; the
// shared one at the file's shared-pointer responder, which alone moves it. Positions count
// etypes of the view; the end of the file is the view data that lies below its size.
#include <cstring>

#include "mpi.h"
#include "mpi/coll/bcast.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/trace_hook.h"
#include "mpi/io/client/file_errors.h"
#include "mpi/io/client/open_close.h"
#include "mpi/io/client/shared_pointer.h"
#include "mpi/io/file_record.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/protocol.h"
#include "mpi/io/view_position.h"

namespace mpi {

namespace {

// The file size as responder `k` (from 0) sees it.
io_reply_t size_at(const file_rec& f, int k) {
  // The tag travels in the command and is also what ask_responder is given for the reply.
  const int t = next_io_tag();
  const io_fd_cmd_t cmd{
      .head = {std::uint32_t(IoCommand::get_size), sizeof(io_fd_cmd_t), std::uint32_t(t)},
      .fd = f.remote_fds[k]};
  return ask_responder(k, &cmd, sizeof cmd, t);
}

// The unsigned cast turns a negative value into a huge one (-1 becomes 4294967295), so one
// comparison covers both ends. It relies on the constants running from 0 up to MPI_SEEK_END.
FileError whence_check(int whence) {
  if (std::uint32_t(whence) > MPI_SEEK_END) return {int(Err::bad_whence), whence};
  return {};
}

}  // namespace

}  // namespace mpi

using namespace mpi;

// Moves this member's own pointer. Nothing is agreed with the others, and only MPI_SEEK_END sends
// a message.
MPI_ENTRY(int, File_seek, MPI_File fh, MPI_Offset offset, int whence) {
  Entry call{"MPI_File_seek"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  file_rec& f = file_of(fh);
  if (f.amode & amode::sequential) return report_file(call, fh, int(Err::sequential_file));
  if (const FileError e = whence_check(whence)) return report_file(call, fh, e.code, e.value);
  trace_context(f.comm);
  switch (whence) {
    case MPI_SEEK_SET: f.pointer = offset; break;
    case MPI_SEEK_CUR: f.pointer = advanced(f.pointer, offset); break;
    default: {
      // The record does not keep the file's size current, so a responder is asked. Its answer is
      // in bytes, and view_end_position converts it to etypes of the view before the offset is
      // applied.
      const io_reply_t r = size_at(f, 0);
      if (const int rc = finalized_meanwhile()) return rc;
      if (r.error != 0) return report_file(call, fh, int(r.error_class), r.saved_errno);
      f.pointer = advanced(view_end_position(f.view(), r.count), offset);
    }
  }
  if (f.pointer < 0) return report_file(call, fh, int(Err::negative_position));
  return MPI_SUCCESS;
}

MPI_ENTRY(int, File_get_position, MPI_File fh, MPI_Offset* offset) {
  Entry call{"MPI_File_get_position"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  trace_context(file_of(fh).comm);
  const file_rec& f = file_of(fh);
  if (f.amode & amode::sequential) return report_file(call, fh, int(Err::sequential_file));
  if (Error e = call.check(required(offset, Arg::offset)))
    return report_file(call, fh, e.code, e.value);
  *offset = f.pointer;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, File_get_byte_offset, MPI_File fh, MPI_Offset offset, MPI_Offset* disp) {
  Entry call{"MPI_File_get_byte_offset"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  trace_context(file_of(fh).comm);
  const file_rec& f = file_of(fh);
  if (f.amode & amode::sequential) return report_file(call, fh, int(Err::sequential_file));
  if (Error e = call.check(required(disp, Arg::disp)))
    return report_file(call, fh, e.code, e.value);
  // The result is built in a local, so `*disp` stays untouched on failure.
  std::int64_t at = 0;
  // Negative offsets are stopped before view_byte_offset sees them; an offset it cannot convert is
  // reported with the same code.
  if (offset < 0 || !view_byte_offset(f.view(), offset, &at))
    return report_file(call, fh, int(Err::negative_offset), offset);
  *disp = at;
  return MPI_SUCCESS;
}

// The members first agree that their arguments are acceptable. Rank 0 alone then moves the pointer
// at the responder that keeps it, and the broadcast gives every member the same result.
MPI_ENTRY(int, File_seek_shared, MPI_File fh, MPI_Offset offset, int whence) {
  Entry call{"MPI_File_seek_shared"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  const file_rec& f = file_of(fh);
  // Errors are kept until the agreement, since an early return would leave the other members
  // waiting there.
  FileError own = whence_check(whence);
  if (!own && (f.amode & amode::sequential)) own = {int(Err::sequential_file)};
  trace_collective(f.comm);
  FileError mismatch;
  if (develop_level() >= develop_level_develop) {
    // Packed to 12 bytes without padding. Each member compares its arguments with a neighbour's,
    // at the develop level only.
    struct {
      std::int64_t offset;
      std::int32_t whence;
    } __attribute__((packed)) mine{offset, whence}, theirs{};
    neighbour_record(f.comm, &mine, &theirs, sizeof mine);
    if (theirs.offset != mine.offset)
      mismatch = {int(Err::offsets_differ)};
    else if (theirs.whence != mine.whence)
      mismatch = {int(Err::whences_differ)};
  }
  if (const FileError e = agree_on_errors(f.comm, own, mismatch))
    return report_file(call, fh, e.code, e.value);

  // The code and its value: the value travels as an int, as the errno it mostly is.
  std::int32_t pair[2] = {0, std::int32_t(ERR_NO_VALUE)};
  if (f.rank == 0) {
    // shared_responder counts from 1, the descriptor array from 0.
    const int k = f.shared_responder - 1;
    // Rank 0 resolves the end itself, so the value it sends already includes it: with the end at
    // 100 and an offset of -10 it sends 90. The size comes from the responder that keeps the
    // pointer.
    if (whence == MPI_SEEK_END) {
      const io_reply_t r = size_at(f, k);
      if (const int rc = finalized_meanwhile()) return rc;
      if (r.error != 0)
        pair[0] = std::int32_t(r.error_class), pair[1] = std::int32_t(r.saved_errno);
      else
        offset += view_end_position(f.view(), r.count);
    }
    // If the size could not be had, no command is sent and the shared pointer stays where it was.
    if (pair[0] == 0) {
      const int t = next_io_tag();
      const io_shared_cmd_t cmd{.head = {std::uint32_t(IoCommand::seek_shared),
                                         sizeof(io_shared_cmd_t), std::uint32_t(t)},
                                .fd = f.remote_fds[k],
                                .value = offset,
                                .word = whence};
      const io_reply_t r = ask_responder(k, &cmd, sizeof cmd, t);
      if (const int rc = finalized_meanwhile()) return rc;
      if (r.error != 0) {
        pair[0] = std::int32_t(r.error_class);
        // A reply without an errno is translated to the mark for no value, so that no_errno is not
        // reported as if it were an error number.
        pair[1] =
            r.saved_errno == no_errno ? std::int32_t(ERR_NO_VALUE) : std::int32_t(r.saved_errno);
      }
    }
  }
  if (const int rc = coll::_mpi_bcast(pair, 2, MPI_INT, 0, f.comm, nullptr, 0);
      finalized_during(rc))
    return rc;
  if (pair[0] == 0) return MPI_SUCCESS;
  // The mark was narrowed to an int for the broadcast. It is compared in that form and replaced by
  // the full constant.
  return report_file(call, fh, pair[0],
                     pair[1] == std::int32_t(ERR_NO_VALUE) ? ERR_NO_VALUE : pair[1]);
}

MPI_ENTRY(int, File_get_position_shared, MPI_File fh, MPI_Offset* offset) {
  Entry call{"MPI_File_get_position_shared"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  trace_context(file_of(fh).comm);
  if (file_of(fh).amode & amode::sequential)
    return report_file(call, fh, int(Err::sequential_file));
  if (Error e = call.check(required(offset, Arg::offset)))
    return report_file(call, fh, e.code, e.value);
  // Adding 0 reads the shared pointer without moving it. The result waits in a local, so `*offset`
  // is not written when MPI_Finalize ran meanwhile.
  const std::int64_t at = _get_and_add_shared_offset(fh, 0);
  if (const int rc = finalized_meanwhile()) return rc;
  *offset = at;
  return MPI_SUCCESS;
}
