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
#include "mpi/io/agent/buffer_pool.h"
#include "mpi/io/client/access_holds.h"
#include "mpi/io/conversion_buffer.h"
#include "mpi/io/file_record.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_failure.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/protocol.h"
#include "mpi/io/transfer_layouts.h"

namespace mpi {

namespace {

constexpr std::int64_t nothing_here = std::numeric_limits<std::int64_t>::max();

// Everything one cycle of one member holds until the cycle after it has collected it.
struct Engine {
  const file_rec& f;
  Direction direction;
  const Agreement& agree;
  int n = responder_count();
  std::int64_t transferred = 0;
  std::int64_t failure = 0;  // the largest of this member's (a Failure)
  AccessResult own;
  bool gone = false;  // MPI_Finalize ran meanwhile, and 151 was reported
  SplitGeometry g{.view = f.view(),
                  .block = f.buffer_size,
                  .responders = n,
                  .growth = io_config().iolist_inc,
                  .grow_memory = false,
                  .stripe = std::int64_t(n) * f.buffer_size};
  SplitCursor cursor;
  BorrowedLists one, two;
  list_set* cur = one.get();
  list_set* prev = two.get();
  // Every cycle's commands are built here; only the bytes a command sends are ever written.
  std::unique_ptr<std::byte[]> command =
      std::make_unique_for_overwrite<std::byte[]>(command_buffer_bytes);

  // The commands of a cycle go to every responder.
  void send_commands(int t, list_set& cur, const std::vector<std::int64_t>& base,
                     CycleState state) {
    send_cycle_commands(f, IoCommand::rdwr_cycle, direction, t, cur, state, base, true,
                        command.get());
  }

  void move_data(int t, list_set& lists, bool send) {
    transferred += move_cycle_data(t, lists, send, f.rank, n);
  }

  void wait_acks(int t) {
    std::vector<std::uint64_t> handles(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
      if (io_irecv(nullptr, 0, responder_task(k), data_out_tag(t), &handles[std::size_t(k)]) != 0)
        io_internal_failure(k);
    if (io_wait_all(n, handles.data()) != 0) io_internal_failure(t);
  }

  // The replies of the cycle that used `lists` and tag t; failures of responders this member
  // gave pieces to count as its failures. Returns the bytes that the others moved well.
  std::int64_t collect_replies(int t, list_set& lists) {
    std::vector<io_reply_t> replies(static_cast<std::size_t>(n));
    std::vector<std::uint64_t> handles(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
      if (io_irecv(&replies[std::size_t(k)], sizeof(io_reply_t), responder_task(k), data_out_tag(t),
                   &handles[std::size_t(k)]) != 0)
        io_internal_failure(k);
    if (io_wait_all(n, handles.data()) != 0) io_internal_failure(t);
    std::int64_t good = 0;
    for (int k = 0; k < n; ++k) {
      if (lists.disk[k]->cnt == 0) continue;
      const io_reply_t& r = replies[std::size_t(k)];
      if (r.error != 0) {
        failure = std::max(failure, failure_of(r));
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

  // The agreements; each tells whether the access goes on.
  bool agree_max(std::int64_t* v, int count) {
    gone = finalized_during(agree.max(agree.context, v, count));
    return !gone;
  }
  bool agree_min(std::int64_t* v, int count) {
    gone = finalized_during(agree.min(agree.context, v, count));
    return !gone;
  }

  // After a step without the lock, with nothing of it in flight.
  bool goes_on() {
    gone = finalized_meanwhile() != 0;
    return !gone;
  }

  // The cycles that move R bytes of `mt` data at `buf` from view data byte *D on, while the
  // members' agreed remaining bytes maxR are left and nobody failed; maxL is the highest file
  // byte that any member touches. Every member runs the same cycles in the same states. Returns
  // the agreed error count.
  std::int64_t cycles(void* buf, int mt, std::int64_t* D, std::int64_t R, std::int64_t maxR,
                      std::int64_t maxL, std::int64_t maxErr);

  AccessResult result(std::int64_t maxErr) const {
    return agreed_result(transferred, gone, failure, own, maxErr);
  }
};

std::int64_t Engine::cycles(void* buf, int mt, std::int64_t* D, std::int64_t R, std::int64_t maxR,
                            std::int64_t maxL, std::int64_t maxErr) {
  const std::int64_t S = std::int64_t(n) * f.buffer_size;
  std::int64_t M = 0;
  CycleState state = CycleState::first;
  int tag = next_io_tag(), prev_tag = 0;
  bool closing = false;  // one more cycle, with nothing to move, closes a broken pipeline
  while ((maxR >= 1 && maxErr == 0) || closing) {
    std::swap(cur, prev);
    prev_tag = tag;
    tag = next_io_tag();
    std::int64_t P = 0;
    std::int64_t left = closing ? 0 : R;
    _create_disk_iolists_and_memory_iovecs(g, *D, buf, mt, M, &left, cur->disk, cur->memory,
                                           &cursor);
    std::vector<std::int64_t> base(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
      base[std::size_t(k)] = cur->disk[k]->cnt != 0 ? cur->disk[k]->first_byte : nothing_here;
    if (!agree_min(base.data(), n)) return maxErr;
    const std::int64_t G = *std::min_element(base.begin(), base.end());
    // Bytes remain but no member placed any: the cycles would never end.
    if (G == nothing_here && !closing) io_internal_failure(maxR);
    if (G != nothing_here) {
      const std::int64_t E = G + S - G % S;
      // One split hands out one stripe: this member's is the cycle's or a later one, which
      // waits, its place in the cursor, for the cycle that reaches it.
      bool later = false;
      for (int k = 0; k < n; ++k) later |= cur->disk[k]->cnt != 0 && cur->disk[k]->first_byte >= E;
      if (later) {
        for (int k = 0; k < n; ++k) {
          iolist_reset(cur->disk[k]);
          iovec_reset(cur->memory[k]);
        }
      }
      if (maxL < E) state = state == CycleState::first ? CycleState::single : CycleState::last;
    } else {
      state = state == CycleState::first ? CycleState::single : CycleState::last;
    }
    if (closing) state = state == CycleState::single ? CycleState::single : CycleState::last;
    {
      // The cycle's traffic runs without the global lock, which the agent threads of this task
      // take for every command they serve: it is retaken once, for the agreement.
      LockReleased released;
      send_commands(tag, *cur, base, state);
      if (direction == Direction::write) move_data(tag, *cur, true);
      switch (state) {
        case CycleState::first:
          wait_acks(tag);
          for (int k = 0; k < n; ++k) P += cur->disk[k]->size;
          break;
        case CycleState::middle:
        case CycleState::last:
          if (direction == Direction::read) move_data(prev_tag, *prev, false);
          collect_replies(prev_tag, *prev);
          for (int k = 0; k < n; ++k) P += cur->disk[k]->size;
          break;
        case CycleState::single: break;
      }
      if (state == CycleState::last || state == CycleState::single) {
        // The final collection: always, so that no agent is left with an open pipeline.
        if (direction == Direction::read) move_data(tag, *cur, false);
        const std::int64_t good = collect_replies(tag, *cur);
        if (state == CycleState::single) P += good;
      }
    }
    if (!goes_on()) return maxErr;
    R -= P;
    std::int64_t both[2] = {R, failure};
    if (!agree_max(both, 2)) return maxErr;
    maxR = both[0];
    const bool failed_now = both[1] != 0 && maxErr == 0;
    maxErr = both[1];
    *D += P;
    M += P;
    const bool closed = state == CycleState::last || state == CycleState::single;
    if (closing) break;
    // A stop that would leave the agents' pipeline open: one more, empty, cycle closes it.
    if (!closed && (failed_now || maxR < 1)) closing = true;
    state = closed ? CycleState::first : CycleState::middle;
  }
  return maxErr;
}

}  // namespace

void send_cycle_commands(const file_rec& f, IoCommand code, Direction direction, int t,
                         const list_set& cur, CycleState state,
                         const std::vector<std::int64_t>& base, bool to_all, std::byte* buffer) {
  const int n = responder_count();
  for (int j = 0; j < n; ++j) {
    const int k = (f.rank + j) % n;
    const iolist& l = *cur.disk[k];
    if (!to_all && l.cnt == 0) continue;
    const bool fits = rdwr_list_fits(l.cnt);
    const io_rdwr_cmd_t head{.code = std::uint32_t(code),
                             .length = fits ? rdwr_inline_bytes(l.cnt) : rdwr_bare_bytes,
                             .tag = std::uint32_t(t),
                             .sequence = -1,
                             .responder = k + 1,
                             .state = std::int32_t(state),
                             .fd = f.remote_fds[k],
                             .client = io_config().self,
                             .base = base[std::size_t(k)],
                             .direction = std::uint32_t(direction),
                             .entries = std::int64_t(l.cnt),
                             .inline_list = fits ? 1u : 0u};
    std::memcpy(buffer, &head, sizeof head);
    if (fits) put_inline_list(buffer, l);
    if (io_send(buffer, head.length, responder_task(k), command_tag) != 0) io_internal_failure(k);
    if (!fits && io_send(&l, iolist_wire_bytes(l.cnt), responder_task(k), data_in_tag(t)) != 0)
      io_internal_failure(k);
  }
}

std::int64_t move_cycle_data(int t, list_set& lists, bool send, int rank, int n) {
  std::vector<std::uint64_t> handles;
  std::vector<tavo::tavo_type_t> layouts;
  for (int j = 0; j < n; ++j) {
    const int k = (rank + j) % n;
    const iovec& v = *lists.memory[k];
    if (v.cnt == 0) continue;
    tavo::tavo_type_t layout = nullptr;
    if (_iovec_2_tavotype(v, &layout) != 0) io_internal_failure(k);
    void* at = reinterpret_cast<void*>(v.entries()[0].base);
    std::uint64_t h = 0;
    const int rc = send ? io_isend_layout(at, layout, responder_task(k), data_in_tag(t), &h)
                        : io_irecv_layout(at, layout, responder_task(k), data_out_tag(t), &h);
    if (rc != 0) io_internal_failure(rc);
    if (send) {
      // Not waited for: the acknowledgements and replies of the cycle, which every member
      // collects before it returns, follow the data's arrival. The send keeps its own hold on
      // the layout.
      if (h != 0) tavo::tavo_request_free(&h);
      tavo::tavo_type_free(&layout);
      continue;
    }
    handles.push_back(h);
    layouts.push_back(layout);
  }
  std::vector<tavo::tavo_status_t> statuses(handles.size());
  if (io_wait_all(int(handles.size()), handles.data(), statuses.data()) != 0)
    io_internal_failure(t);
  std::int64_t received = 0;
  if (!send)
    for (const tavo::tavo_status_t& s : statuses) received += std::int64_t(s.bytes);
  for (tavo::tavo_type_t& l : layouts) tavo::tavo_type_free(&l);
  return received;
}

std::int64_t failure_of(const io_reply_t& reply) {
  return std::int64_t(map_io_errno(Err(reply.error_class), reply.saved_errno) == Err::no_space
                          ? Failure::no_space
                          : Failure::disk);
}

AccessResult agreed_result(std::int64_t transferred, bool gone, std::int64_t own_failure,
                           const AccessResult& own, std::int64_t agreed_failure) {
  AccessResult r;
  r.bytes = transferred;
  if (gone) {
    r.code = Err::already_finalized;
  } else if (own_failure != 0) {
    r.code = map_io_errno(own.code, own.saved_errno);
    r.saved_errno = own.saved_errno;
  } else {
    switch (Failure(agreed_failure)) {
      case Failure::none: break;
      case Failure::argument: r.code = Err::argument_error_elsewhere; break;
      case Failure::disk: r.code = Err::io_failed_elsewhere; break;
      case Failure::no_space: r.code = Err::no_space_elsewhere; break;
    }
  }
  return r;
}

AccessResult _mpi_rdwr_all_2(int fh, std::int64_t offset, void* buf, int count, int datatype,
                             Direction direction, const Agreement& agree) {
  file_rec& f = file_of(fh);
  FileRef file(fh);
  AccessType memory(datatype, count);
  Engine e{.f = f, .direction = direction, .agree = agree};
  const View view = f.view();
  const std::int64_t items = type_of(f.filetype).size == 0 ? 0 : count;
  AccessPosition at;
  std::int64_t T = 0;
  if (access_position(view, offset, items, type_of(datatype).size, &at)) {
    T = items * type_of(datatype).size;
  } else {
    // Moves nothing but takes part in every agreement.
    e.own.code = Err::negative_offset;
    e.failure = std::int64_t(Failure::argument);
  }
  std::int64_t D = at.data_byte;
  std::int64_t agreed[3] = {T, last_file_byte(view, offset, T), e.failure};
  if (!e.agree_max(agreed, 3)) return e.result(0);
  std::int64_t maxErr = agreed[2];
  if (agreed[0] > 0) maxErr = e.cycles(buf, memory.handle(), &D, T, agreed[0], agreed[1], maxErr);
  return e.result(maxErr);
}

AccessResult _mpi_rdwr_all_2_conv(int fh, std::int64_t offset, void* buf, int count, int datatype,
                                  Direction direction, const Agreement& agree) {
  file_rec& f = file_of(fh);
  FileRef file(fh);
  const int clone = converted_memory_type(fh, datatype);
  Engine e{.f = f, .direction = direction, .agree = agree};
  const View view = f.view();
  const int byte_type = f.buffer_type >= 0 ? f.buffer_type : dt::byte;
  const Err failed =
      direction == Direction::write ? Err::write_conversion_failed : Err::read_conversion_failed;
  buffer_slot conv;
  _assign_buffer(f.buffer_size, &conv);
  std::int64_t done = 0;
  std::int64_t N = type_of(f.filetype).size == 0 || type_of(datatype).size == 0
                       ? 0
                       : std::int64_t(count) * type_of(datatype).elements;
  // Every byte of the access in the file's representation, not only its first, has a place.
  AccessPosition at;
  if (!access_position(view, offset, N > 0 ? count : 0, type_of(clone).size, &at)) {
    N = 0;
    e.own.code = Err::negative_offset;
    e.failure = std::int64_t(Failure::argument);
  }
  std::int64_t D = at.data_byte;
  auto fail = [&](int rc) {
    e.failure = std::int64_t(Failure::argument);
    e.own.code = failed;
    e.own.saved_errno = std::uint32_t(rc);
  };
  // Converts n elements: a failure counts as this member's error; false when MPI_Finalize ran
  // meanwhile, which ends the access.
  auto converted = [&](std::int64_t n) {
    const int rc = convert_elements(fh, direction, buf, datatype, n, conv.data, done);
    if (!e.goes_on()) return false;
    if (rc != 0) fail(rc);
    return true;
  };
  std::int64_t agreed[2] = {N, e.failure};
  std::int64_t maxErr = 0;
  const bool started = e.agree_max(agreed, 2);
  if (started) maxErr = agreed[1];
  for (std::int64_t maxN = started ? agreed[0] : 0; maxN >= 1 && maxErr == 0;) {
    std::int64_t room = f.buffer_size, n = 0, Q = 0;
    _fill_conv_buf(clone, count, N, &n, done, &room, &Q);
    if (N > 0 && n == 0) fail(0);  // not one element fits in a buffer
    if (direction == Direction::write && n > 0 && e.failure == 0 && !converted(n)) break;
    // A member with nothing in this buffer offers no last byte, so that it never stretches the
    // cycles of the others.
    std::int64_t L = -1;
    if (Q > 0 && !data_byte_position(view, D + Q - 1, &L)) L = -1;
    std::int64_t three[3] = {Q, e.failure, L};
    if (!e.agree_max(three, 3)) break;
    maxErr = three[1];
    if (three[0] > 0 && maxErr == 0)
      maxErr = e.cycles(conv.data, byte_type, &D, Q, three[0], three[2], maxErr);
    if (e.gone) break;
    if (direction == Direction::read && maxErr == 0 && n > 0 && !converted(n)) break;
    done += n;
    N -= n;
    std::int64_t two[2] = {N, e.failure};
    if (!e.agree_max(two, 2)) break;
    maxN = two[0];
    maxErr = two[1];
  }
  _return_buffer(f.buffer_size, &conv);
  AccessResult r = e.result(maxErr);
  std::int64_t file_bytes = e.transferred;
  r.bytes = _get_bytes(datatype, clone, &file_bytes);
  drop_ref(handle_kind_t::datatype, clone);
  return r;
}

}  // namespace mpi
