/*
 * Takes a file access from its argument checks to the engine that moves the data. data_access
 * checks, lets the members agree on errors when the access is collective, turns the position into
 * an offset and hands over to a wrapper or to the nonblocking and split starters. The blocking
 * wrappers call run_access, which picks an independent or collective engine, and they report a
 * failure on the file. A split access is finished by split_end, which reads the outcome of its
 * begin from split_request in the file record.
 */
#include "mpi/io/client/data_access.h"

#include "mpi/coll/allreduce.h"
#include "mpi/coll/bcast.h"
#include "mpi/coll/reduce.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/error_report.h"
#include "mpi/core/trace_hook.h"
#include "mpi/core/type_record.h"
#include "mpi/io/client/collective.h"
#include "mpi/io/client/file_errors.h"
#include "mpi/io/client/file_requests.h"
#include "mpi/io/client/independent.h"
#include "mpi/io/client/nonblocking.h"
#include "mpi/io/client/shared_pointer.h"
#include "mpi/io/datarep.h"
#include "mpi/io/file_record.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/view_position.h"

namespace mpi {

namespace {

constexpr auto datatype_kind = handle_kind_t::datatype;
constexpr int last_predefined_type = 50;

// Neither ignore constant stands for a status that may be written, so this test comes before each
// store through a status pointer.
bool real_status(const MPI_Status* s) { return s != MPI_STATUS_IGNORE && s != MPI_STATUSES_IGNORE; }

// The datatype of an access: predefined ones other than the bound markers always do.
FileError datatype_check(int t) {
  // Handles from MPI_BYTE to 50 pass at once, without the table lookup or the committed test.
  if (t >= MPI_BYTE && t <= last_predefined_type) return {};
  if (t == MPI_DATATYPE_NULL) return {int(Err::null_datatype)};
  // Must precede type_of, which reads the record behind the handle.
  if (!valid_handle(datatype_kind, t)) return {int(Err::bad_datatype), t};
  if (t == MPI_LB || t == MPI_UB) return {int(Err::marker_type), t};
  if (!(type_of(t).flags & type_flag::committed)) return {int(Err::uncommitted_type), t};
  return {};
}

// The first failing test decides what is reported: a count of -1 with a null datatype gives
// negative_count with the value -1.
FileError local_checks(const file_rec& f, Access a, std::int64_t offset, int count, int datatype) {
  if (count < 0) return {int(Err::negative_count), count};
  if (const FileError e = datatype_check(datatype)) return e;
  const bool by_shared = a.position == Position::shared || a.position == Position::ordered;
  if (!by_shared && (f.amode & amode::sequential)) return {int(Err::sequential_file)};
  // Only an explicit offset comes from the caller; for the other positions data_access replaces
  // the argument after these checks.
  if (a.position == Position::explicit_offset && offset < 0)
    return {int(Err::negative_offset), offset};
  const auto forbidden = a.direction == Direction::read ? amode::wronly : amode::rdonly;
  if (f.amode & forbidden) return {int(Err::access_denied)};
  return {};
}

// The begin of a split access counts as collective, so it joins the error agreement and is refused
// while another split access is pending.
bool collective(Mode m) { return m == Mode::collective || m == Mode::split_begin; }

// The value that goes with an engine's failure: its errno, where the code does not say it all.
std::int64_t failure_value(int code, std::uint32_t saved_errno) {
  // The three listed codes drop the errno. With another code an errno of 5 is passed on as the
  // value 5, and no_errno becomes ERR_NO_VALUE.
  switch (Err(code)) {
    case Err::no_space:
    case Err::file_too_large:
    case Err::argument_error_elsewhere: return ERR_NO_VALUE;
    default: return saved_errno == no_errno ? ERR_NO_VALUE : std::int64_t(saved_errno);
  }
}

// The file's etypes that `count` items of `datatype` cover, with the conversion cache kept.
std::int64_t advance_of(int fh, int count, int datatype) {
  const int converted = converted_memory_type(fh, datatype);
  // The size is read while the reference to the converted type is still held; the reference is
  // given back only afterwards.
  const std::int64_t n =
      etype_advance(count, type_of(converted).size, type_of(file_of(fh).etype).size);
  drop_ref(datatype_kind, converted);
  return n;
}

struct AgreementContext {
  int comm;
};

// The reduction writes its result into `values`, and MPI forbids overlapping send and receive
// buffers, so the input is copied first. Up to 16 values fit on the stack; 17 or more take a heap
// array, freed whatever the reduction returns.
int agree_with(void* context, std::int64_t* values, int n, int op) {
  const int comm = static_cast<AgreementContext*>(context)->comm;
  std::int64_t in[16];
  std::int64_t* send = n <= 16 ? in : new std::int64_t[std::size_t(n)];
  for (int k = 0; k < n; ++k) send[k] = values[k];
  const int rc = coll::_mpi_allreduce(send, values, n, MPI_LONG_LONG, op, comm, nullptr, 0);
  if (send != in) delete[] send;
  return rc;
}

// Adapts run_access to the hook's signature. The byte count comes back through a local status,
// which is never an ignore constant and so is filled on failure too.
AccessResult split_engine(int fh, std::int64_t offset, void* buf, int count, int datatype,
                          Direction direction) {
  MPI_Status status{};
  AccessResult r;
  r.code = Err(
      run_access(fh, offset, buf, count, datatype, &status, direction, true, true, &r.saved_errno));
  r.bytes = status.count;
  return r;
}

// The comma expression stores the hook while the program's statics are initialised; the bool
// exists only to give that assignment an initialiser to run in.
const bool split_engine_registered = (split_collective_engine = split_engine, true);

// A status that cannot be filled (MPI_STATUSES_IGNORE where one status is taken, or null), checked
// before the handle: a file's handler receives the file; without a file, the world
// communicator's handler has it.
int report_status(Entry& call, int fh, const Error& e) {
  if (valid_fh(fh)) return report_file(call, fh, e.code, e.value);
  return call.report(e);
}

Error status_check(const Entry& call, const MPI_Status* status) {
  if (status == MPI_STATUSES_IGNORE)
    return error(int(Err::bad_status_ignore), ERR_NO_VALUE, MPI_COMM_WORLD_HANDLE);
  return call.check(required(status, Arg::status, MPI_COMM_WORLD_HANDLE));
}

}  // namespace

// The count starts at 0, so a call refused by a later check leaves a status that claims no bytes.
// run_access afterwards overwrites the count alone.
void preset_status(MPI_Status* s) {
  if (!real_status(s)) return;
  *s = MPI_Status{.MPI_SOURCE = -1,
                  .MPI_TAG = -1,
                  .MPI_ERROR = -1,
                  .count = 0,
                  .cancelled = 0,
                  .transport_word = -1,
                  .source_task = -1};
}

int run_access(int fh, std::int64_t offset, void* buf, int count, int datatype, MPI_Status* status,
               Direction direction, bool collective, bool split, std::uint32_t* saved_errno) {
  file_rec& f = file_of(fh);
  // The flag is not enough: the representation is also asked about this direction, so reads of a
  // file may convert where its writes do not.
  const bool converts =
      (f.flags & file_flag::converts) && has_conversion(f.datarep, int(direction));
  // Atomic and large-block accesses order themselves at the agents, each member on its own.
  const bool independent =
      !collective || (f.flags & (file_flag::atomic | file_flag::largeblock)) != 0;
  AccessResult r;
  if (independent) {
    r = converts ? _mpi_rdwr_2_conv(fh, offset, buf, count, datatype, direction)
                 : _mpi_rdwr_2(fh, offset, buf, count, datatype, direction);
  } else {
    // A split access prefers the second communicator, which keeps its agreements apart from other
    // collectives on the first; a negative comm2 falls back to the first. The context lives on
    // this stack frame, so `agree` must not be used after the engine returns.
    AgreementContext context{split && f.comm2 >= 0 ? f.comm2 : f.comm};
    const Agreement agree{
        .context = &context,
        .max = [](void* c, std::int64_t* v, int n) { return agree_with(c, v, n, MPI_MAX); },
        .min = [](void* c, std::int64_t* v, int n) { return agree_with(c, v, n, MPI_MIN); },
        .sum_to_root =
            [](void* c, std::int32_t* counts, std::int32_t* sums, int n) {
              return coll::_mpi_reduce(counts, sums, n, MPI_INT, MPI_SUM, 0,
                                       static_cast<AgreementContext*>(c)->comm, nullptr, 0);
            },
        .release =
            [](void* c) {
              return coll::_mpi_bcast(nullptr, 0, MPI_BYTE, 0,
                                      static_cast<AgreementContext*>(c)->comm, nullptr, 0);
            }};
    // Conversion is tested before the sparse flag: a file with both runs the converting cycles.
    if (converts)
      r = _mpi_rdwr_all_2_conv(fh, offset, buf, count, datatype, direction, agree);
    else if (f.flags & file_flag::sparse)
      r = _mpi_srdwr_all_2(fh, offset, buf, count, datatype, direction, agree);
    else
      r = _mpi_rdwr_all_2(fh, offset, buf, count, datatype, direction, agree);
  }
  // Set whatever the code is, so a failed access still shows the bytes that the engine counted.
  if (real_status(status)) status->count = r.bytes;
  *saved_errno = r.saved_errno;
  return int(r.code);
}

// A failure is reported with relock 0, so the global lock is not retaken after the handler; a
// caller with an entry frame must call sync_lock next.
int _mpi_rdwr(int fh, std::int64_t offset, void* buf, int count, int datatype, MPI_Status* status,
              Direction direction) {
  std::uint32_t saved = no_errno;
  const int code =
      run_access(fh, offset, buf, count, datatype, status, direction, false, false, &saved);
  if (code != MPI_SUCCESS) _do_fherror(fh, code, failure_value(code, saved), 0);
  return code;
}

int _mpi_rdwr_all(int fh, std::int64_t offset, void* buf, int count, int datatype,
                  MPI_Status* status, Direction direction, bool split) {
  std::uint32_t saved = no_errno;
  const int code =
      run_access(fh, offset, buf, count, datatype, status, direction, true, split, &saved);
  if (code != MPI_SUCCESS) _do_fherror(fh, code, failure_value(code, saved), 0);
  return code;
}

// No file pointer moves until the checks here have passed, so an access they refuse leaves the
// pointers where they were.
int data_access(Entry& call, Access a, int fh, std::int64_t offset, const void* cbuf, int count,
                int datatype, MPI_Status* status, MPI_Request* request) {
  if (Error e = call.require({})) return call.report(e);
  if (Error e = status_check(call, status)) return report_status(call, fh, e);
  preset_status(status);
  if (Error e = check_fh(fh)) return report_bad_handle(call, e, fh);
  file_rec& f = file_of(fh);
  if (collective(a.mode))
    trace_collective(f.comm);
  else
    trace_context(f.comm);
  FileError own = local_checks(f, a, offset, count, datatype);
  // A member with an error of its own must still enter the agreement, or the others would wait for
  // it in the reduction. A pending split access is noted only when no earlier check failed.
  if (collective(a.mode)) {
    if (!own && f.split_request != -1) own = {int(Err::split_collective_pending)};
    if (const FileError e = agree_on_errors(f.comm, own))
      return report_file(call, fh, e.code, e.value);
  } else if (own) {
    return report_file(call, fh, own.code, own.value);
  }
  // Checked before the switch below, since a missing request found later would already have moved
  // a pointer.
  if (a.mode == Mode::nonblocking) {
    if (Error e = call.check(required(request, Arg::request)))
      return report_file(call, fh, e.code, e.value);
  }

  void* buf = const_cast<void*>(cbuf);
  switch (a.position) {
    case Position::explicit_offset: break;
    // The pointer moves by the amount requested, before any data does, so a short or failed
    // transfer does not set it back. From 100, an access covering 10 etypes starts at 100 and
    // leaves the pointer at 110.
    case Position::individual:
      offset = f.pointer;
      f.pointer = advanced(f.pointer, advance_of(fh, count, datatype));
      break;
    case Position::shared:
      offset = _get_and_add_shared_offset(fh, advance_of(fh, count, datatype));
      // If MPI_Finalize ran during the update of the shared pointer, the access ends before the
      // offset is used.
      if (const int rc = finalized_meanwhile()) return rc;
      break;
    case Position::ordered:
      offset = _add_scanx_and_get_shared_offset(fh, advance_of(fh, count, datatype));
      if (const int rc = finalized_meanwhile()) return rc;
      break;
  }
  if (a.mode == Mode::nonblocking)
    return _mpi_irdwr(fh, offset, buf, count, datatype, request, a.direction);
  if (a.mode == Mode::split_begin) {
    const int rc = _mpi_irdwr_all(fh, offset, buf, count, datatype, a.direction);
    call.sync_lock();
    return rc;
  }
  const int rc = collective(a.mode)
                     ? _mpi_rdwr_all(fh, offset, buf, count, datatype, status, a.direction, false)
                     : _mpi_rdwr(fh, offset, buf, count, datatype, status, a.direction);
  // The wrapper may have reported a failure and left the lock released, so the frame has to find
  // out before it unwinds.
  call.sync_lock();
  return rc;
}

// Every member takes part in the agreement, even one without a pending access, so a missing begin
// on one member makes the call fail on all.
int split_end(Entry& call, Position position, Direction direction, int fh, MPI_Status* status) {
  if (Error e = call.require({})) return call.report(e);
  if (Error e = status_check(call, status)) return report_status(call, fh, e);
  preset_status(status);
  if (Error e = check_fh(fh)) return report_bad_handle(call, e, fh);
  file_rec& f = file_of(fh);
  trace_context(f.comm);
  FileError own;
  const auto forbidden = direction == Direction::read ? amode::wronly : amode::rdonly;
  if (position != Position::ordered && (f.amode & amode::sequential))
    own = {int(Err::sequential_file)};
  else if (f.amode & forbidden)
    own = {int(Err::access_denied)};
  else if (f.split_request == -1)
    own = {int(Err::no_split_collective)};
  if (const FileError e = agree_on_errors(f.comm, own))
    return report_file(call, fh, e.code, e.value);
  // The field is -1 with no split access pending and -2 when the begin has already failed;
  // otherwise it is the request to wait for. The -2 case clears the field, so that a new split
  // access can begin, and returns success because the failure was reported once.
  if (f.split_request == -2) {
    // The begin ran the access and reported its failure.
    f.split_request = -1;
    if (real_status(status)) *status = *static_cast<MPI_Status*>(f.split_status);
    return MPI_SUCCESS;
  }
  int request = f.split_request;
  const int rc = _rdwr_wait(&request, status);
  call.sync_lock();
  return rc;
}

}  // namespace mpi
