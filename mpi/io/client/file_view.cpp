// File views: which bytes of the file a member sees, through a displacement, an etype, a filetype
// tiled from the displacement on and a data representation. A change moves both file pointers to
// the start of the new view.
#include <cstring>

#include "mpi.h"
#include "mpi/coll/bcast.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/trace_hook.h"
#include "mpi/core/type_record.h"
#include "mpi/datatype/type_copy.h"
#include "mpi/io/client/file_errors.h"
#include "mpi/io/client/file_hints.h"
#include "mpi/io/client/shared_pointer.h"
#include "mpi/io/datarep.h"
#include "mpi/io/file_record.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/iolist.h"
#include "mpi/io/view_position.h"

namespace mpi {

namespace {

constexpr auto datatype_kind = handle_kind_t::datatype;
constexpr int last_predefined_type = 50;

// Checks one type of a view, etype or filetype alike. The order matters: the flags in the type
// record may be read only after the handle has proved valid.
FileError view_type_check(int t) {
  // Predefined types pass here without a look at their record, as they need no commit.
  if (t >= MPI_BYTE && t <= last_predefined_type) return {};
  if (t == MPI_DATATYPE_NULL) return {int(Err::null_datatype)};
  if (!valid_handle(datatype_kind, t)) return {int(Err::bad_datatype), t};
  if (t == MPI_LB || t == MPI_UB) return {int(Err::marker_type), t};
  if (!(type_of(t).flags & type_flag::committed)) return {int(Err::uncommitted_type), t};
  return {};
}

// Collects this member's own error without telling the others; the caller does the agreement. *rep
// can be set even when a later check fails, so it is meaningful only with an empty result.
FileError view_checks(int fh, std::int64_t disp, int etype, int filetype, const char* datarep,
                      int i, int* rep) {
  const file_rec& f = file_of(fh);
  const bool sequential = f.amode & amode::sequential;
  // A sequential file accepts nothing but MPI_DISPLACEMENT_CURRENT, and other files need a
  // displacement of at least 0.
  if (sequential ? disp != MPI_DISPLACEMENT_CURRENT : disp < 0)
    return {int(Err::bad_view_disp), disp};
  if (const FileError e = view_type_check(etype)) return e;
  if (const FileError e = view_type_check(filetype)) return e;
  *rep = find_datarep(datarep);
  // The library's two portable representations are not offered for files.
  if (*rep < 0 || *rep == _mpi_drep_internal || *rep == _mpi_drep_external32)
    return {int(Err::external32_unsupported)};
  if (i != MPI_INFO_NULL && !valid_handle(handle_kind_t::info, i)) return {int(Err::bad_info), i};
  // A pending request still works with the present view, so the view must not change under it.
  if (header(handle_kind_t::file, fh).internal > 0) return {int(Err::view_with_requests)};
  return {};
}

// The new displacement for MPI_DISPLACEMENT_CURRENT: the shared pointer, an etype count of the
// old view, turned into the byte it names there. Returns 0, or 151 when MPI_Finalize ran
// meanwhile.
int current_displacement(int fh, std::int64_t* disp) {
  file_rec& f = file_of(fh);
  *disp = 0;
  if (f.rank == 0) {
    // Adding 0 reads the shared pointer without moving it.
    const std::int64_t shared = _get_and_add_shared_offset(fh, 0);
    if (const int rc = finalized_meanwhile()) return rc;
    // Uses the old view, so this must run before the record changes. With displacement 100, 4-byte
    // etypes and a filetype without gaps, a shared pointer of 10 names byte 140. When the position
    // can't be turned into a byte, the old displacement is kept.
    if (!view_byte_offset(f.view(), shared, disp)) *disp = f.disp;
  }
  const int rc = coll::_mpi_bcast(disp, 1, MPI_LONG_LONG, 0, f.comm, nullptr, 0);
  return finalized_during(rc) ? rc : 0;
}

// Puts the new types into the record and sends the individual pointer to the start of the view.
// The new references are taken before the old ones are dropped, because a type may be the same in
// both views and could otherwise be freed in between.
void hold_types(file_rec& f, int etype, int filetype) {
  take_ref(datatype_kind, etype);
  take_ref(datatype_kind, filetype);
  drop_ref(datatype_kind, f.etype);
  drop_ref(datatype_kind, f.filetype);
  f.etype = etype;
  f.filetype = filetype;
  f.pointer = 0;
}

}  // namespace

}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, File_set_view, MPI_File fh, MPI_Offset disp, MPI_Datatype etype,
          MPI_Datatype filetype, MPI_CONST char* datarep, MPI_Info info) {
  Entry call{"MPI_File_set_view"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  file_rec& f = file_of(fh);
  trace_collective(f.comm);
  int rep = -1;
  const FileError own = view_checks(fh, disp, etype, filetype, datarep, info, &rep);
  FileError mismatch;
  if (develop_level() >= develop_level_develop) {
    // The handle may be bad, as the result of view_checks has not been acted on yet. Such a member
    // offers -1, so that it still takes part in the comparison.
    const std::int64_t extent = valid_handle(datatype_kind, etype) ? type_of(etype).extent : -1;
    if (neighbour_differs(f.comm, &extent, sizeof extent)) mismatch = {int(Err::etypes_differ)};
  }
  // After an error of its own the member doesn't read the info, whose handle may be the bad one,
  // and enters the agreement with empty hints.
  Hints h = own ? Hints{} : collect_hints(info, HintCall::set_info, f.amode, f.flags);
  if (const FileError e = agree_on_errors(f.comm, own, mismatch, &h.mask))
    return report_file(call, fh, e.code, e.value);
  if (const int rc = agree_on_values(f.comm, &h)) return rc;
  if (const int rc = apply_hints(fh, h)) return rc;
  // Settled before the record is touched: finding the current position needs the old displacement
  // and types.
  std::int64_t start = disp;
  if (disp == MPI_DISPLACEMENT_CURRENT)
    if (const int rc = current_displacement(fh, &start)) return rc;

  f.disp = start;
  // Taken before the old one is dropped, for the case where both are the same representation.
  take_ref(handle_kind_t::datarep, rep);
  drop_ref(handle_kind_t::datarep, f.datarep);
  f.datarep = rep;

  bool partly = false;
  // Three outcomes follow: no conversion, with the types used as given; conversion with the given
  // types; or conversion through a clone of the filetype laid out for the representation.
  if (!_is_conversion_required(filetype, rep)) {
    f.flags &= std::uint8_t(~(file_flag::converts | file_flag::cloned_view));
    hold_types(f, etype, filetype);
  } else {
    int new_etype = etype, clone = -1, contains = 0;
    const int cloned = _mpi_type_clone(filetype, rep, &new_etype, &clone, &contains);
    // A registered representation's extent function ran without the lock.
    if (const int rc = finalized_meanwhile()) {
      // The clone is not in the record yet, so its reference must be dropped here. When clone
      // equals filetype no new type was made and there is nothing to give back.
      if (clone >= 0 && clone != filetype) drop_ref(datatype_kind, clone);
      return rc;
    }
    if (cloned)
      f.flags |= file_flag::cloned_view;
    else
      f.flags &= std::uint8_t(~file_flag::cloned_view);
    if (!cloned) {
      f.flags |= file_flag::converts;
      hold_types(f, etype, filetype);
    } else if (contains) {
      f.flags |= file_flag::converts;
      // The record takes the etype that belongs to the clone, not the caller's, so that etype and
      // filetype match.
      hold_types(f, new_etype, clone);
      // A fresh clone came with the reference the record now keeps.
      if (clone != filetype) drop_ref(datatype_kind, clone);
    } else {
      // The etype is not part of the filetype: the view stays half changed on this member.
      if (clone != filetype) drop_ref(datatype_kind, clone);
      // The error is kept for the end instead of being returned here, since the other members
      // still expect this one in the broadcast below.
      partly = true;
    }
  }
  if (f.rank == 0) {
    reset_shared_offset(fh);
    if (const int rc = finalized_meanwhile()) return rc;
  }
  // Moves no data and serves for order: rank 0 enters it after resetting the shared pointer.
  if (const int rc = coll::_mpi_bcast(nullptr, 0, MPI_BYTE, 0, f.comm, nullptr, 0);
      finalized_during(rc))
    return rc;
  // Both steps work from the record, so they come after the types and displacement are in place;
  // the filetype here may be the clone.
  _type_create_iolist(f.filetype);
  f.rising_view = view_rises(f.view());
  return partly ? int(Err::etype_outside_filetype) : MPI_SUCCESS;
}

MPI_ENTRY(int, File_get_view, MPI_File fh, MPI_Offset* disp, MPI_Datatype* etype,
          MPI_Datatype* filetype, char* datarep) {
  Entry call{"MPI_File_get_view"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  trace_context(file_of(fh).comm);
  if (Error e = call.check(required(disp, Arg::disp)))
    return report_file(call, fh, e.code, e.value);
  if (Error e = call.check(required(etype, Arg::etype)))
    return report_file(call, fh, e.code, e.value);
  if (Error e = call.check(required(filetype, Arg::filetype)))
    return report_file(call, fh, e.code, e.value);
  if (Error e = call.check(required(datarep, Arg::datarep)))
    return report_file(call, fh, e.code, e.value);
  const file_rec& f = file_of(fh);
  *disp = f.disp;
  // The caller gets duplicates, not the record's own handles, so freeing them leaves the view
  // intact.
  _mpi_type_dup(f.etype, etype, 1, 1);
  _mpi_type_dup(f.filetype, filetype, 1, 1);
  // strncpy adds no terminator when the name fills the space, hence the explicit one after it. It
  // also pads a short name with zeros, so the caller's buffer must really hold
  // MPI_MAX_DATAREP_STRING characters.
  std::strncpy(datarep, datarep_of(f.datarep).name, MPI_MAX_DATAREP_STRING - 1);
  datarep[MPI_MAX_DATAREP_STRING - 1] = '\0';
  return MPI_SUCCESS;
}
