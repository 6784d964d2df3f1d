// Opening, closing and deleting files. Open agrees on the arguments and hints over a private
// duplicate of the communicator; rank 0 then has every responder open the file and hands the
// outcome to the other members, so that all of them make the record or none does.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "mpi.h"
#include "mpi/coll/bcast.h"
#include "mpi/comm/comm.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/errhandlers.h"
#include "mpi/core/error_report.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/memory.h"
#include "mpi/core/trace_hook.h"
#include "mpi/datatype/type_build.h"
#include "mpi/io/agent/kirz.h"
#include "mpi/io/client/file_errors.h"
#include "mpi/io/client/file_hints.h"
#include "mpi/io/client/open_close.h"
#include "mpi/io/datarep.h"
#include "mpi/io/file_record.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/iolist.h"

namespace mpi {

namespace {

// Short names for the handle kinds used throughout the code below.
constexpr auto file_kind = handle_kind_t::file;
constexpr auto datatype_kind = handle_kind_t::datatype;
constexpr std::size_t max_name_length = 1023;
constexpr std::uint32_t default_permissions = 0644;
constexpr std::uint32_t owner_read_write = 0600, owner_write = 0200;

// The next responder to keep a new file's shared pointer, from 1, dealt round-robin.
int _mpi_global_updating = 1;

// What rank 0 broadcasts after the responders answered the open.
struct OpenBlock {
  std::int64_t size;
  std::int32_t fs_type;
  std::uint32_t permissions;
  std::int32_t block_size;
  std::int32_t buffer_size;
  // Counted from 1, so users subtract one to index remote_fds.
  std::int32_t shared_responder;
  std::uint32_t error_class;
  std::uint32_t saved_errno;
  // Names the bytes that eight-byte alignment would otherwise add as padding: the fields before it
  // take 8 + 7 * 4 = 36 bytes, rounded up to 40.
  std::int32_t unused;
};
// The struct is broadcast as raw bytes with the descriptors directly behind it, so its layout is
// pinned here.
static_assert(sizeof(OpenBlock) == 40 && offsetof(OpenBlock, error_class) == 28);

// Gives back what _make_fh and later calls stored in the record. Every reference taken there needs
// its drop here, and a field already dropped elsewhere must have been set to -1 first, as
// MPI_File_close does.
void release_file(int fh) {
  file_rec& f = file_of(fh);
  drop_ref(handle_kind_t::comm, f.comm);
  drop_ref(handle_kind_t::comm, f.comm2);
  drop_ref(datatype_kind, f.etype);
  drop_ref(datatype_kind, f.filetype);
  drop_ref(datatype_kind, f.cache_converted);
  drop_ref(datatype_kind, f.cache_memory_type);
  drop_ref(datatype_kind, f.buffer_type);
  drop_ref(handle_kind_t::datarep, f.datarep);
  // The name came from strdup and so goes to free; the status and the descriptors came from new.
  std::free(f.name);
  delete static_cast<MPI_Status*>(f.split_status);
  delete[] f.remote_fds;
  // Resetting the fields leaves no stale pointer in the slot, while the header is carried over
  // unchanged.
  f = file_rec{.header = f.header};
}

// The comma expression installs release_file and the file hooks during static initialization; the
// final true merely gives the constant a value.
const bool file_release_registered =
    (release_contents[int(file_kind)] = release_file, register_file_hooks(), true);

// An access mode that names no way of access, or ways that exclude each other.
bool bad_amode(std::uint32_t a) {
  if (!(a & (amode::rdonly | amode::wronly | amode::rdwr))) return true;
  if ((a & amode::rdwr) && (a & amode::sequential)) return true;
  // Read-only excludes creating as well as the other ways of access: create with rdonly is
  // refused, create with wronly passes.
  if ((a & amode::rdonly) && (a & (amode::create | amode::excl | amode::wronly | amode::rdwr)))
    return true;
  return (a & amode::wronly) && (a & amode::rdwr);
}

// Builds a record with defaults in every field that release_file touches, so it can be released at
// any later step of a failed open. It takes over the caller's reference to `comm` without adding
// one, so releasing the record also gives up the duplicate.
int _make_fh(int comm, const char* name, std::uint32_t amode_bits) {
  const int fh = alloc_record(file_kind, 1);
  file_rec& f = file_of(fh);
  const int n = responder_count();
  f.comm = comm;
  f.group_size = group_of(comm).size;
  f.rank = group_of(comm).my_rank;
  f.comm2 = -1;
  // The duplicate inherited the communicator's handler; a file starts with the default one.
  _mpi_errhandler_set(comm, _mpi_default_fherrhandler);
  f.name = strdup(name);
  f.amode = std::int32_t(amode_bits);
  f.disp = 0;
  f.pointer = 0;
  f.etype = f.filetype = MPI_BYTE;
  // One reference for etype and one for filetype, matching the two separate drops in release_file.
  take_ref(datatype_kind, MPI_BYTE);
  take_ref(datatype_kind, MPI_BYTE);
  f.datarep = _mpi_drep_native;
  take_ref(handle_kind_t::datarep, f.datarep);
  // In the handle fields -1 means that nothing is held yet.
  f.cache_memory_type = f.cache_datarep = f.cache_converted = -1;
  f.split_request = -1;
  f.split_status = new MPI_Status{};
  // A mismatch of file systems stops the reading of the replies: later entries stay closed.
  f.remote_fds = new std::int32_t[std::size_t(n)];
  for (int k = 0; k < n; ++k) f.remote_fds[k] = -1;
  f.flags = 0;
  f.buffer_type = -1;
  f.rising_view = true;
  f.permissions = default_permissions;
  // A starting value: an agreed hint may replace it, and the size reported from the responders'
  // open replaces it in the end.
  f.buffer_size = io_config().dbufsize;
  _type_create_iolist(MPI_BYTE);
  return fh;
}

// The code an open reports for a responder's failure: common errno values have codes of their own.
FileError open_failure(std::uint32_t error_class, std::uint32_t saved_errno) {
  if (Err(error_class) != Err::file_open_failed)
    return {int(error_class), std::int64_t(saved_errno)};
  switch (int(saved_errno)) {
    case EISDIR: return {int(Err::is_directory)};
    case EACCES: return {int(Err::access_denied)};
    case ENOENT: return {int(Err::no_such_file)};
    case EEXIST: return {int(Err::file_exists)};
    case EROFS: return {int(Err::read_only_file_system)};
    case ENOSPC: return {int(Err::no_space)};
    // The errno field can also carry this library code in place of a system errno.
    case int(Err::open_failed): return {int(Err::open_failed)};
    default: return {int(error_class), std::int64_t(saved_errno)};
  }
}

// Looks at the errno whatever the class is. MPI_File_delete uses it, and so does MPI_File_close
// when removing the file on close failed.
FileError remove_failure(std::uint32_t error_class, std::uint32_t saved_errno) {
  switch (int(saved_errno)) {
    case ENOENT: return {int(Err::no_such_file)};
    case EACCES: return {int(Err::access_denied)};
    case EROFS: return {int(Err::read_only_file_system)};
    default: return {int(error_class), std::int64_t(saved_errno)};
  }
}

// Rank 0 asks the first responder whether the name exists; every member learns the answer.
// Returns 0, or 151 when MPI_Finalize ran meanwhile.
int stat_by_name(int comm, const char* name, io_reply_t* r) {
  *r = {};
  if (group_of(comm).my_rank == 0) {
    // A name too long for a command cannot exist: it was refused already.
    if (std::strlen(name) <= max_name_length) {
      *r = ask_by_name(IoCommand::stat_name, name);
      if (const int rc = finalized_meanwhile()) return rc;
    } else {
      *r = {.count = -1,
            .error = -1,
            .error_class = std::uint32_t(Err::stat_failed),
            .saved_errno = ENAMETOOLONG};
    }
  }
  // The whole reply is broadcast as bytes, so each member draws its conclusions from the same
  // answer.
  const int rc = coll::_mpi_bcast(r, sizeof *r, MPI_BYTE, 0, comm, nullptr, 0);
  return finalized_during(rc) ? rc : 0;
}

// The agreed hints on a new record.
void apply_open_hints(file_rec& f, const Hints& h) {
  // The owner keeps the access the mode asks for, whatever the hint says: 0044 becomes 0644 for
  // rdwr and 0244 for wronly.
  if (h.given(Hint::file_perm)) {
    f.permissions = std::uint32_t(h.value[int(Hint::file_perm)]);
    if (f.amode & amode::rdwr)
      f.permissions |= owner_read_write;
    else if (f.amode & amode::wronly)
      f.permissions |= owner_write;
  }
  if (h.given(Hint::largeblock)) {
    switch (h.value[int(Hint::largeblock)]) {
      // Switchable sets its own flag and leaves large-block I/O off; a later set_info may turn it
      // on.
      case 2: f.flags |= file_flag::largeblock_switchable; break;
      case 1: f.flags |= file_flag::largeblock; break;
      default: f.flags &= std::uint8_t(~file_flag::largeblock); break;
    }
  }
  // This must come after the large-block hint, whose flag it tests. Setting the record is enough
  // here, because the open command has yet to carry the size to the responders.
  if (h.given(Hint::buffer_size) && !(f.flags & file_flag::largeblock))
    f.buffer_size = h.value[int(Hint::buffer_size)];
  if (h.given(Hint::sparse)) {
    if (h.value[int(Hint::sparse)])
      f.flags |= file_flag::sparse;
    else
      f.flags &= std::uint8_t(~file_flag::sparse);
  }
}

// Rank 0 opens the file at every responder, asking for data shipping when `data_shipping`; all
// members receive the outcome. Returns 0, or 151 when MPI_Finalize ran meanwhile.
int open_everywhere(int fh, bool data_shipping, OpenBlock* outcome) {
  file_rec& f = file_of(fh);
  const int n = responder_count();
  // The block holds the 40-byte header and four bytes per responder, 52 bytes for three. Every
  // member must size it alike, since all pass its length to the broadcast.
  std::vector<std::byte> block(sizeof(OpenBlock) + 4 * std::size_t(n));
  OpenBlock head{};
  if (f.rank == 0) {
    head.shared_responder = _mpi_global_updating;
    // With three responders the values run 1, 2, 3, 1. Only rank 0 of an open advances its
    // counter, and it does so even if the open then fails.
    _mpi_global_updating = _mpi_global_updating % n + 1;
    const OpenOutcome out = open_at_responders(f.name, std::uint32_t(f.amode), f.group_size,
                                               f.permissions, f.buffer_size, data_shipping);
    if (const int rc = finalized_meanwhile()) return rc;
    head.size = out.size;
    head.fs_type = out.fs_type;
    head.permissions = out.permissions;
    head.block_size = out.block_size;
    head.buffer_size = out.buffer_size;
    head.error_class = std::uint32_t(out.error);
    head.saved_errno = out.saved_errno;
    // Copies n descriptors whatever the outcome, so out.fds must have an entry for each responder.
    std::memcpy(block.data() + sizeof head, out.fds.data(), 4 * std::size_t(n));
    std::memcpy(block.data(), &head, sizeof head);
  }
  if (const int rc =
          coll::_mpi_bcast(block.data(), int(block.size()), MPI_BYTE, 0, f.comm, nullptr, 0);
      finalized_during(rc))
    return rc;
  std::memcpy(outcome, block.data(), sizeof head);
  // All members need the descriptors, not just rank 0, because calls such as MPI_File_seek send
  // commands to a responder from any member.
  std::memcpy(f.remote_fds, block.data() + sizeof head, 4 * std::size_t(n));
  return 0;
}

// A file that did not open: its record, after which the caller's handle is MPI_FILE_NULL, or the
// duplicate communicator when none was made (the argument checks failed), which leaves the handle
// as it was.
void release_unopened(int made, int dup, int* fh) {
  // A made record owns the duplicate, so releasing the record covers both. Dropping `dup` as well
  // would give up the same reference twice.
  if (made >= 0) {
    _release(file_kind, &made);
    *fh = MPI_FILE_NULL;
  } else {
    drop_ref(handle_kind_t::comm, dup);
  }
}

// Errors that can differ between members are gathered in `own` and settled by one agreement. After
// that the members share the hints, the responders' outcome and the decision to keep or release
// the record. `*fh` receives the new handle only at the very end.
int open_file(Entry& call, int comm, const char* name, int amode_bits, int i, int* fh) {
  if (!_mpi_multithreaded) return call.report(error(int(Err::file_needs_threads)));
  if (Error e = call.require(
          valid_handle(handle_kind_t::comm, comm) ? Error{} : error(int(Err::bad_comm), comm)))
    return call.report(e);
  if (comm_of(comm).remote_group >= 0)
    return call.report(error(int(Err::intercomm_not_allowed), comm, comm));
  // Every member gives the same addresses: a null one is refused before the agreement.
  if (Error e = call.check(required(fh, Arg::fh))) return report_file(call, -1, e.code, e.value);
  if (Error e = call.check(required(name, Arg::filename)))
    return report_file(call, -1, e.code, e.value);
  if (trace_rec_t* record = trace_record()) {
    record->context_id = comm_of(comm).context_id;
    record->sequence = std::uint32_t(-std::int64_t(comm_of(comm).coll_seq));
  }
  const auto a = std::uint32_t(amode_bits);
  // From here on a local error is kept, not reported: a member that returned now would leave the
  // others waiting in the collective calls that follow.
  FileError own;
  if (bad_amode(a))
    own = {int(Err::bad_amode), amode_bits};
  else if (i != MPI_INFO_NULL && !valid_handle(handle_kind_t::info, i))
    own = {int(Err::bad_info), i};
  else if (std::strlen(name) > max_name_length)
    own = {int(Err::file_name_too_long)};

  // The extra reference keeps the user's communicator in existence while the duplicate is being
  // made.
  take_ref(handle_kind_t::comm, comm);
  int dup = -1;
  const int dup_error = _mpi_comm_dup(comm, &dup, 0);
  drop_ref(handle_kind_t::comm, comm);
  // Without a context id (reported already, alike on every task) there is nothing to open on.
  if (dup < 0) {
    *fh = MPI_FILE_NULL;
    return dup_error;
  }
  if (trace_rec_t* record = trace_record()) record->kind = comm_of(dup).context_id;
  // A member with an error makes no record, and -1 tells release_unopened to drop the bare
  // duplicate instead.
  int made = own ? -1 : _make_fh(dup, name, a);

  const bool debug = develop_level() >= develop_level_develop;
  const bool exclusive = (a & amode::create) && (a & amode::excl);
  FileError mismatch;
  // The existence check costs a request and a broadcast, so it is made just for an exclusive
  // create or at the develop level.
  if (debug || exclusive) {
    io_reply_t r;
    if (const int rc = stat_by_name(dup, name, &r)) {
      release_unopened(made, dup, fh);
      return rc;
    }
    const bool failed = r.error != 0;
    // An exclusive create wants the stat to fail with ENOENT. Success means the file exists, and
    // any other failure is reported as it came. An earlier argument error takes precedence.
    if (exclusive && !own) {
      if (!failed)
        own = {int(Err::file_exists)};
      else if (r.saved_errno != ENOENT)
        own = {int(r.error_class), std::int64_t(r.saved_errno)};
    }
    if (debug) {
      if (failed && r.saved_errno != ENOENT) {
        if (!own) own = {int(Err::stat_failed), std::int64_t(r.saved_errno)};
      } else {
        // Packed, so that the record compared with the neighbour's has 12 bytes and no padding. A
        // file that does not exist is given inode -1.
        struct {
          std::int64_t inode;
          std::int32_t amode;
        } __attribute__((packed)) mine{failed ? -1 : r.count, amode_bits}, theirs{};
        // Rank 0's name alone was examined, so the inode numbers agree.
        neighbour_record(dup, &mine, &theirs, sizeof mine);
        if (theirs.inode != mine.inode)
          mismatch = {int(Err::files_differ)};
        else if (theirs.amode != mine.amode)
          mismatch = {int(Err::amodes_differ)};
      }
    }
  }

  // A member with an error offers no hints. The mask goes into the error agreement because
  // agree_on_values needs masks that are already combined.
  Hints hints = own ? Hints{} : collect_hints(i, HintCall::open, a, 0);
  const FileError agreed = agree_on_errors(dup, own, mismatch, &hints.mask);
  // One member's error fails the open for all: those without an error of their own release their
  // record here too.
  if (agreed) {
    release_unopened(made, dup, fh);
    return report_file(call, -1, agreed.code, agreed.value);
  }
  if (const int rc = agree_on_values(dup, &hints)) {
    release_unopened(made, dup, fh);
    return rc;
  }
  // `made` is a real record here, since any member's own error would have ended the open at the
  // agreement.
  file_rec& f = file_of(made);
  apply_open_hints(f, hints);

  // Data shipping needs all three conditions. A file that is merely switchable to large-block I/O
  // is ruled out as well, since the mode could be turned on later.
  const bool data_shipping =
      KIRZ_ds_useable && !(f.flags & (file_flag::largeblock_switchable | file_flag::largeblock)) &&
      (a & amode::unique_open);
  OpenBlock out;
  if (const int rc = open_everywhere(made, data_shipping, &out)) {
    release_unopened(made, dup, fh);
    return rc;
  }
  // The outcome replaces the values chosen locally, so permissions and buffer size are those that
  // came back from the open.
  f.fs_type = out.fs_type;
  f.permissions = out.permissions;
  f.block_size = out.block_size;
  f.buffer_size = out.buffer_size;
  f.shared_responder = out.shared_responder;
  // The error came with the broadcast, so all members take this branch together and release their
  // records.
  if (Err(out.error_class) != Err::success) {
    release_unopened(made, dup, fh);
    const FileError e = Err(out.error_class) == Err::file_systems_differ
                            ? FileError{int(Err::file_systems_differ)}
                            : open_failure(out.error_class, out.saved_errno);
    return report_file(call, -1, e.code, e.value);
  }
  // The buffer size is final only now, and _make_fh left the type unset.
  remake_buffer_type(made);
  // Data shipping was requested before the file system was known; the flag is kept only for a
  // parallel one.
  if (data_shipping && f.fs_type == int(FsType::parallel)) f.flags |= file_flag::data_shipping;
  // The new file's view is plain bytes from displacement 0, so the size in bytes is also the
  // position in etypes.
  f.pointer = (a & amode::append) ? out.size : 0;
  *fh = made;
  return MPI_SUCCESS;
}

}  // namespace

}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, File_open, MPI_Comm comm, MPI_CONST char* filename, int amode, MPI_Info info,
          MPI_File* fh) {
  Entry call{"MPI_File_open"};
  if (Error e = call.require({})) return call.report(e);
  return open_file(call, comm, filename, amode, info, fh);
}

// Rank 0 closes the file at the responders and broadcasts the result; then every member releases
// its record, even if closing failed. The error is reported last.
MPI_ENTRY(int, File_close, MPI_File* fh) {
  Entry call{"MPI_File_close"};
  if (Error e = call.require({})) return call.report(e);
  if (Error e = call.check(required(fh, Arg::fh))) return report_file(call, -1, e.code, e.value);
  const int h = *fh;
  if (Error e = check_fh(h)) return report_bad_handle(call, e, h);
  file_rec& f = file_of(h);
  trace_collective(f.comm);
  FileError own;
  // Requests pending on one member make all members refuse, and the file stays open everywhere.
  if (header(file_kind, h).internal > 0) own = {int(Err::close_with_requests)};
  if (const FileError e = agree_on_errors(f.comm, own))
    return report_file(call, h, e.code, e.value);

  // The error class and its errno. The report below depends on the second word: no_errno there
  // means success.
  std::uint32_t outcome[2] = {0, no_errno};
  if (f.rank == 0) {
    const std::vector<std::int32_t> fds(f.remote_fds, f.remote_fds + responder_count());
    OpenOutcome closed =
        close_at_responders(fds, std::uint32_t(f.amode), f.flags & file_flag::data_shipping);
    // Removal waits until the close has succeeded. For a large-block file rank 0 unlinks the name
    // itself; otherwise a responder is asked to remove it.
    if (closed.error == Err::success && (f.amode & amode::delete_on_close)) {
      if (f.flags & file_flag::largeblock) {
        if (unlink(f.name) != 0)
          closed = {.error = Err::unlink_failed, .saved_errno = std::uint32_t(errno)};
      } else if (const io_reply_t r = ask_by_name(IoCommand::remove, f.name); r.error != 0) {
        closed = {.error = Err(r.error_class), .saved_errno = r.saved_errno};
      }
    }
    if (const int rc = finalized_meanwhile()) return rc;
    if (closed.error != Err::success) outcome[0] = std::uint32_t(closed.error);
    outcome[1] = closed.saved_errno;
  }
  if (const int rc = coll::_mpi_bcast(outcome, 2, MPI_INT, 0, f.comm, nullptr, 0);
      finalized_during(rc))
    return rc;

  // The handler stays with the call until it has reported: the record goes first.
  const int errh = comm_of(f.comm).errhandler;
  take_ref(handle_kind_t::errhandler, errh);
  // release_file drops these two fields as well, so they are set to -1 to keep a reference from
  // being dropped twice.
  drop_ref(handle_kind_t::datatype, f.buffer_type);
  f.buffer_type = -1;
  drop_ref(handle_kind_t::datatype, f.cache_converted);
  f.cache_converted = -1;
  // _release gets a copy to work on, because `h` is still needed for the report.
  int released = h;
  _release(file_kind, &released);
  *fh = MPI_FILE_NULL;
  int rc = MPI_SUCCESS;
  if (outcome[1] != no_errno) {
    // Only a failed unlink has its errno turned into a specific code; other classes keep the errno
    // as their value.
    const FileError e = Err(outcome[0]) == Err::unlink_failed
                            ? remove_failure(outcome[0], outcome[1])
                            : FileError{int(outcome[0]), std::int64_t(outcome[1])};
    // The record and its communicator reference are gone by now, so the handler saved above is
    // passed in directly.
    rc = report_with_handler(call, errh, h, e.code, e.value);
  }
  drop_ref(handle_kind_t::errhandler, errh);
  return rc;
}

// A local call with no file handle, so errors are reported on -1. The null check has to precede
// strlen.
MPI_ENTRY(int, File_delete, MPI_CONST char* filename, MPI_Info info) {
  Entry call{"MPI_File_delete"};
  if (Error e = call.require({})) return call.report(e);
  if (info != MPI_INFO_NULL && !valid_handle(handle_kind_t::info, info))
    return report_file(call, -1, int(Err::bad_info), info);
  if (Error e = call.check(required(filename, Arg::filename)))
    return report_file(call, -1, e.code, e.value);
  if (std::strlen(filename) > max_name_length)
    return report_file(call, -1, int(Err::file_name_too_long));
  const io_reply_t r = ask_by_name(IoCommand::remove, filename);
  if (const int rc = finalized_meanwhile()) return rc;
  if (r.error == 0) return MPI_SUCCESS;
  const FileError e = remove_failure(r.error_class, r.saved_errno);
  return report_file(call, -1, e.code, e.value);
}
