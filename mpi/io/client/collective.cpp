#include "mpi/io/client/collective.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "mpi/core/type_record.h"
#include "mpi/datatype/type_build.h"
#include "mpi/io/access_split.h"
#include "mpi/io/agent/agent.h"
#include "mpi/io/file_record.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_failure.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/protocol.h"
#include "mpi/io/transfer_layouts.h"

namespace mpi {

namespace {

constexpr auto datatype_kind = handle_kind_t::datatype;
constexpr std::int64_t nothing_here = std::numeric_limits<std::int64_t>::max();

class Lists {
 public:
  Lists() : set_(_get_lists(&_mpi_io_list_pool)) {}
  ~Lists() { _release_lists(&_mpi_io_list_pool, set_); }
  Lists(const Lists&) = delete;
  Lists& operator=(const Lists&) = delete;
  list_set& operator*() const { return *set_; }

 private:
  list_set* set_;
};

// Everything one cycle of one member holds until the cycle after it has collected it.
struct Engine {
  const file_rec& f;
  Direction direction;
  const Agreement& agree;
  int n = responder_count();
  std::int64_t transferred = 0;
  std::int64_t errors = 0;
  AccessResult own;

  // The commands of a cycle to every responder, starting at a different one on each member.
  void send_commands(int t, list_set& cur, const std::vector<std::int64_t>& base,
                     CycleState state) {
    auto command = std::make_unique<std::byte[]>(command_buffer_bytes);
    for (int j = 0; j < n; ++j) {
      const int k = (f.rank + j) % n;
      const iolist& l = *cur.disk[k];
      const bool fits = rdwr_list_fits(l.cnt);
      const io_rdwr_cmd_t head{.code = std::uint32_t(IoCommand::rdwr_cycle),
                               .length = fits ? rdwr_inline_bytes(l.cnt) : rdwr_bare_bytes,
                               .tag = std::uint32_t(t),
                               .sequence = -1,
                               .responder = k + 1,
                               .state = std::int32_t(state),
                               .fd = f.remote_fds[k],
                               .client = io_config().self,
                               .base = base[std::size_t(k)],
                               .direction = std::uint32_t(direction),
                               .entries = l.cnt,
                               .inline_list = fits ? 1u : 0u};
      std::memcpy(command.get(), &head, sizeof head);
      if (fits)
        std::memcpy(command.get() + rdwr_list_offset, &l, std::size_t(iolist_wire_bytes(l.cnt)));
      if (io_send(command.get(), head.length, responder_task(k), command_tag) != 0)
        io_internal_failure(k);
      if (!fits && io_send(&l, iolist_wire_bytes(l.cnt), responder_task(k), data_in_tag(t)) != 0)
        io_internal_failure(k);
    }
  }

  // Posts one transfer per responder with data, rotated by rank, and waits for them all.
  void move_data(int t, list_set& lists, bool send) {
    std::vector<std::uint64_t> handles;
    std::vector<tavo::tavo_type_t> layouts;
    std::vector<tavo::tavo_status_t> statuses;
    for (int j = 0; j < n; ++j) {
      const int k = (f.rank + j) % n;
      const iovec& v = *lists.memory[k];
      if (v.cnt == 0) continue;
      tavo::tavo_type_t layout = nullptr;
      if (_iovec_2_tavotype(v, &layout) != 0) io_internal_failure(k);
      void* at = reinterpret_cast<void*>(v.entries()[0].base);
      std::uint64_t h = 0;
      const int rc = send ? io_isend_layout(at, layout, responder_task(k), data_in_tag(t), &h)
                          : io_irecv_layout(at, layout, responder_task(k), data_out_tag(t), &h);
      if (rc != 0) io_internal_failure(rc);
      handles.push_back(h);
      layouts.push_back(layout);
    }
    statuses.resize(handles.size());
    if (io_wait_all(int(handles.size()), handles.data(), statuses.data()) != 0)
      io_internal_failure(t);
    if (!send)
      for (const tavo::tavo_status_t& s : statuses) transferred += s.bytes;
    for (tavo::tavo_type_t& l : layouts) tavo::tavo_type_free(&l);
  }

  void wait_acks(int t) {
    std::vector<std::uint64_t> handles(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
      if (io_irecv(nullptr, 0, responder_task(k), data_out_tag(t), &handles[std::size_t(k)]) != 0)
        io_internal_failure(k);
    io_wait_all(n, handles.data());
  }

  // The replies of the cycle that used `lists` and tag t; failures of responders this member
  // gave pieces to count as its errors. Returns the bytes that the others moved well.
  std::int64_t collect_replies(int t, list_set& lists) {
    std::vector<io_reply_t> replies(static_cast<std::size_t>(n));
    std::vector<std::uint64_t> handles(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
      if (io_irecv(&replies[std::size_t(k)], sizeof(io_reply_t), responder_task(k), data_out_tag(t),
                   &handles[std::size_t(k)]) != 0)
        io_internal_failure(k);
    io_wait_all(n, handles.data());
    std::int64_t good = 0;
    for (int k = 0; k < n; ++k) {
      if (lists.disk[k]->cnt == 0) continue;
      const io_reply_t& r = replies[std::size_t(k)];
      if (r.error != 0) {
        ++errors;
        own.code = Err(r.error_class);
        own.saved_errno = r.saved_errno;
      } else {
        good += lists.disk[k]->size;
        // Written data count once the responder says they reached the file; of a failed
        // responder's pieces none is claimed, since its reply does not say which arrived.
        if (direction == Direction::write) transferred += lists.disk[k]->size;
      }
    }
    return good;
  }

  void agree_max(std::int64_t* v, int count) { agree.max(agree.context, v, count); }
};

}  // namespace

AccessResult _mpi_rdwr_all_2(int fh, std::int64_t offset, void* buf, int count, int datatype,
                             Direction direction, const Agreement& agree) {
  file_rec& f = file_of(fh);
  Engine e{.f = f, .direction = direction, .agree = agree};
  take_ref(handle_kind_t::file, fh);
  int mt = datatype;
  const type_rec& t0 = type_of(datatype);
  if (count > 1 && (t0.flags & type_flag::dense)) {
    mt = _make_unitype(1, count, 0, datatype, 0);
    type_of(mt).flags |= type_flag::contiguous | type_flag::dense;
  } else {
    take_ref(datatype_kind, mt);
  }
  Lists one, two;
  list_set* cur = &*one;
  list_set* prev = &*two;
  const View view = f.view();
  std::int64_t D = 0;
  std::int64_t T = type_of(f.filetype).size == 0 ? 0 : std::int64_t(count) * t0.size;
  std::int64_t first_pos;
  bool bad_position = __builtin_mul_overflow(offset, type_of(f.etype).size, &D) ||
                      (T > 0 && !data_byte_position(view, D, &first_pos));
  if (bad_position) {
    // Moves nothing but takes part in every agreement.
    T = 0;
    e.own.code = Err::negative_offset;
    e.errors = 1;
  }
  std::int64_t agreed[3] = {T, last_file_byte(view, offset, T), e.errors};
  e.agree_max(agreed, 3);
  const std::int64_t maxT = agreed[0], maxL = agreed[1];
  std::int64_t maxErr = agreed[2];
  std::int64_t R = T, M = 0;
  const std::int64_t S = std::int64_t(e.n) * f.buffer_size;
  const SplitGeometry g{.view = view,
                        .block = f.buffer_size,
                        .responders = e.n,
                        .growth = io_config().iolist_inc,
                        .grow_memory = false};
  SplitCursor cursor;
  CycleState state = CycleState::first;
  int tag = next_io_tag(), prev_tag = 0;
  std::int64_t maxR = maxT;
  bool closing = false;  // one more cycle, with nothing to move, closes a broken pipeline
  while (maxT > 0 && ((maxR >= 1 && maxErr == 0) || closing)) {
    std::swap(cur, prev);
    prev_tag = tag;
    tag = next_io_tag();
    std::int64_t P = 0;
    std::int64_t left = closing ? 0 : R;
    _create_disk_iolists_and_memory_iovecs(g, D, buf, mt, M, &left, cur->disk, cur->memory,
                                           &cursor);
    std::vector<std::int64_t> base(static_cast<std::size_t>(e.n));
    for (int k = 0; k < e.n; ++k)
      base[std::size_t(k)] = cur->disk[k]->cnt != 0 ? cur->disk[k]->first_byte : nothing_here;
    agree.min(agree.context, base.data(), e.n);
    const std::int64_t G = *std::min_element(base.begin(), base.end());
    if (G != nothing_here) {
      const std::int64_t E = G + S - G % S;
      for (int k = 0; k < e.n; ++k) {
        if (cur->disk[k]->cnt == 0) continue;
        _iolist_trim(cur->disk[k], E);
        _iovec_trim(cur->memory[k], std::uint64_t(cur->disk[k]->size));
      }
      if (maxL < E) state = state == CycleState::first ? CycleState::single : CycleState::last;
    } else {
      state = state == CycleState::first ? CycleState::single : CycleState::last;
    }
    if (closing) state = state == CycleState::single ? CycleState::single : CycleState::last;
    e.send_commands(tag, *cur, base, state);
    if (direction == Direction::write) e.move_data(tag, *cur, true);
    std::int64_t both[2];
    switch (state) {
      case CycleState::first:
        e.wait_acks(tag);
        for (int k = 0; k < e.n; ++k) P += cur->disk[k]->size;
        break;
      case CycleState::middle:
      case CycleState::last:
        if (direction == Direction::read) e.move_data(prev_tag, *prev, false);
        e.collect_replies(prev_tag, *prev);
        for (int k = 0; k < e.n; ++k) P += cur->disk[k]->size;
        break;
      case CycleState::single: break;
    }
    if (state == CycleState::last || state == CycleState::single) {
      // The final collection: always, so that no agent is left with an open pipeline.
      if (direction == Direction::read) e.move_data(tag, *cur, false);
      const std::int64_t good = e.collect_replies(tag, *cur);
      if (state == CycleState::single) P += good;
    }
    R -= P;
    both[0] = R;
    both[1] = e.errors;
    e.agree_max(both, 2);
    maxR = both[0];
    const bool failed_now = both[1] != 0 && maxErr == 0;
    maxErr = both[1];
    D += P;
    M += P;
    const bool closed = state == CycleState::last || state == CycleState::single;
    if (closing) break;
    // A stop that would leave the agents' pipeline open: one more, empty, cycle closes it.
    if (!closed && (failed_now || maxR < 1)) closing = true;
    state = closed ? CycleState::first : CycleState::middle;
  }
  AccessResult result;
  result.bytes = e.transferred;
  if (maxErr != 0) {
    if (e.errors == 0) {
      result.code = Err::argument_error_elsewhere;
    } else {
      result.code = map_io_errno(e.own.code, e.own.saved_errno);
      result.saved_errno = e.own.saved_errno;
    }
  }
  drop_ref(datatype_kind, mt);
  drop_ref(handle_kind_t::file, fh);
  return result;
}

}  // namespace mpi
