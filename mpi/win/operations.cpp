/*
 * Checks a put, get or accumulate and carries it out from the origin side. The MPI entry points
 * pack their arguments into an Operation for issue, which validates it and calls RMA_ops; that
 * appends a small operation to the window's batch streams, runs one on the own window through
 * RMA_ops_local, or fills an origin handle for RMA_ops_remote. concat_flush later turns the
 * batched streams into operations of their own. Waits and transfers release both locks, so window
 * state read before one may have changed after it.
 */
#include "mpi/win/operations.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "mpi/coll/reduction.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/trace_hook.h"
#include "mpi/core/type_record.h"
#include "mpi/env/job_start.h"
#include "mpi/win/handlers.h"
#include "mpi/win/operation_programs.h"
#include "tavo/tavo.h"

namespace mpi::win {

namespace {

// An operation's byte count travels as 32 bits; error 472's text names this limit.
constexpr std::int64_t max_operation_bytes = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t wait_free_handles = 1;
// Local copies up to this size are made in line; larger ones through the copy hook.
constexpr std::int64_t plain_copy_limit = 1024;

const type_rec& t(int type) { return type_of(type); }
bool is_dense(int type) { return t(type).flags & type_flag::dense; }
bool is_contiguous(int type) { return t(type).flags & type_flag::contiguous; }
// A dense type is one run of bytes for whatever count; a contiguous one just for a single item,
// since its items may leave gaps between them.
bool moves_as_bytes(int type, std::int64_t count) {
  return is_dense(type) || (is_contiguous(type) && count == 1);
}

// Handles 2 to 50 are accepted at once; the markers and uncommitted types are not.
bool valid_datatype(int type) {
  if (type >= dt::byte && type < dt::count) return true;
  if (type < 0 || is_marker(type) || !valid_handle(handle_kind_t::datatype, type)) return false;
  return t(type).flags & type_flag::committed;
}

// Rounds up: 40 bytes in items of 16 take 3 items. A zero item size gives 0 instead of a division
// by zero.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

std::int64_t clamp64(__int128 v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(v);
}

// Returns the first violation found, or an empty Error. The order matters: both datatypes are
// validated before their records are read, and the target rank before it indexes the window's
// per-rank arrays. An access state of waiting passes, because the operation itself waits for the
// post or grant later.
Error operation_checks(const Operation& a, int w, const win_state_t& s) {
  if (a.target_rank < 0 || a.target_rank >= s.n)
    return win_error(Err::target_out_of_range, w, a.target_rank);
  if (a.origin_count < 0) return win_error(Err::negative_origin_count, w, a.origin_count);
  if (!valid_datatype(a.origin_type)) return win_error(Err::bad_origin_type, w, a.origin_type);
  if (a.target_disp < 0) return win_error(Err::negative_target_disp, w, a.target_disp);
  if (a.target_count < 0) return win_error(Err::negative_target_count, w, a.target_count);
  if (!valid_datatype(a.target_type)) return win_error(Err::bad_target_type, w, a.target_type);

  const type_rec& o = t(a.origin_type);
  const type_rec& tt = t(a.target_type);
  // A count times a 64-bit size can exceed 64 bits, so the products are formed in 128.
  const __int128 origin_bytes = __int128(a.origin_count) * o.size;
  const __int128 target_bytes = __int128(a.target_count) * tt.size;
  if (origin_bytes > max_operation_bytes)
    return win_error(Err::operation_too_long, w, clamp64(origin_bytes));
  if (target_bytes > max_operation_bytes)
    return win_error(Err::operation_too_long, w, clamp64(target_bytes));
  // The receiving side must be large enough: the origin for a get, the target otherwise. A get of
  // 3 four-byte items into room for 2 fails with 12 > 8.
  if (a.kind == OpKind::get) {
    if (target_bytes > origin_bytes)
      return win_error(Err::origin_too_small, w, std::int64_t(origin_bytes));
  } else if (origin_bytes > target_bytes) {
    return win_error(Err::target_too_small, w, std::int64_t(target_bytes));
  }
  if (a.target_count > 0) {
    // The true first and last byte, with negative extents and without overflow.
    const __int128 d = __int128(s.disp_units[a.target_rank]) * a.target_disp;
    // Distance from the first item to the last. With unit 4, displacement 10 and 5 items of 4
    // bytes, d is 40 and last is 16, so the range is 40 to 60; an extent of -4 makes last -16, and
    // the range is 24 to 44.
    const __int128 last = __int128(a.target_count - 1) * tt.extent;
    const __int128 low = d + tt.true_lb + (last < 0 ? last : 0);
    const __int128 high = d + tt.true_ub + (last > 0 ? last : 0);
    if (low < 0) return win_error(Err::target_below_window, w, clamp64(low));
    if (high > __int128(s.sizes[a.target_rank]))
      return win_error(Err::target_beyond_window, w, clamp64(high));
  }
  if (Err e = operation_check(s.epoch); e != Err::success) return win_error(e, w);
  if (s.access_state[a.target_rank].load() == access::outside)
    return win_error(Err::target_not_in_epoch, w, a.target_rank);
  if (a.kind == OpKind::accumulate) {
    if (o.basic_type < 0) return win_error(Err::mixed_origin_type, w, a.origin_type);
    if (tt.basic_type < 0) return win_error(Err::mixed_target_type, w, a.target_type);
    if (o.basic_type != tt.basic_type) return win_error(Err::basic_types_differ, w);
    if (a.op < 0 || a.op >= coll::predefined_ops || !coll::kernel_for(a.op, tt.basic_type))
      return win_error(Err::bad_accumulate_op, w, a.op);
  }
  return {};
}

const vorn::dgsp_descr_t* program_of(int type) { return t(type).tavo_type; }

// The same, registered; the layout belongs to the caller.
vorn::vorn_layout_t operation_layout(int type, std::int64_t& count, int op, bool with_accumulate,
                                     std::int32_t element_size) {
  std::vector<std::uint32_t> code;
  vorn::dgsp_descr_t d = operation_program(type, count, op, with_accumulate, element_size, code);
  d.code = code.data();
  return register_layout(d);
}

// Waits, both locks released, until more than one origin handle is free.
Error wait_for_handle(Entry& call, WinHold& hold, win_state_t& s) {
  if (s.origin.free_count() > 0) return {};
  BothReleased open{call, hold};
  tavo::tavo_wait_loop(tavo::Condition::greater, s.origin.free_count_word(), &wait_free_handles,
                       nullptr, nullptr);
  return open.relock();
}

// Sets the fields common to all messages; layouts, addresses and flags are the caller's. The
// length starts as that of a plain header, and place_program raises it when a program follows.
void fill_header(rma_msg_handle_t& h, const win_state_t& s, OpKind kind, int target,
                 std::int64_t bytes) {
  h.hdr.origin_rank = std::uint32_t(s.my_rank);
  h.hdr.origin_task = std::uint32_t(s.task_of[s.my_rank]);
  h.hdr.target_rank = target;
  h.hdr.target_task = std::uint32_t(s.task_of[target]);
  h.hdr.bytes = std::int32_t(bytes);
  h.hdr.context = std::uint16_t(s.context);
  h.hdr.index = h.index;
  h.hdr.kind = kind;
  h.hdr.length = plain_header_bytes;
}

// Places the program form of `d` and its words behind the handle's header, inside the handle up
// to 25 words, else in a heap block whose address the handle keeps.
void place_program(rma_msg_handle_t& h, const vorn::dgsp_descr_t& d,
                   const std::vector<std::uint32_t>& code) {
  // Must run after the other header fields are set: a heap block gets a copy of the header here,
  // and later changes to h.hdr would not reach it. The flags and length are updated first for the
  // same reason.
  const std::int32_t w = std::int32_t(code.size());
  h.hdr.flags |= data_flag::program;
  h.hdr.length = program_header_bytes(w);
  std::byte* at;
  if (w <= inline_program_words) {
    at = reinterpret_cast<std::byte*>(&h.hdr);
  } else {
    at = static_cast<std::byte*>(std::malloc(h.hdr.length));
    if (at == nullptr) win_fatal(__LINE__);
    h.heap_header = at;
  }
  std::memcpy(at, &h.hdr, plain_header_bytes);
  vorn::dgsp_descr_t wire = d;
  // An address in this process means nothing to the target; the words travel right behind the
  // description instead.
  wire.code = nullptr;
  std::memcpy(at + plain_header_bytes, &wire, sizeof wire);
  std::memcpy(at + plain_header_bytes + sizeof wire, code.data(), code.size() * 4);
}

}  // namespace

const BatchTypes batch_types = {
    .program = program_of,
    .basic_type = [](int type) { return t(type).basic_type; },
    .hold = [](int type) { take_ref(handle_kind_t::datatype, type); },
    .drop = [](int type) { drop_ref(handle_kind_t::datatype, type); },
};

// Expects a handle whose header is complete. A wait or relock that fails is returned as an MPI
// error code; a transfer that fails is fatal, since the message has already been counted.
int RMA_ops_remote(Entry& call, WinHold& hold, win_state_t& s, rma_msg_handle_t& h) {
  const int target = h.hdr.target_rank;
  if (s.access_state[target].load() == access::outside) win_fatal(__LINE__, target);
  // The post or grant is recorded by RMA_cmd, which takes the window mutex itself; holding it
  // through this wait would keep the state from changing.
  if (s.access_state[target].load() == access::waiting) {
    BothReleased open{call, hold};
    tavo::tavo_wait_loop(tavo::Condition::low_bit_clear_or_all_set, word(s.access_state[target]),
                         nullptr, nullptr, nullptr);
    if (Error e = open.relock()) return _do_error(0, e.code, ERR_NO_VALUE, 1);
  }
  // Counted while the mutex is still held and before the data leave: MPI_Win_unlock sends this
  // total to the target as the number of messages to expect.
  s.sent[target].fetch_add(1);

  vorn::vorn_xfer_t x{};
  const bool long_header = h.hdr.length > header_limit();
  x.target = h.hdr.target_task;
  x.handler = std::uint64_t(RMA_recv_hndlr);
  x.header_length = h.hdr.length;
  // A get's reply may finish the handle on a transport thread while this thread is still inside
  // the transfer call, which copies the header before it returns: the order runs through the
  // target task, where no checker of this process can follow it. The header travels from this
  // thread's own copy, made under the window mutex.
  alignas(8) std::byte inline_copy[program_header_bytes(inline_program_words)];
  std::vector<std::byte> long_copy;
  const auto* wire = static_cast<const std::byte*>(h.wire_header());
  if (h.hdr.length <= sizeof inline_copy) {
    std::memcpy(inline_copy, wire, h.hdr.length);
    x.header = inline_copy;
  } else {
    long_copy.assign(wire, wire + h.hdr.length);
    x.header = long_copy.data();
  }
  // A get sends the header alone, and its handle ends with the reply. A put or accumulate has data
  // to send, so its completion callback gets the handle's index, the window's context and the side
  // packed into one argument.
  if (h.hdr.kind == OpKind::get) {
    x.type = long_header ? vorn::XferType::am_layout_long : vorn::XferType::am;
  } else {
    x.completion = RMA_complete_send;
    x.argument = pack_argument(h.index, s.context, Side::origin);
    if (h.hdr.flags & data_flag::contiguous) {
      x.type = long_header ? vorn::XferType::am_layout_long : vorn::XferType::am;
      // Byte runs start at the first real byte, left_extent past the address; with a layout the
      // transport gets the bare address, since the layout applies its own offsets.
      x.data = reinterpret_cast<const void*>(
          std::uintptr_t(h.hdr.origin_address + std::uint64_t(h.hdr.origin_layout->left_extent)));
      x.data_length = std::uint64_t(h.hdr.bytes);
      if (long_header) x.layout = vorn::VORN_BYTE;
    } else {
      x.type = long_header ? vorn::XferType::am_layout_long : vorn::XferType::am_layout;
      x.data = reinterpret_cast<const void*>(std::uintptr_t(h.hdr.origin_address));
      x.data_length = std::uint64_t(h.hdr.bytes);
      x.layout = h.hdr.origin_layout;
    }
  }
  // Marked before the locks open, since a completion may run at once; from here on h is not
  // touched.
  h.state = HandleState::handed_over;
  BothReleased open{call, hold};
  if (vorn::VORN_Xfer(transport(), &x) != 0) win_fatal(__LINE__);
  if (Error e = open.relock()) return _do_error(0, e.code, ERR_NO_VALUE, 1);
  return 0;
}

// Copies directly if both sides are byte runs and no program has to run, else sends a message to
// this same task. With direct the layouts were registered for this call and pass to the handle.
int RMA_ops_local(Entry& call, WinHold& hold, win_state_t& s, OpKind kind,
                  std::uint64_t origin_addr, std::int64_t origin_count,
                  vorn::vorn_layout_t origin_layout, std::uint64_t target_offset,
                  std::int64_t target_count, vorn::vorn_layout_t target_layout, bool direct) {
  const int me = s.my_rank;
  if (s.access_state[me].load() == access::outside) win_fatal(__LINE__);
  if (s.access_state[me].load() == access::waiting) {
    BothReleased open{call, hold};
    tavo::tavo_wait_loop(tavo::Condition::low_bit_clear_or_all_set, word(s.access_state[me]),
                         nullptr, nullptr, nullptr);
    if (Error e = open.relock()) return _do_error(0, e.code, ERR_NO_VALUE, 1);
  }
  if (s.exposure_state[me].load() == exposure::outside) win_fatal(__LINE__);

  const std::uint64_t window_addr = s.base + target_offset;
  // A get turns the roles round: the window becomes the source and the origin buffer the
  // destination.
  const bool to_window = kind != OpKind::get;
  const std::uint64_t source = to_window ? origin_addr : window_addr;
  const std::uint64_t dest = to_window ? window_addr : origin_addr;
  const vorn::vorn_layout_t source_layout = to_window ? origin_layout : target_layout;
  const vorn::vorn_layout_t dest_layout = to_window ? target_layout : origin_layout;
  const std::int64_t source_count = to_window ? origin_count : target_count;
  const std::int64_t bytes = source_count * source_layout->size;

  auto plain = [](const vorn::dgsp_descr_t* l, std::int64_t count) {
    return l->density == vorn::Density::dense ||
           (l->density == vorn::Density::contiguous && count == 1);
  };
  const std::int64_t dest_count = to_window ? target_count : origin_count;
  // Direct layouts must not take this shortcut: an accumulate's target program combines with the
  // old contents, and a plain copy would overwrite them.
  if (!direct && plain(source_layout, source_count) && plain(dest_layout, dest_count)) {
    void* to = reinterpret_cast<void*>(std::uintptr_t(dest + dest_layout->left_extent));
    const void* from =
        reinterpret_cast<const void*>(std::uintptr_t(source + source_layout->left_extent));
    // 1024 bytes still go in line, 1025 through the hook. Neither raises sent, since no message is
    // left to complete.
    if (bytes <= plain_copy_limit)
      std::memmove(to, from, std::size_t(bytes));
    else
      _mpi_copy_normal(to, from, std::size_t(bytes));
    return 0;
  }

  // A loopback message through the own data handler: offsets 40 and 56 name the destination.
  rma_msg_handle_t& h = s.origin.get();
  fill_header(h, s, kind, me, bytes);
  h.origin_count = std::int32_t(origin_count);
  h.hdr.flags = data_flag::loopback;
  h.hdr.target_layout = dest_layout;
  h.hdr.target_address = dest;
  h.hdr.origin_layout = source_layout;
  h.hdr.origin_address = source;
  // The handle ends up owning one reference on both layouts either way: a direct layout brings the
  // one from its registration, a datatype's layout gets an extra one so that the type keeps its
  // own.
  if (direct) {
    h.hdr.flags |= data_flag::owns_origin | data_flag::owns_target;
  } else {
    // The datatypes may be freed before the loopback arrives.
    reserve_layout(source_layout);
    reserve_layout(dest_layout);
    h.hdr.flags |= data_flag::owns_origin | data_flag::owns_target;
  }
  s.sent[me].fetch_add(1);
  vorn::vorn_xfer_t x{};
  x.type =
      h.hdr.length > header_limit() ? vorn::XferType::am_layout_long : vorn::XferType::am_layout;
  x.target = h.hdr.target_task;
  x.handler = std::uint64_t(RMA_recv_hndlr);
  x.header_length = h.hdr.length;
  x.header = &h.hdr;
  x.data = reinterpret_cast<const void*>(std::uintptr_t(source));
  x.data_length = std::uint64_t(bytes);
  x.layout = source_layout;
  h.state = HandleState::handed_over;
  BothReleased open{call, hold};
  if (vorn::VORN_Xfer(transport(), &x) != 0) win_fatal(__LINE__);
  if (Error e = open.relock()) return _do_error(0, e.code, ERR_NO_VALUE, 1);
  return 0;
}

namespace {

// Sends one pair of streams as one operation whose two sides are the generated programs.
int flush_pair(Entry& call, WinHold& hold, win_state_t& s, OpKind kind, int target,
               concat_stream_t& origin_stream, concat_stream_t& target_stream) {
  // The result is a single operation with count 1 on both sides. The origin program carries
  // absolute addresses, so its base address is 0; the target program carries offsets from the
  // window's base.
  win_cache_t& c = *s.cache;
  origin_stream.words += vorn::iterate_words;
  target_stream.words += vorn::iterate_words;
  std::vector<std::uint32_t> a_code, b_code;
  vorn::dgsp_descr_t a, b;
  c.flush(origin_stream, batch_types, a_code, a);
  c.flush(target_stream, batch_types, b_code, b);
  // One element size serves the whole pair: RMA_ops flushes before it lets the cache change to
  // another size.
  a.element_size = b.element_size = c.element_size;
  a.code = a_code.data();
  const vorn::vorn_layout_t a_layout = register_layout(a);

  // Both sides run in this task here, so the target program needs a registered layout too; for
  // another rank its words travel in the header instead.
  if (target == s.my_rank) {
    b.code = b_code.data();
    const vorn::vorn_layout_t b_layout = register_layout(b);
    return RMA_ops_local(call, hold, s, kind, 0, 1, a_layout, 0, 1, b_layout, true);
  }
  // The programs are already in a_code and b_code, so later batching by other threads does not
  // alter them. On failure no handle owns the origin layout yet, hence the release by hand.
  if (Error e = wait_for_handle(call, hold, s)) {
    release_layout(a_layout);
    return _do_error(0, e.code, ERR_NO_VALUE, 1);
  }
  rma_msg_handle_t& h = s.origin.get();
  fill_header(h, s, kind, target, a.size);
  h.origin_count = 1;
  h.hdr.origin_address = 0;
  h.hdr.target_address = s.bases[target];
  h.hdr.origin_layout = a_layout;
  h.hdr.flags = data_flag::owns_origin;
  place_program(h, b, b_code);
  return RMA_ops_remote(call, hold, s, h);
}

}  // namespace

// A window without a cache has nothing batched. Accumulates share the put streams, so two kinds of
// pair cover all three operations. The first failure ends the walk and leaves the remaining pairs
// unsent.
int concat_flush(Entry& call, WinHold& hold, win_state_t& s) {
  if (!s.cache) return 0;
  constexpr struct {
    OpKind kind;
    StreamSet origin, target;
  } pairs[] = {{OpKind::put, StreamSet::put_origin, StreamSet::put_target},
               {OpKind::get, StreamSet::get_origin, StreamSet::get_target}};
  for (int t = 0; t < s.n; ++t) {
    for (const auto& p : pairs) {
      concat_stream_t& o = s.cache->stream(p.origin, t);
      concat_stream_t& g = s.cache->stream(p.target, t);
      if (o.empty() || g.empty()) continue;
      if (int rc = flush_pair(call, hold, s, p.kind, t, o, g)) return rc;
    }
  }
  return 0;
}

int RMA_ops(Entry& call, WinHold& hold, win_state_t& s, const Operation& a) {
  const bool acc = a.kind == OpKind::accumulate;
  const std::int64_t osize = acc ? accumulate_size(a.origin_type) : t(a.origin_type).size;
  const std::int64_t tsize = acc ? accumulate_size(a.target_type) : t(a.target_type).size;
  std::int64_t origin_count = a.origin_count, target_count = a.target_count;
  std::int64_t bytes;
  // The side that supplies the data fixes the byte count, and the other count is cut to the items
  // it touches. A put of 10 four-byte items to a target type of 16 bytes moves 40 bytes, so
  // target_count becomes 3.
  if (a.kind == OpKind::get) {
    bytes = target_count * tsize;
    origin_count = ceil_div(bytes, osize);
  } else {
    bytes = origin_count * osize;
    target_count = ceil_div(bytes, tsize);
  }
  const std::int32_t esize = acc ? accumulate_element_size(t(a.target_type).basic_type) : 0;
  const std::uint64_t offset =
      std::uint64_t(s.disp_units[a.target_rank]) * std::uint64_t(a.target_disp);

  if (win_cache_t* c = s.cache.get()) {
    // Batched items must come out whole on both sides: 40 bytes would leave half an item of a
    // 16-byte target type. issue and its checks let no zero size through to here, so neither
    // remainder divides by zero.
    const bool batch = bytes <= batch_bytes && bytes % tsize == 0 && bytes % osize == 0;
    const StreamSet o_set = a.kind == OpKind::get ? StreamSet::get_origin : StreamSet::put_origin;
    const StreamSet t_set = a.kind == OpKind::get ? StreamSet::get_target : StreamSet::put_target;
    // A flush drops the locks and another thread may batch meanwhile: every test is made again
    // after each one.
    for (;;) {
      // The cache works with one element size at a time. Put and get use 0 and accumulates the
      // size of their basic element, so a change of size first sends what is batched.
      if (c->element_size != esize) {
        if (int rc = concat_flush(call, hold, s)) return rc;
        c->element_size = esize;
        continue;
      }
      if (!batch) break;
      // The operation needs one record for its origin side and one for its target side.
      if (c->free_records() < 2) {
        if (int rc = concat_flush(call, hold, s)) return rc;
        continue;
      }
      concat_stream_t& target_stream = c->stream(t_set, a.target_rank);
      // An operation that passed the batch test fits an empty stream, so flushing the pair once
      // makes room unless another thread fills it again.
      if (target_stream.bytes + bytes > batch_bytes) {
        // Only this target's pair of this kind goes: the other batches keep filling.
        if (int rc = flush_pair(call, hold, s, a.kind, a.target_rank,
                                c->stream(o_set, a.target_rank), target_stream))
          return rc;
        continue;
      }
      // No lock is released between the two appends, so the streams stay in step. The origin side
      // records an absolute address, the target side an offset from the window's base. Nothing is
      // sent before a later flush.
      c->append(c->stream(o_set, a.target_rank), StreamSide::origin, acc, a.op, bytes,
                a.origin_addr, std::int32_t(origin_count), a.origin_type, batch_types);
      c->append(c->stream(t_set, a.target_rank), StreamSide::target, acc, a.op, bytes, offset,
                std::int32_t(target_count), a.target_type, batch_types);
      return 0;
    }
  }

  if (a.target_rank == s.my_rank) {
    vorn::vorn_layout_t ol = program_of(a.origin_type), tl = program_of(a.target_type);
    bool own = false;
    // An accumulate cannot use the datatypes' own layouts, as the target's needs the combining
    // instruction in front. Both calls may fold a count to 1, so they must come before the counts
    // are passed on.
    if (acc) {
      ol = operation_layout(a.origin_type, origin_count, a.op, false, esize);
      tl = operation_layout(a.target_type, target_count, a.op, true, esize);
      own = true;
    }
    const int rc = RMA_ops_local(call, hold, s, a.kind, a.origin_addr, origin_count, ol, offset,
                                 target_count, tl, own);
    return rc;
  }

  if (Error e = wait_for_handle(call, hold, s)) return _do_error(0, e.code, ERR_NO_VALUE, 1);
  rma_msg_handle_t& h = s.origin.get();
  fill_header(h, s, a.kind, a.target_rank, bytes);
  h.origin_count = std::int32_t(origin_count);
  h.hdr.origin_address = a.origin_addr;
  h.hdr.target_address = s.bases[a.target_rank] + offset;
  if (acc) {
    h.hdr.origin_layout = operation_layout(a.origin_type, origin_count, a.op, false, esize);
  } else {
    h.hdr.origin_layout = program_of(a.origin_type);
    // The reply of a get is placed with it long after the call, and the put's data are read until
    // the send completes: the handle keeps it alive.
    reserve_layout(h.hdr.origin_layout);
  }
  h.hdr.flags |= data_flag::owns_origin;

  // The header can do without a program if the target is a byte run. A put also needs its origin
  // data as one run, since they are then sent from a flat buffer; a get's reply can still be
  // placed through the origin layout. An accumulate needs its program to combine.
  const bool plain_target = !acc && moves_as_bytes(a.target_type, target_count) &&
                            (a.kind == OpKind::get || moves_as_bytes(a.origin_type, origin_count));
  if (plain_target) {
    h.hdr.flags |= data_flag::contiguous;
    h.hdr.target_layout = program_of(a.target_type);
    // Without a program in the message nothing else would skip the gap before the type's first
    // byte, so the address includes it.
    h.hdr.target_address += std::uint64_t(t(a.target_type).true_lb);
  } else {
    std::vector<std::uint32_t> code;
    vorn::dgsp_descr_t d;
    if (acc) {
      d = operation_program(a.target_type, target_count, a.op, true, esize, code);
    } else {
      append_program(code, *program_of(a.target_type), a.op, t(a.target_type).basic_type);
      d = *program_of(a.target_type);
      d.code_words = std::int32_t(code.size());
    }
    place_program(h, d, code);
  }
  return RMA_ops_remote(call, hold, s, h);
}

}  // namespace mpi::win

using namespace mpi;
using namespace mpi::win;

namespace {

// An operation that moves nothing skips RMA_ops but still advances the epoch as an operation.
// Errors in the arguments are reported to the caller; a failure after those checks is fatal.
int issue(const char* routine, const Operation& a, int w) {
  Entry call{routine};
  WinHold hold;
  if (Error e = call.require(check_window(w))) return report(call, hold, e);
  win_state_t& s = *state_of_window(w);
  trace_context(s.comm);
  if (Error e = call.check(operation_checks(a, w, s))) return report(call, hold, e);

  const std::int64_t bytes = a.kind == OpKind::get ? a.target_count * type_of(a.target_type).size
                                                   : a.origin_count * type_of(a.origin_type).size;
  // The mark stands while RMA_ops may release the locks, so that the window shows an operation
  // under way.
  s.epoch.origin_mark = Mark::operation;
  if (bytes > 0 && a.origin_count > 0 && type_of(a.origin_type).size > 0) {
    if (RMA_ops(call, hold, s, a) != 0) win_fatal(__LINE__);
  }
  s.epoch.origin_mark = Mark::idle;
  advance_origin(s.epoch, Event::op);
  return MPI_SUCCESS;
}

}  // namespace

MPI_ENTRY(int, Put, MPI_CONST void* origin_addr, int origin_count, MPI_Datatype origin_datatype,
          int target_rank, MPI_Aint target_disp, int target_count, MPI_Datatype target_datatype,
          MPI_Win win) {
  return issue(
      "MPI_Put",
      {OpKind::put, std::uint64_t(reinterpret_cast<std::uintptr_t>(origin_addr)), origin_count,
       origin_datatype, target_rank, target_disp, target_count, target_datatype, -1},
      win);
}

MPI_ENTRY(int, Get, void* origin_addr, int origin_count, MPI_Datatype origin_datatype,
          int target_rank, MPI_Aint target_disp, int target_count, MPI_Datatype target_datatype,
          MPI_Win win) {
  return issue(
      "MPI_Get",
      {OpKind::get, std::uint64_t(reinterpret_cast<std::uintptr_t>(origin_addr)), origin_count,
       origin_datatype, target_rank, target_disp, target_count, target_datatype, -1},
      win);
}

// op is passed on as the caller gave it; operation_checks accepts it when it is predefined and has
// a kernel for the basic type.
MPI_ENTRY(int, Accumulate, MPI_CONST void* origin_addr, int origin_count,
          MPI_Datatype origin_datatype, int target_rank, MPI_Aint target_disp, int target_count,
          MPI_Datatype target_datatype, MPI_Op op, MPI_Win win) {
  return issue(
      "MPI_Accumulate",
      {OpKind::accumulate, std::uint64_t(reinterpret_cast<std::uintptr_t>(origin_addr)),
       origin_count, origin_datatype, target_rank, target_disp, target_count, target_datatype, op},
      win);
}
