/*
 * Hints travel two ways here. For setting, collect_hints reads one member's info into a Hints
 * record, the members' masks are OR-ed together, agree_on_values drops the hints whose values
 * differ, and apply_hints changes the file's flags and buffer size. The order matters:
 * agree_on_values packs the given values tightly, so the masks must already be alike on all
 * members. For reporting, the get_ functions write the file's present state into a new info, and
 * MPI_File_get_info reaches them through a table filled during static initialization.
 */
#include "mpi/io/client/file_hints.h"

#include <cstdio>
#include <cstring>

#include "mpi.h"
#include "mpi/coll/allreduce.h"
#include "mpi/coll/bcast.h"
#include "mpi/comm/info.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/trace_hook.h"
#include "mpi/datatype/type_build.h"
#include "mpi/io/buffer_size.h"
#include "mpi/io/client/file_errors.h"
#include "mpi/io/file_record.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_failure.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/protocol.h"
#include "mpi/pt2pt/sendrecv.h"

namespace mpi {

namespace {

constexpr int neighbour_tag = 2;
// The numbers are the parsed values of the info key. apply_open_hints in file_open.cpp switches on
// the bare 1 and 2, so renumbering here must be matched there.
enum class LargeBlock : int { off = 0, on = 1, switchable = 2 };

// Hint(-1) stands for a key that is no file hint. It must not reach keep, which would shift and
// index by it; the default case in collect_hints stops it.
Hint hint_of_row(std::uint32_t row) {
  switch (InfoKey(row)) {
    case InfoKey::file_perm: return Hint::file_perm;
    case InfoKey::io_buffer_size: return Hint::buffer_size;
    case InfoKey::largeblock_io: return Hint::largeblock;
    case InfoKey::sparse_access: return Hint::sparse;
    default: return Hint(-1);
  }
}

// Clearing the bit is what marks a hint as given: buffer_size alone turns mask 0xf into 0xd. If a
// key occurs twice, the later entry overwrites the earlier value.
void keep(Hints* h, Hint which, std::int32_t value) {
  h->mask &= ~hint_bit(which);
  h->value[int(which)] = value;
}

}  // namespace

// A bad handle yields no hints rather than an error, so callers that must report it test the
// handle themselves.
Hints collect_hints(int i, HintCall call, std::uint32_t amode, std::uint8_t flags) {
  Hints h;
  if (i == MPI_INFO_NULL || !valid_handle(handle_kind_t::info, i)) return h;
  for (const info_entry_t* e = info(i).first; e != nullptr; e = e->next) {
    // An entry not marked valid counts as not given, which after the masks are combined drops the
    // hint for the other members too.
    if (!e->valid) continue;
    const Hint which = hint_of_row(e->key);
    switch (which) {
      case Hint::file_perm:
        // Permissions matter only to a file being created, so set_info leaves this hint out.
        if (call == HintCall::open && (amode & amode::create)) keep(&h, which, e->parsed);
        break;
      case Hint::buffer_size: keep(&h, which, e->parsed); break;
      case Hint::largeblock:
        // Open takes any form; later only a switchable file may turn large-block I/O on or off.
        if (call == HintCall::open || ((flags & file_flag::largeblock_switchable) &&
                                       LargeBlock(e->parsed) != LargeBlock::switchable))
          keep(&h, which, e->parsed);
        break;
      case Hint::sparse: keep(&h, which, e->parsed); break;
      default: break;
    }
  }
  return h;
}

// Each member compares its values with those of its right neighbour only. That is enough: if every
// adjacent pair in the ring is equal, all members are equal, and the allreduce spreads any
// difference found.
int agree_on_values(int comm, Hints* hints) {
  // The masks are alike by now, so either all members leave here or all go on to the exchange.
  if (hints->mask == all_hints) return 0;
  std::int32_t mine[hint_count], right[hint_count];
  int n = 0;
  for (int k = 0; k < hint_count; ++k)
    if (hints->given(Hint(k))) mine[n++] = hints->value[k];
  const group_rec& g = group_of(comm);
  MPI_Status status;
  // Values go to the left and come from the right: of four members, rank 0 sends to 3 and receives
  // from 1. A lone member exchanges with itself and finds no difference.
  if (const int rc =
          _mpi_sendrecv(mine, n, MPI_INT, (g.my_rank + g.size - 1) % g.size, neighbour_tag, right,
                        n, MPI_INT, (g.my_rank + 1) % g.size, neighbour_tag, comm, &status);
      finalized_during(rc))
    return rc;
  // Hints not given keep their bit, which is harmless because the mask has it set already. With
  // buffer_size and largeblock given (mask 0x9) and only largeblock matching, differ is 0xb, so
  // the mask becomes 0xb and largeblock alone survives.
  std::int32_t differ = all_hints;
  for (int k = 0, j = 0; k < hint_count; ++k) {
    if (!hints->given(Hint(k))) continue;
    // j runs over the packed arrays and k over the hints, so j advances just for the given ones.
    if (mine[j] == right[j]) differ &= ~hint_bit(Hint(k));
    ++j;
  }
  std::int32_t combined = 0;
  if (const int rc =
          coll::_mpi_allreduce(&differ, &combined, 1, MPI_INT, MPI_BOR, comm, nullptr, 0);
      finalized_during(rc))
    return rc;
  hints->mask |= combined;
  return 0;
}

// The record holds one reference to this type, so the old one is dropped before the new is stored.
// Call it after a change of f.buffer_size, or the type keeps the old length.
void remake_buffer_type(int fh) {
  file_rec& f = file_of(fh);
  drop_ref(handle_kind_t::datatype, f.buffer_type);
  f.buffer_type = _make_internal_newtype(f.buffer_size);
}

// Rank 0 rounds the size and has the responders adopt it; the broadcast then gives the other
// members the size in effect. All members must call it with the same size.
int change_buffer_size(int fh, std::int32_t size) {
  file_rec& f = file_of(fh);
  // The comparison is with the size in effect, not with the one last asked for.
  if (size == f.buffer_size) return 0;
  f.buffer_size = size;
  if (f.rank == 0) {
    f.buffer_size = effective_buffer_size(size, f.block_size > 0 ? f.block_size : 1);
    const int t = next_io_tag();
    const int n = responder_count();
    std::vector<std::uint64_t> handles(static_cast<std::size_t>(n));
    // The empty acknowledgements get their receives posted before any command goes out.
    for (int k = 0; k < n; ++k)
      if (io_irecv(nullptr, 0, responder_task(k), t, &handles[std::size_t(k)]) != 0)
        io_internal_failure(k);
    for (int k = 0; k < n; ++k) {
      const io_buffer_cmd_t cmd{.head = {std::uint32_t(IoCommand::set_buffer_size),
                                         sizeof(io_buffer_cmd_t), std::uint32_t(t)},
                                .fd = f.remote_fds[k],
                                .size = f.buffer_size,
                                .data_shipping = (f.flags & file_flag::data_shipping) ? 1u : 0u};
      if (io_send(&cmd, sizeof cmd, responder_task(k), command_tag) != 0) io_internal_failure(k);
    }
    // The new size is not broadcast until every responder has acknowledged it.
    if (io_wait_all(n, handles.data()) != 0) io_internal_failure(t);
    if (const int rc = finalized_meanwhile()) return rc;
  }
  if (const int rc = coll::_mpi_bcast(&f.buffer_size, 1, MPI_INT, 0, f.comm, nullptr, 0);
      finalized_during(rc))
    return rc;
  remake_buffer_type(fh);
  return 0;
}

// Large-block mode is settled first because the buffer size is ignored while it is on. One call
// that turns it off and gives a size therefore gets both. An agreed file_perm has no effect here.
int apply_hints(int fh, const Hints& h) {
  file_rec& f = file_of(fh);
  if (h.given(Hint::largeblock)) {
    if (LargeBlock(h.value[int(Hint::largeblock)]) == LargeBlock::on)
      f.flags |= file_flag::largeblock;
    else
      f.flags &= std::uint8_t(~file_flag::largeblock);
  }
  if (h.given(Hint::sparse)) {
    if (h.value[int(Hint::sparse)])
      f.flags |= file_flag::sparse;
    else
      f.flags &= std::uint8_t(~file_flag::sparse);
  }
  if (h.given(Hint::buffer_size) && !(f.flags & file_flag::largeblock))
    return change_buffer_size(fh, h.value[int(Hint::buffer_size)]);
  return 0;
}

namespace {

// What MPI_File_get_info reports, one function per key. The file's own values are valid
// whatever the set handler thinks of them: a job with fewer responders than tasks cannot ask for
// large-block I/O, but its files still say that it is off.
void put(int i, InfoKey row, const char* text, std::int32_t value) {
  info_entry_t* e = add_infoval_to_info(i, int(row));
  key_table[int(row)].set(e, i, int(row), text);
  // These two assignments must follow the set handler, since they override what it left in the
  // entry.
  e->parsed = value;
  e->valid = 1;
}

void get_filename(int fh, int* i) {
  const char* name = file_of(fh).name;
  info_entry_t* e = add_infoval_to_info(*i, int(InfoKey::filename));
  key_table[int(InfoKey::filename)].set(e, *i, int(InfoKey::filename), name);
  // The entry gets its own copy, because release_file frees the record's name while the info may
  // live on.
  e->name = strdup(name);
  e->valid = 1;
}

void get_file_perm(int fh, int* i) {
  char digits[8];
  // The text shows the low nine bits, padded to three digits, so 0100644 reads "644" and 044 reads
  // "044". The parsed value keeps all bits.
  std::snprintf(digits, sizeof digits, "%03o", file_of(fh).permissions & 0777u);
  put(*i, InfoKey::file_perm, digits, std::int32_t(file_of(fh).permissions));
}

void get_buffer_size(int fh, int* i) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", file_of(fh).buffer_size);
  put(*i, InfoKey::io_buffer_size, digits, file_of(fh).buffer_size);
}

// Whether large-block I/O is on now; a switchable file says which way it is switched.
void get_largeblock(int fh, int* i) {
  const bool on = file_of(fh).flags & file_flag::largeblock;
  put(*i, InfoKey::largeblock_io, on ? "true" : "false", on ? 1 : 0);
}

void get_sparse(int fh, int* i) {
  const bool on = file_of(fh).flags & file_flag::sparse;
  put(*i, InfoKey::sparse_access, on ? "true" : "false", on ? 1 : 0);
}

// The constant exists to run this lambda during static initialization, which puts the functions
// into the hook table.
const bool file_info_registered = [] {
  info_file_hooks.responders = responder_count;
  info_file_hooks.fileget[int(InfoKey::filename)] = get_filename;
  info_file_hooks.fileget[int(InfoKey::file_perm)] = get_file_perm;
  info_file_hooks.fileget[int(InfoKey::io_buffer_size)] = get_buffer_size;
  info_file_hooks.fileget[int(InfoKey::largeblock_io)] = get_largeblock;
  info_file_hooks.fileget[int(InfoKey::sparse_access)] = get_sparse;
  return true;
}();

}  // namespace

}  // namespace mpi

using namespace mpi;

// A member with a bad info still joins the collective calls with an empty set of hints. Its full
// mask drops every hint for everyone, and the error is returned on that member alone at the end.
MPI_ENTRY(int, File_set_info, MPI_File fh, MPI_Info i) {
  Entry call{"MPI_File_set_info"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  file_rec& f = file_of(fh);
  trace_collective(f.comm);
  const bool bad_info = i != MPI_INFO_NULL && !valid_handle(handle_kind_t::info, i);
  Hints h = bad_info ? Hints{} : collect_hints(i, HintCall::set_info, f.amode, f.flags);
  // One OR reduction answers two questions: which hints some member lacks, and whether any member
  // has requests in flight.
  std::int32_t words[2] = {h.mask, header(handle_kind_t::file, fh).internal > 0 ? 1 : 0};
  std::int32_t combined[2] = {0, 0};
  if (const int rc = coll::_mpi_allreduce(words, combined, 2, MPI_INT, MPI_BOR, f.comm, nullptr, 0);
      finalized_during(rc))
    return rc;
  // A hint survives if no member lacks it: masks 0xd (buffer_size) and 0x5 (buffer_size and
  // sparse) combine to 0xd, leaving buffer_size.
  h.mask |= combined[0];
  // Requests in flight on any member: the hints are left as they are.
  if (combined[1] == 0) {
    if (const int rc = agree_on_values(f.comm, &h)) return rc;
    if (const int rc = apply_hints(fh, h)) return rc;
  }
  return bad_info ? int(Err::bad_info) : MPI_SUCCESS;
}

MPI_ENTRY(int, File_get_info, MPI_File fh, MPI_Info* info_used) {
  Entry call{"MPI_File_get_info"};
  if (Error e = call.require(check_fh(fh))) return report_bad_handle(call, e, fh);
  trace_context(file_of(fh).comm);
  if (Error e = call.check(required(info_used, Arg::info_used)))
    return report_file(call, fh, e.code, e.value);
  int i = -1;
  _make_info(&i, 1);
  // Keys without a fileget function are passed over. The values come from the file record, so they
  // are those in effect and not those the user asked for.
  for (int k = 0; k < startup_info_keys; ++k)
    if (key_table[k].fileget) key_table[k].fileget(fh, &i);
  *info_used = i;
  return MPI_SUCCESS;
}
