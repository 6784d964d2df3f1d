// The cancel protocol. A posted receive is withdrawn at once. A send can only be withdrawn by its
// receiver, while the message waits there unmatched: the sender asks (a kind-3 control message),
// the receiver answers done after discarding the arrival or failed when it cannot. Until the
// answer the send carries cancel-pending, and nothing reports it finished or returns it to its
// pool; the answer clears the flag, and done makes the send cancelled.
#include "tavo/engine.h"
#include "tavo/errors.h"
#include "tavo/tavo.h"

namespace [[gnu::visibility("hidden")]] tavo {

namespace {

constexpr std::int32_t cancelled_source = -32766;

void withdraw_receive(recv_handle_t* rh) {
  // A receive tied to an arrival whose data are landing is as good as matched.
  if (rh->link || !MPID_Qfind(&mpid_posted_recvs[rh->context], rh)) return;
  MPID_Qdelete(rh);
  rh->source = cancelled_source;
  rh->tag = any_tag;
  rh->sequence = 0;
  rh->length = 0;
  rh->extra = 0;
  rh->progress = 0;
  rh->callback = nullptr;
  if (rh->layout_reserved) release_reservation(rh, 0);
  flag_waiter(rh->waiter);
  rh->set_state(State::cancelled);
  if (rh->has(hflag::release_on_done)) free_recv_handle(rh);
}

void answer(Guard& g, int dest, const cancel_image_t& req, CancelAnswer a, std::uint32_t tokens) {
  ctl_header_t c{};
  c.word = HeaderWord::with_tokens(static_cast<std::uint16_t>(Kind::cancel), tokens);
  c.source = static_cast<std::uint16_t>(own_task());
  c.send_handle = req.handle;
  c.sequence = req.sequence;
  c.answer = a;
  Outgoing o = plan_ctl(dest, c);
  g.release();
  send_out(o);
  g.retake();
}

recv_handle_t* findByMsgid(int source, std::uint32_t sequence, int context) {
  mpid_queue_t* m =
      MPID_Qwalk(&mpid_unexpected_recvs[context & HeaderWord::kind_mask], [&](mpid_queue_t* q) {
        const recv_handle_t* a = as_recv(q);
        return a->source == source && a->sequence == sequence;
      });
  return m ? as_recv(m) : nullptr;
}

void cancelAckSend(Guard& g, int dest, const cancel_image_t& req, std::uint32_t tokens) {
  answer(g, dest, req, CancelAnswer::done, tokens);
}

void cancelFailAckSend(Guard& g, int dest, const cancel_image_t& req) {
  answer(g, dest, req, CancelAnswer::failed, 0);
}

// The receiver's side of a request.
void serve_request(Guard& g, const cancel_image_t& req) {
  recv_handle_t* e = findByMsgid(req.source, req.sequence, req.context);
  // An arrival held out of order, tied to a receive or still landing is not to be discarded.
  if (e == nullptr || e->ooo_next || e->link || !e->header_done || e->superseded) {
    cancelFailAckSend(g, req.source, req);
    return;
  }
  const bool spent_token = !is_rendezvous(e->sender_handle) && e->length > 0;
  if (e->ea_buffer) fast_free(e->ea_buffer, e->ea_length);
  MPID_Qdelete(e);
  opState[req.source].early_arrivals_held -= 1;
  free_recv_handle(e);
  cancelAckSend(g, req.source, req, spent_token ? 1 : 0);
}

// A send whose answer has come: what its completion held back now happens.
void settle_send(send_handle_t* sh) {
  flag_waiter(sh->waiter);
  if (sh->st() != State::pending && sh->has(hflag::release_on_done)) MPID_special_compl_send(sh);
}

void release_user(send_handle_t* user) {
  if (user && user->has(hflag::release_on_done)) {
    let_go_of_shadow(user);
    drop_callback(user);
    free_send_handle(user);
  }
}

void cancelSuccess(send_handle_t* sh) {
  send_handle_t* user = sh->mode == Mode::buffered ? sh->linked : nullptr;
  if (user) {
    user->clear_flag(hflag::cancel_pending);
    flag_waiter(user->waiter);
    user->set_state(State::cancelled);
  }
  sh->clear_flag(hflag::cancel_pending);
  drop_callback(sh);
  sh->callback = nullptr;
  if (sh->layout_reserved) release_reservation(sh, 1);
  sh->set_state(State::cancelled);
  if (sh->mode == Mode::buffered)
    MPID_special_compl_send(sh);
  else
    settle_send(sh);
  release_user(user);
}

void cancelFail(send_handle_t* sh, std::uint32_t sequence) {
  if (sequence != sh->sequence) return;
  send_handle_t* user = sh->mode == Mode::buffered ? sh->linked : nullptr;
  if (user) {
    user->clear_flag(hflag::cancel_pending);
    flag_waiter(user->waiter);
  }
  sh->clear_flag(hflag::cancel_pending);
  settle_send(sh);
  release_user(user);
}

}  // namespace

int tavo_cancel(std::uint64_t* slot, std::int64_t count, tavo_type_t type, int peer, int tag,
                int context, std::uint32_t sequence) {
  Guard g{Take::plain};
  handle_common_t* h = as_handle(*slot);
  if (h == nullptr) {
    if (peer == null_peer) return 0;
    // A send that completed inside its call: a handle of that identity carries the request and
    // gives the caller something to wait on for the answer.
    send_handle_t* sh = new_send_handle();
    sh->layout = type;
    sh->count = count;
    sh->peer = peer;
    sh->sequence = sequence;
    sh->header.msg.word = static_cast<std::uint16_t>(context & HeaderWord::kind_mask);
    sh->header.msg.tag = tag;
    sh->header.msg.sequence = sequence;
    sh->set_state(State::done);
    *slot = as_word(sh);
    h = sh;
  }
  if (h->is_recv()) {
    withdraw_receive(as_recv(h));
    return 0;
  }
  send_handle_t* sh = as_send(h);
  send_handle_t* user = nullptr;
  if (sh->mode == Mode::buffered) {
    user = sh;
    sh = user->linked;
    if (sh == nullptr) return 0;
  }
  if (sh->mode == Mode::ready || sh->peer == null_peer || sh->has(hflag::cancel_pending)) return 0;
  sh->set_flag(hflag::cancel_pending);
  if (user) user->set_flag(hflag::cancel_pending);
  ctl_header_t c{};
  c.word = static_cast<std::uint16_t>(Kind::cancel);
  c.source = static_cast<std::uint16_t>(own_task());
  c.send_handle = as_word(sh);
  c.sequence = sh->sequence;
  c.answer = CancelAnswer::request;
  c.context = static_cast<std::uint16_t>(HeaderWord::kind(sh->header.msg.word));
  Outgoing o = plan_ctl(sh->peer, c);
  g.release();
  send_out(o);
  return 0;
}

void vorn_complete_cancel(int*, void* argument, vorn::vorn_completion_info_t*) {
  Guard g{Take::handler};
  auto* image = static_cast<cancel_image_t*>(argument);
  const cancel_image_t copy = *image;
  image->handle = 0;
  switch (static_cast<CancelAnswer>(copy.answer)) {
    case CancelAnswer::request: serve_request(g, copy); return;
    case CancelAnswer::done: cancelSuccess(as_send(as_handle(copy.handle))); return;
    case CancelAnswer::failed: cancelFail(as_send(as_handle(copy.handle)), copy.sequence); return;
  }
  callErrorFunction(0, rc(Err::internal));
}

}  // namespace gnu::visibility("hidden")]]tavo
