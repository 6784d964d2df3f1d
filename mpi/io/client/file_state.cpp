// The calls on a file as a whole: its size, preallocation, synchronisation and atomic mode, and
// the local queries. Rank 0 asks the agents and broadcasts what it learnt, so that every member
// reports the same outcome; in large-block mode rank 0 uses its own agent's descriptor.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "mpi.h"
#include "mpi/coll/bcast.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/trace_hook.h"
#include "mpi/core/type_record.h"
#include "mpi/io/agent/agent.h"
#include "mpi/io/agent/io_log.h"
#include "mpi/io/client/file_errors.h"
#include "mpi/io/client/open_close.h"
#include "mpi/io/datarep.h"
#include "mpi/io/file_record.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_failure.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/protocol.h"

namespace mpi {

namespace {

constexpr auto file_kind = handle_kind_t::file;

// A nonblocking access or split collective takes a reference on the file when it starts and drops
// it when its request is closed, so a count above zero means an access is still pending. Calls
// that must not overlap one test this first.
bool in_flight(int fh) { return header(file_kind, fh).internal > 0; }
bool read_only(const file_rec& f) { return f.amode & amode::rdonly; }

// The descriptor that this task's own agent holds for the file, -2 when it serves none.
int own_descriptor(const file_rec& f) {
  // The start value -2 survives when no responder is this task. Responders are numbered by k, and
  // remote_fds uses the same index, so with this task as responder 2 the result is remote_fds[2].
  int fd = -2;
  for (int k = 0; k < responder_count(); ++k)
    if (responder_task(k) == io_config().self) fd = f.remote_fds[k];
  return fd;
}

// An outcome that rank 0 learnt: the class and errno, none when errno is the no-value mark.
struct Outcome {
  std::uint32_t error_class = 0;
  // The default stands for success, because share_outcome tests the errno. An Outcome that nobody
  // touched therefore ends as MPI_SUCCESS.
  std::uint32_t saved_errno = no_errno;
};

// The error fields of a reply count only when its error flag is set; otherwise they are ignored
// and the default Outcome is returned.
Outcome from_reply(const io_reply_t& r) {
  return r.error != 0 ? Outcome{r.error_class, r.saved_errno} : Outcome{};
}

// Every member reports what rank 0 found (rank 0 asked with the lock released).
int share_outcome(Entry& call, int fh, Outcome o) {
  // MPI_Finalize may have run while rank 0 had the lock released. The file record and its
  // communicator must not be used after that, so this comes before the broadcast.
  if (const int rc = finalized_meanwhile()) return rc;
  // The count of 2 covers the two 32-bit fields of Outcome. A field added to the struct would stay
  // local to rank 0 unless this count grows with it.
  if (const int rc = coll::_mpi_bcast(&o, 2, MPI_INT, 0, file_of(fh).comm, nullptr, 0);
      finalized_during(rc))
    return rc;
  if (o.saved_errno == no_errno) return MPI_SUCCESS;
  return report_file(call, fh, int(o.error_class), std::int64_t(o.saved_errno));
}

// Sends a command that carries a size to responder 0 and waits for its reply. Set_size and
// preallocate differ here just in the command code. The descriptor is the one responder 0 holds,
// hence remote_fds[0].
Outcome ask_size_command(const file_rec& f, IoCommand code, std::int64_t size) {
  // The tag travels in the command's head and is also given to ask_responder, so that the reply
  // can be matched to this command.
  const int t = next_io_tag();
  const io_size_cmd_t cmd{.head = {std::uint32_t(code), sizeof(io_size_cmd_t), std::uint32_t(t)},
                          .fd = f.remote_fds[0],
                          .size = size};
  return from_reply(ask_responder(0, &cmd, sizeof cmd, t));
}

// The checks that set_size and preallocate share, and their agreement.
FileError resize_checks(int fh, std::int64_t size, Err with_requests) {
  // The caller supplies the error for pending requests, as the two calls report different ones.
  // The tests form a chain and the first hit wins: size -1 on a read-only file gives negative_size
  // with the value -1, not access_denied.
  const file_rec& f = file_of(fh);
  trace_context(f.comm);
  FileError own;
  if (size < 0)
    own = {int(Err::negative_size), size};
  else if (f.amode & amode::sequential)
    own = {int(Err::sequential_file)};
  else if (read_only(f))
    own = {int(Err::access_denied)};
  else if (in_flight(fh))
    own = {int(with_requests)};
  FileError mismatch;
  // This comparison involves the other members, so it runs even when this member has already found
  // an error of its own. Leaving early would let the others wait for a partner that never comes.
  if (develop_level() >= develop_level_develop && neighbour_differs(f.comm, &size, sizeof size))
    mismatch = {int(Err::sizes_differ)};
  // The agreement is collective too. A member whose own checks passed still learns here that
  // another one failed, and none goes on to change the file alone.
  return agree_on_errors(f.comm, own, mismatch);
}

}  // namespace

}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, File_set_size, MPI_File fh, MPI_Offset size) {
  Entry call{"MPI_File_set_size"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  trace_collective(file_of(fh).comm);
  if (const FileError e = resize_checks(fh, size, Err::resize_with_requests))
    return report_file(call, fh, e.code, e.value);
  const file_rec& f = file_of(fh);
  Outcome o;
  // The other members skip to share_outcome with a default Outcome, which the broadcast overwrites
  // with rank 0's.
  if (f.rank == 0) {
    if (f.flags & file_flag::largeblock) {
      // The system call can take long, so other threads may enter the library meanwhile. The errno
      // is copied inside this scope, before taking the lock again could change it.
      LockReleased released;
      const int fd = own_descriptor(f);
      if (ftruncate(fd, size) != 0) {
        o = {std::uint32_t(Err::truncate_failed), std::uint32_t(errno)};
        log_failure("FTRUNCATE", fd, int(o.saved_errno));
      }
    } else {
      o = ask_size_command(f, IoCommand::set_size, size);
    }
  }
  return share_outcome(call, fh, o);
}

MPI_ENTRY(int, File_preallocate, MPI_File fh, MPI_Offset size) {
  Entry call{"MPI_File_preallocate"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  trace_collective(file_of(fh).comm);
  if (const FileError e = resize_checks(fh, size, Err::preallocate_with_requests))
    return report_file(call, fh, e.code, e.value);
  const file_rec& f = file_of(fh);
  Outcome o;
  if (f.rank == 0) {
    if (f.flags & file_flag::largeblock) {
      // The lookup is paired with _release_file_item below, and the item must stay held until the
      // preallocation has returned.
      file_item_t* item = _find_file_item(&_mpi_io_file_table, own_descriptor(f));
      if (item == nullptr) io_internal_failure(own_descriptor(f));
      std::int32_t result = 0;
      {
        // It takes the lock itself for the buffer pool.
        LockReleased released;
        _mpi_preallocate(size, *item, &result, &o.error_class, &o.saved_errno);
      }
      // Only a result of -1 is a failure. For any other result the class and errno that the call
      // may have written are dropped, so that share_outcome sees success.
      if (result != -1) o = {};
      _release_file_item(&_mpi_io_file_table, item);
    } else {
      o = ask_size_command(f, IoCommand::preallocate, size);
    }
  }
  return share_outcome(call, fh, o);
}

// Unlike the calls that change the size, this one is local: nothing is agreed or broadcast, and
// each caller asks for itself. *size is written on success alone.
MPI_ENTRY(int, File_get_size, MPI_File fh, MPI_Offset* size) {
  Entry call{"MPI_File_get_size"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  if (Error e = call.check(required(size, Arg::size)))
    return report_file(call, fh, e.code, e.value);
  const file_rec& f = file_of(fh);
  trace_context(f.comm);
  if (f.flags & file_flag::largeblock) {
    struct stat st;
    int rc, saved = 0;
    // Read while the lock is still held, since it looks at the file record and the responder
    // table.
    const int fd = own_descriptor(f);
    {
      LockReleased released;
      rc = fstat(fd, &st);
      // Taken before the lock: its waits may make system calls that set errno again.
      if (rc != 0) saved = errno;
    }
    // Comes before the error report, which needs the library still up: after MPI_Finalize even a
    // failed fstat is answered with the finalize code.
    if (const int gone = finalized_meanwhile()) return gone;
    if (rc != 0) {
      log_failure("FSTAT", fd, saved);
      return report_file(call, fh, int(Err::fstat_failed), saved);
    }
    *size = st.st_size;
    return MPI_SUCCESS;
  }
  const int t = next_io_tag();
  const io_fd_cmd_t cmd{
      .head = {std::uint32_t(IoCommand::get_size), sizeof(io_fd_cmd_t), std::uint32_t(t)},
      .fd = f.remote_fds[0]};
  const io_reply_t r = ask_responder(0, &cmd, sizeof cmd, t);
  // Waiting for the agent released the lock, so the same test is needed before the reply is
  // reported against the file.
  if (const int rc = finalized_meanwhile()) return rc;
  if (r.error != 0) return report_file(call, fh, int(r.error_class), r.saved_errno);
  *size = r.count;
  return MPI_SUCCESS;
}

// Syncs through all responders, not just the first, because each holds its own descriptor for the
// file. A read-only file is refused, and so is one with pending requests.
MPI_ENTRY(int, File_sync, MPI_File fh) {
  Entry call{"MPI_File_sync"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  const file_rec& f = file_of(fh);
  trace_collective(f.comm);
  FileError own;
  if (read_only(f))
    own = {int(Err::access_denied)};
  else if (in_flight(fh))
    own = {int(Err::sync_with_requests)};
  if (const FileError e = agree_on_errors(f.comm, own))
    return report_file(call, fh, e.code, e.value);
  Outcome o;
  if (f.rank == 0) {
    const int n = responder_count();
    // One tag serves all the replies; they are told apart by the task they come from.
    const int t = next_io_tag();
    // Both vectors get their full size before the first receive is posted. The receives keep
    // pointers into them, so they must not grow or go away until io_wait_all returns.
    std::vector<io_reply_t> replies(static_cast<std::size_t>(n));
    std::vector<std::uint64_t> handles(static_cast<std::size_t>(n));
    // All receives are posted before the first command goes out, so that a quick agent finds its
    // reply's buffer waiting.
    for (int k = 0; k < n; ++k)
      if (io_irecv(&replies[std::size_t(k)], sizeof(io_reply_t), responder_task(k), t,
                   &handles[std::size_t(k)]) != 0)
        io_internal_failure(k);
    for (int k = 0; k < n; ++k) {
      const io_sync_cmd_t cmd{
          .head = {std::uint32_t(IoCommand::sync), sizeof(io_sync_cmd_t), std::uint32_t(t)},
          .fd = f.remote_fds[k],
          .responder = k,
          .fs_type = f.fs_type};
      if (io_send(&cmd, sizeof cmd, responder_task(k), command_tag) != 0) io_internal_failure(k);
    }
    if (io_wait_all(n, handles.data()) != 0) io_internal_failure(t);
    // The replies are scanned in responder order, not in order of arrival. If responders 1 and 3
    // both fail, the outcome of 1 is the one shared.
    for (const io_reply_t& r : replies)
      if (r.error != 0) {
        o = from_reply(r);
        break;
      }
  }
  return share_outcome(call, fh, o);
}

// Keeps two flags: atomic_requested is what the application asked for, and atomic is what the
// accesses go by. With flag 1 on a read-only file the first is set and the second cleared, and
// MPI_File_get_atomicity still answers 1.
MPI_ENTRY(int, File_set_atomicity, MPI_File fh, int flag) {
  Entry call{"MPI_File_set_atomicity"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  file_rec& f = file_of(fh);
  trace_collective(f.comm);
  FileError mismatch;
  if (develop_level() >= develop_level_develop && neighbour_differs(f.comm, &flag, sizeof flag))
    mismatch = {int(Err::atomicity_differs)};
  // This member has no error of its own to offer, hence the empty one. The flags change after the
  // agreement, so a mismatch leaves them as they were.
  if (const FileError e = agree_on_errors(f.comm, {}, mismatch))
    return report_file(call, fh, e.code, e.value);
  if (flag) {
    f.flags |= file_flag::atomic_requested;
    // A file nobody writes needs no order between accesses.
    if (read_only(f))
      f.flags &= std::uint8_t(~file_flag::atomic);
    else
      f.flags |= file_flag::atomic;
  } else {
    // Both flags go together; leaving atomic_requested set would make the query report a mode that
    // is off.
    f.flags &= std::uint8_t(~(file_flag::atomic | file_flag::atomic_requested));
  }
  return MPI_SUCCESS;
}

MPI_ENTRY(int, File_get_atomicity, MPI_File fh, int* flag) {
  Entry call{"MPI_File_get_atomicity"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  trace_context(file_of(fh).comm);
  if (Error e = call.check(required(flag, Arg::flag)))
    return report_file(call, fh, e.code, e.value);
  *flag = (file_of(fh).flags & file_flag::atomic_requested) ? 1 : 0;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, File_get_group, MPI_File fh, MPI_Group* group) {
  Entry call{"MPI_File_get_group"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  trace_context(file_of(fh).comm);
  if (Error e = call.check(required(group, Arg::group)))
    return report_file(call, fh, e.code, e.value);
  *group = comm_of(file_of(fh).comm).group;
  // The caller receives a handle of its own to the communicator's group and gives it back with
  // MPI_Group_free. Without this count that free would take away the communicator's reference.
  ++header(handle_kind_t::group, *group).user;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, File_get_amode, MPI_File fh, int* amode) {
  Entry call{"MPI_File_get_amode"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  trace_context(file_of(fh).comm);
  if (Error e = call.check(required(amode, Arg::amode)))
    return report_file(call, fh, e.code, e.value);
  *amode = file_of(fh).amode;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, File_get_type_extent, MPI_File fh, MPI_Datatype datatype, MPI_Aint* extent) {
  Entry call{"MPI_File_get_type_extent"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  trace_context(file_of(fh).comm);
  if (datatype == MPI_DATATYPE_NULL) return report_file(call, fh, int(Err::null_datatype));
  // Null was handled above to get its own error class. The marker types are tested after this,
  // since they are valid handles that have no data to measure.
  if (!valid_handle(handle_kind_t::datatype, datatype))
    return report_file(call, fh, int(Err::bad_datatype), datatype);
  if (datatype == MPI_LB || datatype == MPI_UB)
    return report_file(call, fh, int(Err::marker_type), datatype);
  if (Error e = call.check(required(extent, Arg::extent)))
    return report_file(call, fh, e.code, e.value);
  // A registered representation's extent function runs without the lock.
  const std::int64_t e = file_type_extent(datatype, file_of(fh).datarep);
  // The extent sits in a local until this test has passed, so the caller's variable is untouched
  // when MPI_Finalize ran meanwhile.
  if (const int rc = finalized_meanwhile()) return rc;
  *extent = e;
  return MPI_SUCCESS;
}
