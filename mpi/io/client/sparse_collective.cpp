// Sparse collective access. The members agree on the range of blocks that any of them touches,
// sum their block maps at rank 0, and rank 0 tells each responder how many members will send it
// pieces of each of its blocks. Then every member walks every stripe of the range, with one
// agreement per stripe: a member sends commands only to the responders it has pieces for, and
// pipelines its own runs of consecutive stripes as the dense engine pipelines all of them.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "mpi/core/type_record.h"
#include "mpi/io/access_split.h"
#include "mpi/io/client/access_holds.h"
#include "mpi/io/client/collective.h"
#include "mpi/io/file_record.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_failure.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/protocol.h"
#include "mpi/io/transfer_layouts.h"

namespace mpi {

namespace {

constexpr std::int64_t no_block = std::numeric_limits<std::int64_t>::max();

// Counts and lengths of the block list travel as 32-bit integers.
constexpr std::int64_t max_range_blocks = std::numeric_limits<std::int32_t>::max();

// The blocks an access touches: a block is touched when it holds at least one of its bytes.
// Blocks from `first` on, one integer each.
class BlockMap {
 public:
  BlockMap(std::int64_t first, std::int64_t blocks, std::int64_t B)
      : first_(first), B_(B), map_(std::size_t(blocks), 0) {}

  // The pieces of `bytes` view data bytes from data byte D on, grouped into runs that end where
  // the gap to the next piece could hold a whole block.
  void mark_access(const View& view, std::int64_t D, std::int64_t bytes, std::int64_t first_pos,
                   std::int64_t last_pos) {
    const iolist& ft = type_iolist(view.filetype);
    const std::int64_t F = first_pos / B_, end = last_pos / B_ + 1;
    if (ft.largest_gap < B_ || end - F == 1) {
      mark(first_pos, last_pos + 1);
      return;
    }
    const type_rec& t = type_of(view.filetype);
    std::int64_t q = D / t.size, r = D - q * t.size, k = 0;
    while (k + 1 < ft.cnt && ft.entries()[k].len <= r) r -= ft.entries()[k++].len;
    std::int64_t run_start = -1, run_end = -1;
    for (std::int64_t left = bytes; left > 0;) {
      const iolist_entry& e = ft.entries()[k];
      const std::int64_t p = view.disp + q * t.extent + e.offset + r;
      const std::int64_t len = std::min(left, e.len - r);
      if (run_start < 0) {
        run_start = p;
      } else if (p - run_end >= B_) {
        mark(run_start, run_end);
        run_start = p;
      }
      run_end = std::max(run_end, p + len);
      left -= len;
      r = 0;
      if (++k == ft.cnt) {
        k = 0;
        ++q;
      }
    }
    mark(run_start, run_end);
  }

  std::int32_t* data() { return map_.data(); }
  bool touched(std::int64_t i) const { return map_[std::size_t(i)] != 0; }

 private:
  // The blocks of file bytes [from, to).
  void mark(std::int64_t from, std::int64_t to) {
    for (std::int64_t b = from / B_; b <= (to - 1) / B_; ++b) map_[std::size_t(b - first_)] = 1;
  }

  std::int64_t first_, B_;
  std::vector<std::int32_t> map_;
};

// Rank 0: each responder's count of members per block (its k-th block being the one of stripe
// k), sent to every responder that has one above 0; returns once all have taken them.
void tell_responders(const file_rec& f, std::int64_t G, std::int64_t K, const std::int32_t* sums) {
  const int n = responder_count();
  const std::int64_t per = K / n;
  const int t = next_io_tag();
  const bool fits = sparse_inline_bytes(per) <= std::int64_t(command_buffer_bytes);
  auto command = std::make_unique<std::byte[]>(command_buffer_bytes);
  std::vector<std::int32_t> list(static_cast<std::size_t>(per));
  std::vector<std::uint64_t> acks;
  std::vector<int> told;
  for (int r = 0; r < n; ++r) {
    const std::int64_t offset = ((r - G % n) % n + n) % n;  // of responder r's block in a stripe
    std::int32_t nonzero = 0;
    for (std::int64_t k = 0; k < per; ++k) {
      list[std::size_t(k)] = sums[k * n + offset];
      if (list[std::size_t(k)] != 0) ++nonzero;
    }
    if (nonzero == 0) continue;
    io_sparse_cmd_t head{.code = std::uint32_t(IoCommand::sparse_blocks),
                         .unused = 0,
                         .length = fits ? sparse_inline_bytes(per) : sparse_bare_bytes,
                         .tag = std::uint32_t(t),
                         .fd = f.remote_fds[r],
                         .nonzero = nonzero,
                         .entries = std::int32_t(per),
                         .inline_list = fits ? 1u : 0u,
                         .list = {}};
    std::memcpy(command.get(), &head, offsetof(io_sparse_cmd_t, list));
    if (fits)
      std::memcpy(command.get() + offsetof(io_sparse_cmd_t, list), list.data(), 4 * list.size());
    if (io_send(command.get(), head.length, responder_task(r), command_tag) != 0)
      io_internal_failure(r);
    if (!fits && io_send(list.data(), 4 * per, responder_task(r), data_in_tag(t)) != 0)
      io_internal_failure(r);
    told.push_back(r);
  }
  acks.resize(told.size());
  for (std::size_t i = 0; i < told.size(); ++i)
    if (io_irecv(nullptr, 0, responder_task(told[i]), data_out_tag(t), &acks[i]) != 0)
      io_internal_failure(told[i]);
  if (io_wait_all(int(acks.size()), acks.data()) != 0) io_internal_failure(t);
}

// One member's side of the cycles: only the responders it has pieces for hear from it.
struct SparseEngine {
  const file_rec& f;
  Direction direction;
  std::int64_t grid;  // the first byte of the range's first stripe
  int n = responder_count();
  std::int64_t transferred = 0;
  std::int64_t failure = 0;  // the largest of this member's (a Failure)
  AccessResult own;
  bool gone = false;  // MPI_Finalize ran meanwhile, and 151 was reported
  // Every responder's block is found from the range's start.
  std::vector<std::int64_t> bases = std::vector<std::int64_t>(std::size_t(n), grid);
  // Every cycle's commands are built here; only the bytes a command sends are ever written.
  std::unique_ptr<std::byte[]> command =
      std::make_unique_for_overwrite<std::byte[]>(command_buffer_bytes);

  // The traffic of a cycle runs without the global lock, which the agent threads of this task
  // take for every command they serve; it is held again for the agreements in between.
  void send_commands(int t, list_set& cur, CycleState state) {
    LockReleased released;
    // The responder finds the block of the cycle from the first piece and the range's start.
    send_cycle_commands(f, IoCommand::sparse_cycle, direction, t, cur, state, bases, false,
                        command.get());
  }

  void move_data(int t, list_set& lists, bool send) {
    LockReleased released;
    transferred += move_cycle_data(t, lists, send, f.rank, n);
  }

  // The empty acknowledgements of a first cycle, from the responders that had pieces.
  void wait_acks(int t, list_set& lists) {
    LockReleased released;
    std::vector<std::uint64_t> handles;
    for (int k = 0; k < n; ++k) {
      if (lists.disk[k]->cnt == 0) continue;
      std::uint64_t h = 0;
      if (io_irecv(nullptr, 0, responder_task(k), data_out_tag(t), &h) != 0) io_internal_failure(k);
      handles.push_back(h);
    }
    if (io_wait_all(int(handles.size()), handles.data()) != 0) io_internal_failure(t);
  }

  // The cycle's data (read) and replies on t + 2. Written bytes count once their responder says
  // they reached the file.
  void collect(int t, list_set& lists) {
    LockReleased released;
    if (direction == Direction::read) move_data(t, lists, false);
    std::vector<io_reply_t> replies(static_cast<std::size_t>(n));
    std::vector<std::uint64_t> handles;
    for (int k = 0; k < n; ++k) {
      if (lists.disk[k]->cnt == 0) continue;
      std::uint64_t h = 0;
      if (io_irecv(&replies[std::size_t(k)], sizeof(io_reply_t), responder_task(k), data_out_tag(t),
                   &h) != 0)
        io_internal_failure(k);
      handles.push_back(h);
    }
    if (io_wait_all(int(handles.size()), handles.data()) != 0) io_internal_failure(t);
    for (int k = 0; k < n; ++k) {
      if (lists.disk[k]->cnt == 0) continue;
      const io_reply_t& r = replies[std::size_t(k)];
      if (r.error != 0) {
        failure = std::max(failure, failure_of(r));
        own.code = Err(r.error_class);
        own.saved_errno = r.saved_errno;
      } else if (direction == Direction::write) {
        transferred += lists.disk[k]->size;
      }
    }
  }

  // What the access returns once the members have agreed on their failures.
  AccessResult result(std::int64_t agreed_failure) const {
    return agreed_result(transferred, gone, failure, own, agreed_failure);
  }
};

// The block maps summed at rank 0, which tells each responder how many members will send it
// pieces of each of its blocks; no command of the access reaches a responder before its counts.
// False when MPI_Finalize ran meanwhile.
bool count_members(const file_rec& f, const Agreement& agree, BlockMap& map, std::int64_t G,
                   std::int64_t K) {
  std::vector<std::int32_t> sums(f.rank == 0 ? std::size_t(K) : 0);
  if (finalized_during(agree.sum_to_root(agree.context, map.data(),
                                         f.rank == 0 ? sums.data() : nullptr, int(K))))
    return false;
  if (f.rank == 0) {
    tell_responders(f, G, K, sums.data());
    if (finalized_meanwhile()) return false;
  }
  return !finalized_during(agree.release(agree.context));
}

}  // namespace

AccessResult _mpi_srdwr_all_2(int fh, std::int64_t offset, void* buf, int count, int datatype,
                              Direction direction, const Agreement& agree) {
  file_rec& f = file_of(fh);
  FileRef file(fh);
  AccessType memory(datatype, count);
  const View view = f.view();
  const std::int64_t B = f.buffer_size;
  const int n = responder_count();
  const std::int64_t items = type_of(f.filetype).size == 0 ? 0 : count;
  AccessPosition at;
  std::int64_t T = 0, failure = 0;
  if (access_position(view, offset, items, type_of(datatype).size, &at))
    T = items * type_of(datatype).size;
  else
    failure = std::int64_t(Failure::argument);  // moves nothing but takes part in every agreement
  std::int64_t D = at.data_byte;
  const std::int64_t first_pos = at.first, last_pos = at.last;
  // A member without data neither starts nor stretches the range. Its error is agreed with it.
  // The range of a view that goes backward is not bounded by its first and last byte, and its
  // stripes do not come in the order of its data.
  const bool backward = T > 0 && !f.rising_view;
  std::int64_t range[4] = {T > 0 ? first_pos / B : no_block, T > 0 ? -(last_pos / B + 1) : 0,
                           -failure, backward ? -1 : 0};
  AccessResult finalized{.code = Err::already_finalized};
  if (finalized_during(agree.min(agree.context, range, 4))) return finalized;
  const std::int64_t G = range[0], GE = -range[1];
  std::int64_t agreed_failure = -range[2];
  // Where the block map cannot describe the access, every member runs the cycles of the dense
  // engine instead, which follow each member's data wherever it goes.
  const std::int64_t K = GE > 0 ? (GE - G + n - 1) / n * n : 0;
  if (range[3] != 0 || K > max_range_blocks)
    return _mpi_rdwr_all_2(fh, offset, buf, count, datatype, direction, agree);
  SparseEngine e{.f = f, .direction = direction, .grid = G * B};
  if (failure != 0) {
    e.failure = failure;
    e.own.code = Err::negative_offset;
  }
  if (GE > 0) {
    const std::int64_t stripes = K / n;
    BlockMap map(G, K, B);
    if (T > 0) map.mark_access(view, D, T, first_pos, last_pos);
    if (!count_members(f, agree, map, G, K)) return finalized;
    std::vector<bool> touched(static_cast<std::size_t>(stripes), false);
    for (std::int64_t i = 0; i < K; ++i)
      if (map.touched(i)) touched[std::size_t(i / n)] = true;
    BorrowedLists one, two;
    list_set* cur = one.get();
    list_set* prev = two.get();
    SplitGeometry g{.view = view,
                    .block = B,
                    .responders = n,
                    .growth = io_config().iolist_inc,
                    .grow_memory = true};
    SplitCursor cursor;
    // After the stripe's traffic, with nothing of it in flight: false when MPI_Finalize ran
    // meanwhile, which ends the walk.
    auto agree_failures = [&] {
      std::int64_t v = e.failure;
      e.gone = finalized_meanwhile() != 0 || finalized_during(agree.max(agree.context, &v, 1));
      agreed_failure = std::max(agreed_failure, v);
      return !e.gone;
    };
    // Every member walks every stripe, also after a failure: each responder waits for exactly
    // the commands it was told of, and the error is reported once all stripes are done.
    std::int64_t cycles_left = stripes, R = T, M = 0;
    int tag = next_io_tag(), prev_tag = 0;
    // (A failed agreement's `continue` leaves the walk.)
    while (cycles_left >= 1 && !e.gone) {
      const std::int64_t j = stripes - cycles_left;
      std::swap(cur, prev);
      prev_tag = tag;
      tag = next_io_tag();
      g.end = G * B + (j + 1) * B * n;
      std::int64_t left = R;
      _create_disk_iolists_and_memory_iovecs(g, D, buf, memory.handle(), M, &left, cur->disk,
                                             cur->memory, &cursor);
      std::int64_t P = 0;
      for (int k = 0; k < n; ++k) P += cur->disk[k]->size;
      const bool here = P > 0;
      const bool before = j > 0 && touched[std::size_t(j - 1)];
      const bool after = j + 1 < stripes && touched[std::size_t(j + 1)];
      const CycleState state = stripes == 1 || !here ? CycleState::single
                               : !before             ? CycleState::first
                               : !after              ? CycleState::last
                                                     : CycleState::middle;
      if (here) {
        e.send_commands(tag, *cur, state);
        if (direction == Direction::write) e.move_data(tag, *cur, true);
      }
      R -= P;
      switch (state) {
        case CycleState::single:
          if (here) e.collect(tag, *cur);
          if (!agree_failures()) continue;
          break;
        case CycleState::first:
          e.wait_acks(tag, *cur);
          if (!agree_failures()) continue;
          if (!after) {
            // A run of one stripe: collected now, and the agreement of the stripe after it,
            // where this member has no piece, is made at once.
            e.collect(tag, *cur);
            if (!agree_failures()) continue;
            --cycles_left;
          }
          break;
        case CycleState::middle:
        case CycleState::last:
          e.collect(prev_tag, *prev);
          if (!agree_failures()) continue;
          if (state == CycleState::last) {
            e.collect(tag, *cur);
            if (!agree_failures()) continue;
            --cycles_left;
          }
          break;
      }
      --cycles_left;
      D += P;
      M += P;
    }
    // The closing agreement, which a member whose last cycle counted twice has made already.
    if (cycles_left == 0 && !e.gone) agree_failures();
    // Every stripe hands out all of its pieces: bytes left over would be reported as moved.
    if (!e.gone && agreed_failure == 0 && R != 0) io_internal_failure(R);
  }
  return e.result(agreed_failure);
}

}  // namespace mpi
