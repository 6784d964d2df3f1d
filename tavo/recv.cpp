// The receive engine: a receive takes the oldest matching early arrival of its context, or is
// posted where the arrival handlers find it. The light-weight receive is the same engine with a
// plain acknowledgement and a thinner status.
#include <cstring>

#include "tavo/engine.h"
#include "tavo/errors.h"
#include "tavo/statistics.h"
#include "tavo/tavo.h"

namespace [[gnu::visibility("hidden")]] tavo {

namespace {

struct RecvArgs {
  void* buf;
  std::int64_t count;
  tavo_type_t type;
  int source;
  int tag;
  int context;
  std::uint64_t* handle_out;
  tavo_status_t* status;
  tavo_callback_t callback;
  std::uint64_t cb_word[2];
  bool light;  // the light-weight receive
  bool blocking() const { return handle_out == nullptr; }
  std::int64_t want_bytes() const { return bytes_of(type, count); }
};

void fill_status(tavo_status_t* st, const recv_handle_t* r) {
  if (st == nullptr) return;
  st->source = r->source;
  st->tag = r->tag;
  st->bytes = r->length;
  st->cb_word[0] = r->cb_word[0];
  st->cb_word[1] = r->cb_word[1];
  st->extra = r->extra;
  st->state = r->st() == State::cancelled ? StatusState::cancelled : StatusState::complete;
}

// Sets up `r` as the receive described by `a`.
void describe(recv_handle_t* r, const RecvArgs& a) {
  r->eye = eye_catcher;
  r->kind = HandleKind::recv;
  r->count = a.count;
  r->layout = a.type;
  r->context = static_cast<std::uint16_t>(a.context);
  r->user_buffer = r->data = a.buf;
  r->cb_word[0] = a.cb_word[0];
  r->cb_word[1] = a.cb_word[1];
  r->return_code = 0;
  r->callback = a.blocking() ? nullptr : a.callback;
  r->callback_record = nullptr;
  r->want_source = a.source;
  r->want_tag = a.tag;
  r->want_bytes = a.want_bytes();
  r->matched = 1;
}

void link_partial(recv_handle_t* r, recv_handle_t* partial) {
  r->link = partial;
  if (partial) partial->link = r;
}

// The oldest arrival this receive may take, or the one whose data are landing (partial).
recv_handle_t* find_arrival(const RecvArgs& a, recv_handle_t** partial) {
  *partial = nullptr;
  recv_handle_t* found = nullptr;
  MPID_Qwalk(&mpid_unexpected_recvs[a.context], [&](mpid_queue_t* q) {
    recv_handle_t* e = as_recv(q);
    if (e->link || !arrival_due(e) || !tag_matches(a.tag, e->tag) ||
        !(a.source == any_source || a.source == e->source))
      return false;
    if (e->ooo_next) leave_out_of_order(e);
    if (is_rendezvous(e->sender_handle) || e->header_done)
      found = e;
    else
      *partial = e;
    return true;
  });
  return found;
}

int finish_blocking(Guard& g, recv_handle_t* r, const RecvArgs& a, bool pooled) {
  if (int code = wait_for_handle(g, r, [r] { return r->st() != State::pending; })) {
    // The record lives on the caller's stack: once the call returns, no later receive may find
    // it on the posted queue, nor link a new one behind it.
    if (!pooled) MPID_Qdelete(r);
    return code;
  }
  count(Counter::recvWaitsComplete);
  const int source = r->source;
  int code = r->return_code;
  if (a.light) {
    if (a.status) {
      a.status->source = r->source;
      a.status->tag = r->tag;
      a.status->bytes = r->length;
      if (pooled) a.status->state = StatusState::complete;
    }
  } else {
    fill_status(a.status, r);
  }
  if (pooled) free_recv_handle(r);
  if (source >= 0) {
    if (a.light) return_tokens_if_due(g, source);
    process_out_of_order_msgs(source, g);
  }
  return code;
}

// A landed eager arrival that a receive cannot take as it stands: truncated, yet not done (one
// in place, whose completion is still due, truncates as any other), or fitting the receive with
// a buffer larger than the receive.
bool contradicts_itself(const recv_handle_t* e) {
  if (e->ea_buffer == nullptr) return false;
  if (e->length > e->want_bytes) return e->st() != State::done && e->light_weight != 2;
  return e->ea_length > e->want_bytes;
}

// The arrival becomes the receive's record.
int take(Guard& g, recv_handle_t* e, const RecvArgs& a) {
  if (!a.light) count(Counter::earlyArrivalsMatched);
  const int source = e->source;
  describe(e, a);
  e->progress = 0;
  recv_handle_t* r = e;
  if (is_rendezvous(e->sender_handle)) {
    e->ea_buffer = nullptr;
    MPID_Qdelete(e);
    opState[source].early_arrivals_held -= 1;
    if (!e->header_done) {
      // Its header completion is still to run and will release the old record.
      r = new_recv_handle();
      std::memcpy(static_cast<void*>(r), static_cast<const void*>(e), sizeof *r);
      r->next = r->prev = nullptr;
      e->superseded = 1;
      e->matched = 0;
      e->link = nullptr;
    }
    r->length = 0;
    if (!a.blocking() && a.type != vorn::VORN_BYTE) reserve_layout(r, &r->layout_reserved);
    if (a.light) {
      Outgoing o = plan_ctl(source, make_ack(r, piggyback(source)));
      g.release();
      send_out(o);
      g.retake();
    } else {
      fm_rqst_ack(g, r);
    }
  } else {
    MPID_Qdelete(e);
    if (contradicts_itself(e)) giveup(rc(Err::internal));
    void* buffer = e->ea_buffer;
    e->ea_buffer = nullptr;
    if (buffer) {
      deliver(e, buffer, e->length, private_copy());
      fast_free(buffer, e->ea_length);
    }
    if (e->length > 0) opState[source].tokens_owed += 1;
    opState[source].early_arrivals_held -= 1;
    complete_recv(e);
    if (!a.light) return_tokens_if_due(g, source);
  }
  if (!a.blocking()) {
    *a.handle_out = as_word(r);
    if (a.status) a.status->source = source;
    process_out_of_order_msgs(source, g);
    return 0;
  }
  return finish_blocking(g, r, a, true);
}

int post(Guard& g, const RecvArgs& a, recv_handle_t* partial) {
  recv_handle_t local{};
  recv_handle_t* r = &local;
  const bool null_source = a.source == null_peer;
  if (!a.blocking()) {
    r = new_recv_handle();
    *a.handle_out = as_word(r);
  }
  describe(r, a);
  if (!a.blocking() && !null_source && a.count != 0 && a.type != vorn::VORN_BYTE)
    reserve_layout(r, &r->layout_reserved);
  r->matched = 0;
  r->length = -1;
  r->source = -1;
  r->tag = -1;
  r->set_started(0);
  link_partial(r, partial);
  if (null_source) {
    count(Counter::sendsComplete);
    r->source = null_peer;
    r->tag = any_tag;
    r->sequence = 0;
    r->length = 0;
    r->extra = 0;
    complete_recv(r);
  } else {
    r->set_state(State::pending);
    MPID_Qappend(&mpid_posted_recvs[a.context], r);
  }
  if (!a.blocking()) {
    if (a.status) a.status->source = -1;
    return 0;
  }
  return finish_blocking(g, r, a, false);
}

int receive(const RecvArgs& a) {
  Guard g{Take::entry};
  count(Counter::recvs);
  drain_specials();
  // Held messages that have become due belong to the receives posted before this one.
  if (a.source >= 0)
    process_out_of_order_msgs(a.source, g);
  else if (a.source == any_source)
    deliver_all_due_held(g);
  if (a.source == null_peer) return post(g, a, nullptr);
  recv_handle_t* partial = nullptr;
  if (recv_handle_t* e = find_arrival(a, &partial)) return take(g, e, a);
  return post(g, a, partial);
}

}  // namespace

int tavo_recv(void* buf, std::int64_t count, tavo_type_t type, int source, int tag, int context,
              std::uint64_t* handle_out, tavo_status_t* status, tavo_callback_t callback,
              std::uint64_t cb_arg1, std::uint64_t cb_arg2) {
  return receive({buf,
                  count,
                  type,
                  source,
                  tag,
                  context & HeaderWord::kind_mask,
                  handle_out,
                  status,
                  callback,
                  {cb_arg1, cb_arg2},
                  false});
}

int tavo_recv_lw(void* buf, std::int64_t count, tavo_type_t type, int source, int tag, int context,
                 std::uint64_t*, tavo_status_t* status, tavo_callback_t, std::uint64_t cb_arg1,
                 std::uint64_t cb_arg2) {
  return receive({buf,
                  count,
                  type,
                  source,
                  tag,
                  context & HeaderWord::kind_mask,
                  nullptr,
                  status,
                  nullptr,
                  {cb_arg1, cb_arg2},
                  true});
}

}  // namespace gnu::visibility("hidden")]]tavo
