#include "mpi/io/client/independent.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "mpi/core/type_record.h"
#include "mpi/datatype/type_build.h"
#include "mpi/io/access_split.h"
#include "mpi/io/agent/agent.h"
#include "mpi/io/agent/buffer_pool.h"
#include "mpi/io/agent/kirz.h"
#include "mpi/io/client/access_holds.h"
#include "mpi/io/client/shared_pointer.h"
#include "mpi/io/conversion_buffer.h"
#include "mpi/io/datarep.h"
#include "mpi/io/file_record.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_failure.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/protocol.h"
#include "mpi/io/transfer_layouts.h"

namespace mpi {

namespace {

constexpr auto datatype_kind = handle_kind_t::datatype;

// One pass through the agents: the commands in responder order, then every data transfer, then
// the replies; stops at the first failed reply after collecting them all. Every receive is posted
// before the first command goes: an agent's reply or read data then always finds its receive,
// so an agent thread never waits on this task while this task waits on another agent (with an
// eager limit of 0 every send waits for its receive).
void do_rdwr(const file_rec& f, Direction direction, int t, list_set& lists, AccessResult* result,
             std::int64_t* pass, std::int32_t sequence = -1, bool last = false) {
  // In atomic mode every responder hears of every access, so that each sees every number.
  const bool atomic = sequence >= 0;
  const int n = responder_count();
  const auto asked = [&](int k) { return lists.disk[k]->cnt != 0 || atomic; };

  // Transfers in responder order, each responder's read data before its reply: both come on
  // one tag, and receives match in the order they were posted.
  std::vector<std::uint64_t> handles;
  std::vector<tavo::tavo_type_t> layouts;
  const auto move = [&](int k, bool reads) {
    const iovec& v = *lists.memory[k];
    if (v.cnt == 0 || (direction == Direction::read) != reads) return;
    tavo::tavo_type_t layout = nullptr;
    if (_iovec_2_tavotype(v, &layout) != 0) io_internal_failure(k);
    std::uint64_t h = 0;
    void* base = reinterpret_cast<void*>(v.entries()[0].base);
    const int rc = reads ? io_irecv_layout(base, layout, responder_task(k), data_out_tag(t), &h)
                         : io_isend_layout(base, layout, responder_task(k), data_in_tag(t), &h);
    if (rc != 0) io_internal_failure(rc);
    if (h != 0) handles.push_back(h);
    layouts.push_back(layout);
  };
  std::vector<io_reply_t> replies(static_cast<std::size_t>(n));
  std::vector<std::uint64_t> reply_handles;
  for (int k = 0; k < n; ++k) {
    move(k, true);
    if (!asked(k)) continue;
    std::uint64_t h = 0;
    if (io_irecv(&replies[std::size_t(k)], sizeof(io_reply_t), responder_task(k), data_out_tag(t),
                 &h) != 0)
      io_internal_failure(k);
    reply_handles.push_back(h);
  }

  auto command = std::make_unique<std::byte[]>(command_buffer_bytes);
  io_rdwr_cmd_t head{.code = std::uint32_t(IoCommand::rdwr),
                     .tag = std::uint32_t(t),
                     .sequence = sequence,
                     .direction = std::uint32_t(direction)};
  for (int k = 0; k < n; ++k) {
    const iolist& l = *lists.disk[k];
    if (!asked(k)) continue;
    const bool fits = rdwr_list_fits(l.cnt);
    head.length = fits ? rdwr_inline_bytes(l.cnt) : rdwr_bare_bytes;
    head.entries = l.cnt;
    head.fd = f.remote_fds[k];
    head.responder = k + 1;
    head.inline_list = fits ? 1 : 0;
    head.state = last ? 1 : 0;
    std::memcpy(command.get(), &head, sizeof head);
    if (fits) put_inline_list(command.get(), l);
    if (io_send(command.get(), head.length, responder_task(k), command_tag) != 0)
      io_internal_failure(k);
    if (!fits && io_send(&l, iolist_wire_bytes(l.cnt), responder_task(k), data_in_tag(t)) != 0)
      io_internal_failure(k);
  }
  for (int k = 0; k < n; ++k) move(k, false);
  if (io_wait_all(int(handles.size()), handles.data()) != 0) io_internal_failure(t);
  // Freed only once their transfers are done: a receive matched against an early arrival must
  // not depend on the transport's reservation.
  for (tavo::tavo_type_t& l : layouts) tavo::tavo_type_free(&l);

  if (io_wait_all(int(reply_handles.size()), reply_handles.data()) != 0) io_internal_failure(t);
  for (int k = 0; k < n; ++k) {
    if (lists.disk[k]->cnt == 0) continue;
    const io_reply_t& r = replies[std::size_t(k)];
    // The status counts what the replies before a failed one moved, not the failed one's part.
    if (r.error != 0) {
      result->code = Err(r.error_class);
      result->saved_errno = r.saved_errno;
      return;
    }
    result->bytes += r.count;
    *pass += lists.disk[k]->size;
  }
}

// Large-block mode: the task's own list, through its agent's descriptor.
void process_rdwr(file_item_t& item, Direction direction, bool staged, list_set& lists, int own,
                  AccessResult* result, std::int64_t* pass) {
  const iolist& l = *lists.disk[own];
  const iovec& v = *lists.memory[own];
  if (l.cnt == 0) return;
  std::unique_ptr<std::byte[]> packing;
  std::byte* data = reinterpret_cast<std::byte*>(v.entries()[0].base);
  if (staged) {
    packing = std::make_unique<std::byte[]>(std::size_t(l.size));
    data = packing.get();
    if (direction == Direction::write) {
      std::int64_t at = 0;
      for (std::uint64_t i = 0; i < v.cnt; ++i) {
        std::memcpy(data + at, reinterpret_cast<const void*>(v.entries()[i].base),
                    v.entries()[i].len);
        at += std::int64_t(v.entries()[i].len);
      }
    }
  }
  // Irregular accesses on the parallel file system announce their ranges ahead of the transfers.
  const bool hinted = io_config().kirz_mar != 0 && item.fs_type == int(FsType::parallel) &&
                      kirz_loaded() && _kirz_use_mar(l);
  DiskOutcome out;
  {
    LockReleased released;
    out = hinted ? windowed_disk_loop(item.fd, l, data, direction, item.descriptor_mutex,
                                      item.block_size)
                 : disk_loop(item.fd, l, data, direction, item.descriptor_mutex);
  }
  if (staged && direction == Direction::read) {
    std::int64_t at = 0;
    for (std::uint64_t i = 0; i < v.cnt && at < out.bytes; ++i) {
      const auto n = std::min<std::int64_t>(std::int64_t(v.entries()[i].len), out.bytes - at);
      std::memcpy(reinterpret_cast<void*>(v.entries()[i].base), data + at, std::size_t(n));
      at += n;
    }
  }
  result->bytes += out.bytes;
  *pass += l.size;
  if (out.error != Err::success) {
    result->code = out.error;
    result->saved_errno = out.saved_errno;
  }
}

// The order and the place of one independent access: its tag; in atomic mode its sequence
// number, or in large-block mode the access lock; in large-block mode the own agent's file item.
// An atomic access that ends before its last pass still ends at every responder when it is
// finished, or the next number would wait for it for ever. When MPI_Finalize ran while the lock
// was released, 151 is reported and the access ends at once.
class IndependentAccess {
 public:
  IndependentAccess(int fh, Direction direction)
      : f_(file_of(fh)),
        fh_(fh),
        direction_(direction),
        largeblock_((f_.flags & file_flag::largeblock) != 0),
        atomic_((f_.flags & file_flag::atomic) != 0) {
    if (atomic_ && !largeblock_) sequence_ = _get_sequence_number(fh);
    if (atomic_ && largeblock_) _acquire_access(fh, direction == Direction::write);
    if (atomic_) gone_ = finalized_meanwhile() != 0;
    if (largeblock_) {
      for (int k = 0; k < responder_count(); ++k)
        if (responder_task(k) == io_config().self) own_ = k;
      if (own_ < 0) io_internal_failure(fh);
      item_ = _find_file_item(&_mpi_io_file_table, f_.remote_fds[own_]);
      if (item_ == nullptr) io_internal_failure(f_.remote_fds[own_]);
    }
  }

  ~IndependentAccess() {
    if (sequence_ >= 0 && !ended_ && !gone_) {
      for (int k = 0; k < responder_count(); ++k) {
        iolist_reset(lists_->disk[k]);
        iovec_reset(lists_->memory[k]);
      }
      AccessResult ignored;
      std::int64_t none = 0;
      do_rdwr(f_, direction_, t_, *lists_, &ignored, &none, sequence_, true);
    }
    if (atomic_ && largeblock_ && !gone_) _release_access(fh_, direction_ == Direction::write);
    if (item_ != nullptr) _release_file_item(&_mpi_io_file_table, item_);
  }
  IndependentAccess(const IndependentAccess&) = delete;
  IndependentAccess& operator=(const IndependentAccess&) = delete;

  // The passes of `remaining` bytes of `mt` data at `buf`, from view data byte *D on; `last`
  // when no bytes of the access follow them. Advances *D by what was placed.
  void passes(std::int64_t* D, const void* buf, int mt, std::int64_t remaining, bool last,
              AccessResult* result) {
    const bool dense = (type_of(mt).flags & type_flag::dense) != 0;
    const SplitGeometry g{.view = f_.view(),
                          .block = largeblock_ && dense ? type_of(mt).size : f_.buffer_size,
                          .responders = responder_count(),
                          .own = own_,
                          .growth = io_config().iolist_inc};
    SplitCursor cursor;
    std::int64_t M = 0;
    if (gone_) result->code = Err::already_finalized;
    while (remaining > 0 && result->code == Err::success) {
      _create_disk_iolists_and_memory_iovecs(g, *D, buf, mt, M, &remaining, lists_->disk,
                                             lists_->memory, &cursor);
      std::int64_t pass = 0;
      if (largeblock_) {
        process_rdwr(*item_, direction_, !dense, *lists_, own_, result, &pass);
      } else {
        const bool final = last && remaining == 0;
        do_rdwr(f_, direction_, t_, *lists_, result, &pass, sequence_, final);
        ended_ |= final;
      }
      if (finalized_meanwhile()) {
        gone_ = true;
        result->code = Err::already_finalized;
        return;
      }
      // A pass that placed nothing would leave the access short of the bytes it reports.
      if (pass == 0 && result->code == Err::success) io_internal_failure(remaining);
      *D += pass;
      M += pass;
    }
  }

 private:
  const file_rec& f_;
  int fh_;
  Direction direction_;
  bool largeblock_, atomic_;
  BorrowedLists lists_;
  int t_ = next_io_tag();
  std::int32_t sequence_ = -1;
  bool ended_ = false;  // the commands of the last pass went out
  bool gone_ = false;   // MPI_Finalize ran meanwhile, and 151 was reported
  int own_ = -1;
  file_item_t* item_ = nullptr;
};

}  // namespace

int convert_elements(int fh, Direction direction, void* buf, int datatype, std::int64_t n,
                     void* file_buffer, std::int64_t done) {
  const int datarep = file_of(fh).datarep;
  const datarep_rec& rep = datarep_of(datarep);
  const datarep_conversion_fn fn = direction == Direction::write ? rep.write_fn : rep.read_fn;
  if (datarep == _mpi_drep_internal || datarep == _mpi_drep_external32)
    return fn(buf, datatype, int(n), file_buffer, done, rep.extra_state);
  LockReleased released;
  return call_conversion(rep, fn, buf, datatype, int(n), file_buffer, done);
}

int converted_memory_type(int fh, int datatype) {
  file_rec& f = file_of(fh);
  if (f.flags & file_flag::cloned_view) {
    if (f.cache_memory_type != datatype || f.cache_datarep != f.datarep) {
      drop_ref(datatype_kind, f.cache_converted);
      f.cache_converted = -1;
      // The key holds a reference, so that no new type can come to carry its handle.
      drop_ref(datatype_kind, f.cache_memory_type);
      int etype = -1, clone = -1, contains = 0;
      _mpi_type_clone(datatype, f.datarep, &etype, &clone, &contains);
      if (clone == -1 || clone == datatype) {
        clone = datatype;
        take_ref(datatype_kind, datatype);
      }
      f.cache_converted = clone;
      f.cache_memory_type = datatype;
      take_ref(datatype_kind, datatype);
      f.cache_datarep = f.datarep;
    }
  } else {
    drop_ref(datatype_kind, f.cache_converted);
    take_ref(datatype_kind, datatype);
    f.cache_converted = datatype;
    drop_ref(datatype_kind, f.cache_memory_type);
    f.cache_memory_type = -1;
  }
  // The access's own: a later access that changes the cache leaves this one its clone.
  take_ref(datatype_kind, f.cache_converted);
  return f.cache_converted;
}

AccessResult _mpi_rdwr_2_conv(int fh, std::int64_t offset, void* buf, int count, int datatype,
                              Direction direction) {
  AccessResult result;
  file_rec& f = file_of(fh);
  if (count == 0 || type_of(f.filetype).size == 0 || type_of(datatype).size == 0) return result;
  FileRef file(fh);
  const int clone = converted_memory_type(fh, datatype);
  // Every byte of the access in the file's representation, not only its first, has a place.
  AccessPosition at;
  if (!access_position(f.view(), offset, count, type_of(clone).size, &at)) {
    drop_ref(datatype_kind, clone);
    result.code = Err::negative_offset;
    return result;
  }
  buffer_slot conv;
  _assign_buffer(f.buffer_size, &conv);
  const int byte_type = f.buffer_type >= 0 ? f.buffer_type : dt::byte;
  std::int64_t D = at.data_byte;
  std::int64_t N = std::int64_t(count) * type_of(datatype).elements, done = 0, file_bytes = 0;
  const Err failed =
      direction == Direction::write ? Err::write_conversion_failed : Err::read_conversion_failed;
  // Converts n elements; false, with the result's code set, when the access ends here.
  auto converted = [&](std::int64_t n) {
    const int rc = convert_elements(fh, direction, buf, datatype, n, conv.data, done);
    if (finalized_meanwhile()) {
      result.code = Err::already_finalized;
    } else if (rc != 0) {
      result.code = failed;
      result.saved_errno = std::uint32_t(rc);
    }
    return result.code == Err::success;
  };
  {
    IndependentAccess access(fh, direction);
    while (N >= 1 && result.code == Err::success) {
      std::int64_t room = f.buffer_size, n = 0, bytes = 0;
      _fill_conv_buf(clone, count, N, &n, done, &room, &bytes);
      if (n == 0) {
        // Not one element fits in a buffer.
        result.code = failed;
        result.saved_errno = 0;
        break;
      }
      if (direction == Direction::write && !converted(n)) break;
      AccessResult pass;
      access.passes(&D, conv.data, byte_type, bytes, n == N, &pass);
      file_bytes += pass.bytes;
      if (pass.code != Err::success) {
        result.code = pass.code;
        result.saved_errno = pass.saved_errno;
        break;
      }
      if (direction == Direction::read && !converted(n)) break;
      N -= n;
      done += n;
    }
  }
  _return_buffer(f.buffer_size, &conv);
  result.bytes = _get_bytes(datatype, clone, &file_bytes);
  drop_ref(datatype_kind, clone);
  result.code = map_io_errno(result.code, result.saved_errno);
  return result;
}

AccessResult _mpi_rdwr_2(int fh, std::int64_t offset, void* buf, int count, int datatype,
                         Direction direction) {
  AccessResult result;
  file_rec& f = file_of(fh);
  if (count == 0 || type_of(f.filetype).size == 0 || type_of(datatype).size == 0) return result;
  AccessPosition at;
  if (!access_position(f.view(), offset, count, type_of(datatype).size, &at)) {
    result.code = Err::negative_offset;
    return result;
  }
  std::int64_t D = at.data_byte;
  FileRef file(fh);
  AccessType memory(datatype, count);
  {
    IndependentAccess access(fh, direction);
    access.passes(&D, buf, memory.handle(), std::int64_t(count) * type_of(datatype).size, true,
                  &result);
  }
  result.code = map_io_errno(result.code, result.saved_errno);
  return result;
}

}  // namespace mpi
