// Putting headers and data on the wire, and the send-side completions.
#include <cstring>

#include "tavo/engine.h"
#include "tavo/errors.h"
#include "tavo/statistics.h"

namespace [[gnu::visibility("hidden")]] tavo {

namespace {

// Leaves the header pointer unset. send_out fills it in for messages built as an Outgoing, and
// completion stays unset unless the caller attaches one.
vorn::vorn_xfer_t header_only(int dest, Handler handler, std::uint32_t length) {
  vorn::vorn_xfer_t x{};
  x.type = vorn::XferType::am;
  x.target = static_cast<std::uint32_t>(dest);
  x.handler = static_cast<std::uint64_t>(handler);
  x.header_length = length;
  return x;
}

// mark_sent neither queues a callback nor gives back a layout reservation, so a send needing
// either must end in complete_send. Buffered sends count too, because the callback to queue then
// sits on the linked handle, not on sh.
bool needs_completion(const send_handle_t* sh) {
  return HeaderWord::kind(sh->header.msg.word) == static_cast<std::uint16_t>(Kind::rndv_data) ||
         sh->callback != nullptr || sh->mode == Mode::buffered || sh->layout_reserved;
}

// A send without completion handler is done once the transport has its copy.
void mark_sent(send_handle_t* sh) {
  flag_waiter(sh->waiter);
  sh->set_state(State::done);
}

}  // namespace

void xfer_or_die(vorn::vorn_xfer_t& x) {
  if (int code = vorn::VORN_Xfer(tavo_vorn_hndl, &x)) giveup(code);
}

int send_out(Outgoing& o) {
  // The header pointer is set here and not in plan_ctl, which returns its Outgoing by value: a
  // pointer taken there could still refer to the object it was built in, not to this one.
  o.x.header = o.header;
  xfer_or_die(o.x);
  return 0;
}

Outgoing plan_ctl(int dest, const ctl_header_t& h) {
  Outgoing o{};
  o.x = header_only(dest, Handler::recv_ack, sizeof h);
  std::memcpy(o.header, &h, sizeof h);
  return o;
}

std::uint32_t piggyback(int task) { return take_piggyback(task); }

// The contiguous bit goes out only when the sender's side and the local layout, taken for
// rh->count elements, are both contiguous; one scattered end is enough to leave it clear.
ctl_header_t make_ack(const recv_handle_t* rh, std::uint32_t tokens) {
  ctl_header_t c{};
  std::uint16_t word = static_cast<std::uint16_t>(Kind::ack);
  if (rh->sender_contiguous && layout_contiguous(rh->layout, rh->count))
    word |= HeaderWord::contiguous_bit;
  c.word = HeaderWord::with_tokens(word, tokens);
  c.source = static_cast<std::uint16_t>(own_task());
  c.recv_handle = as_word(rh);
  c.send_handle = rh->sender_handle;
  return c;
}

void vorn_send_ack(recv_handle_t* rh, std::uint32_t tokens) {
  Outgoing o = plan_ctl(rh->source, make_ack(rh, tokens));
  send_out(o);
}

// The count travels in the 32-bit tokens field, not in the header word as with an ack. n must not
// be negative: the cast would turn -1 into 4294967295.
void vorn_send_toks(int dest, int n) {
  ctl_header_t c{};
  c.word = static_cast<std::uint16_t>(Kind::token_return);
  c.source = static_cast<std::uint16_t>(own_task());
  c.tokens = static_cast<std::uint32_t>(n);
  Outgoing o = plan_ctl(dest, c);
  send_out(o);
}

// Called with the lock held and returns with it held, but drops it around the transport call.
// Anything the caller learned about shared state before the call must be checked again afterwards.
int vorn_send_msg(Guard& g, int dest, send_handle_t* sh, std::uint32_t* sequence) {
  count(Counter::shoves);
  msg_header_t& h = sh->header.msg;
  if (layout_contiguous(sh->layout, sh->count)) h.word |= HeaderWord::contiguous_bit;
  h.word = HeaderWord::with_tokens(h.word, piggyback(dest));
  const std::uint16_t kind = HeaderWord::kind(h.word);
  if (is_data_context(kind)) {
    // The number is taken under the lock, so two threads sending to the same task cannot draw the
    // same one. With last_sequence_sent at 7, this message carries 8 and the counter stays at 8.
    // Kinds outside the data contexts use up no number.
    h.sequence = sh->sequence = ++opState[dest].last_sequence_sent;
    if (sequence) *sequence = sh->sequence;
  }
  // A rendezvous send in the requested phase puts only its larger header on the wire. It gets no
  // completion and is not marked done, since its data has yet to go.
  const bool request =
      sh->phase == static_cast<std::uint32_t>(Phase::requested) && is_rendezvous(h.protocol);
  const auto bytes = static_cast<std::int64_t>(sh->header.length);
  Outgoing o{};
  if (request || bytes == 0) {
    const std::uint32_t length = request ? sizeof(rndv_header_t) : sizeof(msg_header_t);
    o.x = header_only(dest, Handler::recv, length);
    // Copied before the lock is dropped: once mark_sent has run and the lock is free, a waiter may
    // finish the handle, so the transfer must not read from sh any more.
    std::memcpy(o.header, &sh->header, length);
    if (!request) {
      if (needs_completion(sh)) {
        o.x.completion = vorn_complete_send;
        o.x.argument = sh;
      } else {
        mark_sent(sh);
      }
    }
    g.release();
    send_out(o);
    g.retake();
    return 0;
  }
  // Small plain sends skip the completion handler and are marked done below, after the transport
  // call has returned. Size is only one condition: a short send with a callback, in buffered mode
  // or with a reserved layout still goes through vorn_complete_send.
  const bool handled_here = bytes <= CopySendBufSize && sh->callback == nullptr &&
                            is_data_context(kind) && sh->mode != Mode::buffered &&
                            !sh->layout_reserved;
  o.x.type = vorn::XferType::am_layout;
  o.x.target = static_cast<std::uint32_t>(dest);
  o.x.handler = static_cast<std::uint64_t>(Handler::recv_vec);
  o.x.header_length = sizeof(msg_header_t);
  std::memcpy(o.header, &h, sizeof h);
  o.x.data = sh->data;
  o.x.data_length = static_cast<std::uint64_t>(bytes);
  o.x.layout = sh->layout;
  if (sh->receiver_contiguous || (h.ready && HeaderWord::contiguous(h.word)))
    o.x.flags = vorn::xfer_flag::contiguous_ends;
  if (!handled_here) {
    o.x.completion = vorn_complete_send;
    o.x.argument = sh;
  }
  g.release();
  send_out(o);
  g.retake();
  if (handled_here) mark_sent(sh);
  return 0;
}

// send_side tells the transport which end held the reservation; complete_send passes 1. The
// handle's flag is cleared first, so a later completion does not release the same reservation
// twice.
void release_reservation(handle_common_t* h, std::uint32_t send_side) {
  vorn::vorn_util_cmd_t cmd{};
  cmd.command = vorn::UtilCmd::release_layout;
  cmd.release_layout = {h->layout, send_side};
  if (h->is_recv())
    as_recv(h)->layout_reserved = 0;
  else
    as_send(h)->layout_reserved = 0;
  if (int code = vorn::VORN_Util(tavo_vorn_hndl, &cmd)) giveup(code);
}

void reserve_layout(handle_common_t* h, std::uint32_t* reserved) {
  vorn::vorn_util_cmd_t cmd{};
  cmd.command = vorn::UtilCmd::reserve_layout;
  cmd.reserve_layout = {h->layout};
  if (int code = vorn::VORN_Util(tavo_vorn_hndl, &cmd)) giveup(code);
  *reserved = 1;
}

void complete_send(send_handle_t* sh) {
  sh->phase = static_cast<std::uint32_t>(Phase::complete);
  flag_waiter(sh->waiter);
  sh->set_started(0);
  sh->set_state(State::done);
  if (sh->layout_reserved) release_reservation(sh, 1);
  // A handle given up by its owner goes back to the pool, and its callback with it; one whose
  // cancel is still unanswered stays out of the pool until the answer.
  const bool release = sh->has(hflag::release_on_done) && !sh->has(hflag::cancel_pending);
  if (sh->mode == Mode::buffered) {
    if (sh->linked && sh->linked->callback) queue_callback(sh->linked, 0);
  } else if (sh->callback && !release) {
    queue_callback(sh, 0);
  }
  // Must stay the last step, as sh may be back in the pool after it.
  if (release) MPID_special_compl_send(sh);
}

void vorn_complete_send(int*, void* argument, vorn::vorn_completion_info_t* info) {
  auto* sh = static_cast<send_handle_t*>(argument);
  if (info && info->error) giveup(info->error);
  const std::uint16_t kind = HeaderWord::kind(sh->header.msg.word);
  // Requests are sent without a completion, so one arriving for a handle still in the requested
  // phase of a rendezvous means its state is corrupt. The same holds for a kind that carries no
  // user data.
  if ((sh->phase == static_cast<std::uint32_t>(Phase::requested) &&
       is_rendezvous(sh->header.msg.protocol)) ||
      (kind != static_cast<std::uint16_t>(Kind::rndv_data) && !is_data_context(kind))) {
    giveup(rc(Err::internal));
    return;
  }
  Guard g{Take::handler};
  complete_send(sh);
}

void vorn_complete_sync(int*, void* argument, vorn::vorn_completion_info_t*) {
  auto* sh = static_cast<send_handle_t*>(argument);
  Guard g{Take::handler};
  // Has to change before vorn_send_msg runs: a rendezvous handle still marked requested would have
  // its request header sent again instead of its data.
  sh->phase = static_cast<std::uint32_t>(Phase::pushing);
  if (!sh->light_weight) {
    vorn_send_msg(g, sh->peer, sh);
    return;
  }
  // The tokens go into a local copy, leaving the handle's own header word as it was.
  msg_header_t h = sh->header.msg;
  h.word = HeaderWord::with_tokens(h.word, piggyback(sh->peer));
  vorn::vorn_xfer_t x{};
  x.type = vorn::XferType::lightweight;
  x.target = static_cast<std::uint32_t>(sh->peer);
  x.handler = static_cast<std::uint64_t>(Handler::recv_lw);
  x.header_length = sizeof h;
  x.header = &h;
  x.data = sh->data;
  x.data_length = sh->header.length;
  g.release();
  xfer_or_die(x);
  g.retake();
  // The transport has copied the data: the light-weight send is done.
  mark_sent(sh);
}

}  // namespace gnu::visibility("hidden")]]tavo
