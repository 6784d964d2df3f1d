/*
 * Carries one-sided operations from the arrival of a header to their final count. RMA_recv finds
 * or takes a handle, then either places the data at once or gives the transport a destination and
 * RMA_complete_recv. That handler counts the operation, or, for a get at its target, sends the
 * data back, and the end of that send reaches RMA_complete_send. Finishing raises `completed` for
 * the origin side, `done` for the target side, or both for loopback, before the handle is freed;
 * fences wait on these counters.
 */
#include "mpi/win/handlers.h"

#include "mpi/env/job_start.h"
#include "mpi/env/start_services.h"
#include "mpi/win/get_replies.h"

namespace mpi::win {

namespace {

// Length alone tells the two headers apart: a reply has 8 bytes, an operation header at least the
// 64 of the plain form.
bool is_reply(std::uint32_t length) { return length == sizeof(rma_reply_hdr_t); }

win_state_t& state_or_die(int context) {
  win_state_t* s = state_of_context(context);
  if (s == nullptr) win_fatal(__LINE__, context);
  return *s;
}

// The last operation of a lock epoch must go through the completion handler, which grants the
// waiting unlock.
bool closes_lock_epoch(const win_state_t& s, int o) {
  // With done 4 and expected 5, the operation now arriving is the last one. The fast path in
  // RMA_recv does not call maybe_kick, so it must not take this one.
  return s.epoch.target_state == EpochState::lock && s.done[o].load() + 1 == s.expected[o].load();
}

void maybe_kick(win_state_t& s, WinHold& hold, int o) {
  if (s.epoch.target_state == EpochState::lock && s.done[o].load() == s.expected[o].load())
    kick_locks(s, hold);
}

void* address(std::uint64_t a) { return reinterpret_cast<void*>(std::uintptr_t(a)); }

}  // namespace

// Returns the address where the transport should place the data, or null when there is nothing
// left to place. `consumed` marks data already copied here; otherwise the completion handler and
// its packed argument finish the operation.
void* RMA_recv(int*, void* header, std::uint32_t* header_length, vorn::vorn_msg_info_t* info,
               vorn::vorn_completion_handler_t* completion, void** argument) {
  const std::uint32_t length = *header_length;
  int context;
  if (is_reply(length)) {
    context = static_cast<const rma_reply_hdr_t*>(header)->context;
  } else {
    const auto* full = static_cast<const rma_data_hdr_t*>(header);
    if (length < plain_header_bytes || full->length != length) win_fatal(__LINE__, length);
    context = full->context;
  }
  WinHold hold;
  win_state_t& s = state_or_die(context);

  rma_msg_handle_t* hp;
  bool at_origin = false;  // get data arriving back at the origin
  if (is_reply(length)) {
    const auto* r = static_cast<const rma_reply_hdr_t*>(header);
    hp = &s.origin.at(int(r->index));
    hp->hdr.flags &= std::uint8_t(~data_flag::program);
    // A reply must come from the task its get was sent to and name the handle found; anything else
    // would write data into the wrong buffer.
    if (std::uint32_t(info->source) != hp->hdr.target_task || hp->index != r->index)
      win_fatal(__LINE__, info->source);
    at_origin = true;
  } else {
    const auto* full = static_cast<const rma_data_hdr_t*>(header);
    if (full->flags & data_flag::loopback) {
      // Origin and target are the same window state here, so the origin's handle serves both sides
      // and no target handle is taken.
      hp = &s.origin.at(full->index);
    } else {
      hp = &s.target.get();
      hp->hdr = *full;
      // What the sender's handle owns is the sender's.
      hp->hdr.flags &=
          std::uint8_t(~(data_flag::heap_reply | data_flag::owns_origin | data_flag::owns_target));
      // The copied header may announce a long program, but this handle has no heap header. With
      // the plain length, msg_queue_t::free does not try to free one.
      hp->hdr.length = plain_header_bytes;
      if (full->flags & data_flag::program) {
        vorn::dgsp_descr_t d;
        std::memcpy(&d, static_cast<const std::byte*>(header) + plain_header_bytes, sizeof d);
        // The code words still lie in the transport's header, so the pointer is set to their local
        // address and the layout is registered before this handler returns.
        d.code = reinterpret_cast<const std::uint32_t*>(static_cast<const std::byte*>(header) +
                                                        plain_header_bytes + sizeof d);
        hp->registered = register_layout(d);
      }
    }
  }
  rma_msg_handle_t& h = *hp;
  const int o = int(h.hdr.origin_rank);
  const bool loopback = h.hdr.flags & data_flag::loopback;
  const std::uint64_t L = info->data_length;
  if (std::uint8_t(h.hdr.kind) >= op_kinds) win_fatal(__LINE__, int(h.hdr.kind));

  if (!at_origin) {
    if (s.epoch.target_state == EpochState::none) win_fatal(__LINE__);
    // The first operation to arrive in a fence epoch moves the target from state 1 to 2; later
    // ones leave it at 2.
    advance_target(s.epoch, Event::op);
    s.received[o].fetch_add(1);
    if (h.hdr.kind != OpKind::get || loopback) {
      if (s.exposure_state[o].load() == exposure::outside)
        s.epoch.epoch_status = int(Err::origin_outside_group);
    }
  }

  // Small contiguous data that came with the header is placed here and now. A get's data go flat
  // only when the origin's own layout is dense as well.
  const bool flat = (h.hdr.flags & data_flag::contiguous) && !loopback &&
                    (!at_origin || h.hdr.origin_layout->density == vorn::Density::dense);
  if (info->data != nullptr && flat && (at_origin || !closes_lock_epoch(s, o))) {
    if (at_origin) {
      _mpi_copy_normal(
          address(h.hdr.origin_address + std::uint64_t(h.hdr.origin_layout->left_extent)),
          info->data, std::size_t(L));
      // Counted after the copy, because a fence polls this counter without the mutex and goes on
      // as soon as it matches.
      s.completed[h.hdr.target_rank].fetch_add(1);
      h.state = HandleState::finished;
      s.origin.free(h);
    } else {
      _mpi_copy_normal(address(h.hdr.target_address), info->data, std::size_t(L));
      s.done[o].fetch_add(1);
      h.state = HandleState::finished;
      s.target.free(h);
    }
    info->consumed = 1;
    return nullptr;
  }

  *completion = RMA_complete_recv;
  *argument = pack_argument(h.index, context, at_origin || loopback ? Side::origin : Side::target);
  info->return_flags = vorn::return_flag::completion;
  info->place_bytes = L;
  // The completion handler is already named, so an operation without data is still passed on to be
  // counted.
  if (L == 0) return nullptr;
  if (at_origin) {
    info->place_layout = h.hdr.origin_layout;
    return address(h.hdr.origin_address);
  }
  // Contiguous data go as plain bytes, then a layout registered from the message's own program is
  // preferred, and the header's layout is the last choice.
  info->place_layout = (h.hdr.flags & data_flag::contiguous) ? vorn::VORN_BYTE
                       : h.registered                        ? h.registered
                                                             : h.hdr.target_layout;
  return address(h.hdr.target_address);
}

void RMA_complete_recv(int*, void* argument, vorn::vorn_completion_info_t*) {
  const CompletionArg a = unpack_argument(argument);
  WinHold hold;
  win_state_t& s = state_or_die(a.context);
  msg_queue_t& q = a.side == Side::origin ? s.origin : s.target;
  rma_msg_handle_t& h = q.at(a.index);
  const int o = int(h.hdr.origin_rank);
  const int t = h.hdr.target_rank;
  // Read before the handle is freed, since free sets the flags to zero.
  const bool loopback = h.hdr.flags & data_flag::loopback;

  if (h.hdr.kind == OpKind::get && a.side == Side::target) {
    // The target of a get sends the data back; the handle lives until that send completes.
    if (int(h.hdr.target_task) != s.task_of[s.my_rank]) win_fatal(__LINE__);
    const ReplyBuffer r = take_reply();
    // Recorded in the handle so that RMA_complete_send can give the token back the right way.
    if (r.heap) h.hdr.flags |= data_flag::heap_reply;
    h.reply = r.token;
    *r.header = {.index = h.hdr.index, .context = h.hdr.context, .zero = 0, .unused = 0};
    h.hdr.length = sizeof(rma_reply_hdr_t);
    vorn::vorn_xfer_t x{};
    x.target = h.hdr.origin_task;
    x.handler = std::uint64_t(RMA_recv_hndlr);
    x.header_length = sizeof(rma_reply_hdr_t);
    x.header = r.header;
    x.data = address(h.hdr.target_address);
    x.data_length = std::uint64_t(h.hdr.bytes);
    if (h.registered) {
      x.type = header_limit() > 7 ? vorn::XferType::am_layout : vorn::XferType::am_layout_long;
      x.layout = h.registered;
    } else {
      x.type = vorn::XferType::am;
    }
    x.completion = RMA_complete_send;
    x.argument = pack_argument(h.index, a.context, Side::target);
    h.state = HandleState::handed_over;
    // The handlers take this mutex themselves, so it is not held through the transfer. From here
    // on the send's completion may free the handle, so `h` must not be touched again.
    hold.unlock();
    if (vorn::VORN_Xfer(transport(), &x) != 0) win_fatal(__LINE__);
    return;
  }

  // A put or the like that arrives is done at the target, while its origin counts it in
  // RMA_complete_send; get data that arrive complete the get at the origin. Loopback has no second
  // message, so both counters rise here.
  if (h.hdr.kind != OpKind::get) {
    s.done[o].fetch_add(1);
    if (loopback) s.completed[t].fetch_add(1);
  } else {
    s.completed[t].fetch_add(1);
    if (loopback) s.done[o].fetch_add(1);
  }
  h.state = HandleState::finished;
  q.free(h);
  // Only `done` can release a waiting unlock, so a get reply at a remote origin has nothing to
  // kick.
  if (a.side == Side::target || loopback) maybe_kick(s, hold, o);
}

void RMA_complete_send(int*, void* argument, vorn::vorn_completion_info_t* info) {
  if (info != nullptr && info->error != 0) win_fatal(__LINE__, info->error);
  const CompletionArg a = unpack_argument(argument);
  WinHold hold;
  win_state_t& s = state_or_die(a.context);
  // The origin side finishes when its data have been sent. The target side gets here after a get's
  // reply, and only now counts the get as done and returns the reply header, which the transport
  // needed until this point.
  if (a.side == Side::origin) {
    rma_msg_handle_t& h = s.origin.at(a.index);
    s.completed[h.hdr.target_rank].fetch_add(1);
    h.state = HandleState::finished;
    s.origin.free(h);
    return;
  }
  rma_msg_handle_t& h = s.target.at(a.index);
  const int o = int(h.hdr.origin_rank);
  s.done[o].fetch_add(1);
  give_back_reply(h.reply, h.hdr.flags & data_flag::heap_reply);
  h.hdr.flags &= std::uint8_t(~data_flag::heap_reply);
  h.state = HandleState::finished;
  s.target.free(h);
  maybe_kick(s, hold, o);
}

void* RMA_cmd(int* handle, void* header, std::uint32_t* header_length, vorn::vorn_msg_info_t* info,
              vorn::vorn_completion_handler_t* completion, void** argument);

namespace {

// Runs during static initialisation and fills the start record with these handlers; the bool
// exists only to carry the initialiser.
const bool start_filled = [] {
  one_sided_start = {.recv = RMA_recv, .cmd = RMA_cmd, .clear_contexts = clear_contexts};
  return true;
}();

}  // namespace

}  // namespace mpi::win
