// Arrival handling: the header handlers and completions that the transport runs for every
// message, the holding of messages that came out of order, and the one delivery and completion of
// a receive that every path shares.
//
// An arrival between its two handlers is the delicate state: its header has been seen (it is on a
// queue, matched or not) but its data are still landing. Such an arrival is never handed over or
// freed by anybody but its own completion: a receive that wants it links itself to it, and the
// completion finishes both.
#include <cstdio>
#include <cstring>

#include "tavo/engine.h"
#include "tavo/errors.h"
#include "tavo/statistics.h"

namespace [[gnu::visibility("hidden")]] tavo {

// Counts the sources whose out_of_order_count is above zero: insertRhd raises it for a source's
// first held record and leave_out_of_order lowers it for the last. deliver_all_due_held relies on
// it to skip its scan, so both changes must stay paired.
std::int32_t sources_holding = 0;

namespace {

// The kind also serves as a context value: arrive_rndv_data stores it in the receive, and
// complete_inline and complete_self test it to decide whether fm_msg_arrived is due.
constexpr std::uint16_t rndv_data_context = static_cast<std::uint16_t>(Kind::rndv_data);

// What a header handler learnt of one message.
struct Incoming {
  Handler via;
  int source;
  const msg_header_t* h;
  // Stays 0 when the header is shorter than rndv_header_t.
  std::uint64_t rndv_length;  // a request's announced length
  std::int64_t length;        // data bytes that travel with it
  const void* in_place;       // the data, when the transport has them already
};

// Each header's word can carry returned tokens besides its kind, so the handlers credit them
// before they look at what the message is.
void take_tokens(int source, std::uint16_t word) {
  opState[source].send_tokens += static_cast<std::int32_t>(HeaderWord::tokens(word));
}

void store_message(recv_handle_t* r, const Incoming& m) {
  r->source = m.source;
  r->tag = m.h->tag;
  r->sequence = m.h->sequence;
  r->extra = m.h->extra;
  r->length = m.length;
  r->sender_contiguous = HeaderWord::contiguous(m.h->word);
  r->ready = m.h->ready;
  r->header_byte = static_cast<std::uint8_t>(m.h->word & 0xff);
  // Written for a request only; for other messages the field keeps what it held.
  if (is_rendezvous(m.h->protocol)) r->rndv_length = static_cast<std::int64_t>(m.rndv_length);
}

// A handler may complete a receive itself when nothing is due that its completion would do.
bool inline_ok(int source, const recv_handle_t* r) {
  // Each test stands for work that vorn_complete_recv or complete_recv would do: returning tokens,
  // queueing a callback, releasing the layout, delivering held messages. A caller that adds to
  // tokens_owed must do so first, so that this message is counted.
  return !tokens_due(source) && r->callback == nullptr && !r->layout_reserved &&
         ipState[source].out_of_order_count == 0;
}

void hand_back(recv_handle_t* r, vorn::vorn_msg_info_t* info,
               vorn::vorn_completion_handler_t* completion, void** argument) {
  *completion = vorn_complete_recv;
  *argument = r;
  info->return_flags = vorn::return_flag::completion;
}

// The arrival `r` is fully in: a matched receive completes, an early arrival is ready to take.
void complete_inline(Guard& g, recv_handle_t* r) {
  r->header_done = 1;
  r->progress = r->length;
  if (r->matched) {
    // Must come before complete_recv, which may pass the handle to MPID_special_compl_recv; r is
    // not touched after that.
    if (r->context == rndv_data_context) fm_msg_arrived(g, r);
    complete_recv(r);
    return;
  }
  // Marks the record as data rather than a request, so that hand_over completes the receive
  // instead of asking for an acknowledgement. Early requests never get here, because arrive_early
  // hands them back first.
  r->sender_handle = eager;
  r->set_state(State::done);
}

// The data are in, or there are none: the handler completes the arrival itself when `now`, else
// its completion does.
void* finish(Guard& g, recv_handle_t* r, bool now, vorn::vorn_msg_info_t* info,
             vorn::vorn_completion_handler_t* completion, void** argument) {
  if (now)
    complete_inline(g, r);
  else
    hand_back(r, info, completion, argument);
  // A null address tells the transport that there is nothing for it to place.
  return nullptr;
}

// The transport places the `length` bytes at `to` by `layout`; the completion finishes.
void* place_then_finish(recv_handle_t* r, void* to, vorn::vorn_layout_t layout, std::int64_t length,
                        vorn::vorn_msg_info_t* info, vorn::vorn_completion_handler_t* completion,
                        void** argument) {
  info->place_layout = layout;
  info->place_bytes = static_cast<std::uint64_t>(length);
  hand_back(r, info, completion, argument);
  return to;
}

// Data the transport has already can go straight into the receive's buffer.
bool copies_straight(const Incoming& m, const recv_handle_t* r) {
  // A light-weight message is copied here even for a scattered layout, since deliver can unpack
  // it. The other handlers leave scattered layouts to the transport's own placement.
  return m.in_place && (m.via == Handler::recv_lw || layout_contiguous(r->layout, r->count));
}

void fatal(Err e) { giveup(rc(e)); }

void* arrive_rndv_data(Guard& g, const Incoming& m, vorn::vorn_msg_info_t* info,
                       vorn::vorn_completion_handler_t* completion, void** argument) {
  // No queue is searched: the protocol word of rendezvous data holds the receive's own handle,
  // which vorn_recv_ack put there on the sending side from the acknowledgement.
  recv_handle_t* r = as_recv(as_handle(m.h->protocol));
  store_message(r, m);
  r->context = rndv_data_context;
  r->matched = 1;
  r->link = nullptr;
  // Leaves out the token test of inline_ok, because this path adds nothing to tokens_owed.
  const bool may_inline = r->callback == nullptr && ipState[m.source].out_of_order_count == 0;
  // With want_bytes 100 and length 120 not one byte is copied, yet the receive still completes and
  // its length stays 120.
  if (m.length == 0 || m.length > r->want_bytes) {
    // Nothing to place: empty, or longer than the receive and so dropped whole.
    info->consumed = 1;
    return finish(g, r, may_inline && !r->layout_reserved, info, completion, argument);
  }
  if (copies_straight(m, r)) {
    deliver(r, m.in_place, m.length, in_place_copy(m.source));
    info->consumed = 1;
    return finish(g, r, may_inline && !r->layout_reserved, info, completion, argument);
  }
  return place_then_finish(r, r->data, r->layout, m.length, info, completion, argument);
}

void* arrive_matched(Guard& g, recv_handle_t* r, const Incoming& m, vorn::vorn_msg_info_t* info,
                     vorn::vorn_completion_handler_t* completion, void** argument) {
  // Wakes the waiter at the match already; complete_recv flags it again when the receive is done.
  flag_waiter(r->waiter);
  r->matched = 1;
  if (is_rendezvous(m.h->protocol)) {
    // Keeps the sender's handle for the acknowledgement, which vorn_complete_ack sends after this
    // handler has returned.
    r->sender_handle = m.h->protocol;
    *completion = vorn_complete_ack;
    *argument = r;
    info->return_flags = vorn::return_flag::completion;
    return nullptr;
  }
  r->sender_handle = eager;
  if (m.length == 0) return finish(g, r, inline_ok(m.source, r), info, completion, argument);
  // Data that go straight to a receive owe their token at once, whereas an early arrival owes it
  // only when hand_over empties its buffer. This precedes inline_ok so that a token falling due
  // now forces the completion path.
  if (m.h->protocol != protocol_reserved_1) opState[m.source].tokens_owed += 1;
  const bool fits = m.length <= r->want_bytes;
  if (!fits || copies_straight(m, r)) {
    if (fits) deliver(r, m.in_place, m.length, in_place_copy(m.source));
    // Also reached when the message is too long: its data are then dropped, but the receive
    // completes all the same.
    info->consumed = 1;
    return finish(g, r, inline_ok(m.source, r), info, completion, argument);
  }
  return place_then_finish(r, r->data, r->layout, m.length, info, completion, argument);
}

void* arrive_early(Guard& g, recv_handle_t* r, const Incoming& m, vorn::vorn_msg_info_t* info,
                   vorn::vorn_completion_handler_t* completion, void** argument) {
  r->matched = 0;
  // Only an arrival that is already due can be judged here. For one that is not, complete_self or
  // deliver_due_held repeats the check later.
  if (m.h->ready && arrival_due(r)) callErrorFunction(r->header_byte, rc(Err::no_ready_receive));
  // Balanced by the decrement in hand_over.
  opState[m.source].early_arrivals_held += 1;
  if (is_rendezvous(m.h->protocol)) {
    r->sender_handle = m.h->protocol;
    // The completion runs settle, which looks once more for a posted receive. Until one is found
    // the request stays queued, holding no buffer and owing no token.
    hand_back(r, info, completion, argument);
    return nullptr;
  }
  if (m.length == 0) return finish(g, r, inline_ok(m.source, r), info, completion, argument);
  // The buffer belongs to the record until hand_over copies it out and frees it with ea_length, so
  // the two fields must stay in step.
  r->ea_buffer = fast_alloc(m.length);
  r->ea_length = m.length;
  r->data = r->ea_buffer;
  r->count = m.length;
  if (m.in_place) {
    in_place_copy(m.source)(r->ea_buffer, m.in_place, static_cast<std::size_t>(m.length));
    info->consumed = 1;
    if (inline_ok(m.source, r)) {
      complete_inline(g, r);
    } else {
      // The value 2 marks a light-weight arrival whose completion is still to run; complete_self
      // turns it back into 1.
      if (m.via == Handler::recv_lw) r->light_weight = 2;
      hand_back(r, info, completion, argument);
    }
    return nullptr;
  }
  return place_then_finish(r, r->ea_buffer, vorn::VORN_BYTE, m.length, info, completion, argument);
}

// Protocol words 1 and 2 are never sent; what a receiver does with them depends on the handler.
// Returns true when the message is to be handled no further.
bool reserved_protocol(const Incoming& m, bool matched) {
  const std::uint64_t p = m.h->protocol;
  if (p != protocol_reserved_1 && p != protocol_reserved_2) return false;
  if (m.via == Handler::recv_lw && m.length == 0) {
    fatal(Err::corrupted);
    std::printf(" ERROR unrecognized header in short cut HH\n");
    std::fflush(stdout);
    return true;
  }
  // A matched message goes on to arrive_matched, where word 1 alone is excused from owing a token.
  if (matched) return false;
  if (m.length > 0 && (m.via == Handler::recv_lw || p == protocol_reserved_2)) {
    if (p == protocol_reserved_2) opState[m.source].tokens_owed += 1;
    fatal(Err::bad_argument);
    return true;
  }
  // Light-weight messages have all returned by now. Word 1 with data reports the error and is then
  // still kept as an early arrival.
  if (p == protocol_reserved_1) {
    callErrorFunction(m.h->word & 0xff, rc(Err::no_ready_receive));
    return m.length == 0;
  }
  return m.length == 0;
}

void* arrive_data(Guard& g, const Incoming& m, vorn::vorn_msg_info_t* info,
                  vorn::vorn_completion_handler_t* completion, void** argument) {
  // A request only announces its data, so one that brings bytes along is malformed.
  if (is_rendezvous(m.h->protocol) && m.length > 0) {
    fatal(Err::corrupted);
    return nullptr;
  }
  recv_handle_t* r = nullptr;
  // Yields a record either way: the posted receive, already off its queue, or a new one on the
  // unexpected queue.
  const bool matched = MPID_msg_arrived(m.source, m.h->tag, m.h->sequence,
                                        HeaderWord::kind(m.h->word), m.length, m.h->extra, &r);
  store_message(r, m);
  // Has to follow MPID_msg_arrived, which clears the flag on a matched receive. vorn_complete_ack
  // later reads it to choose how to acknowledge.
  if (m.via == Handler::recv_lw) r->light_weight = 1;
  if (reserved_protocol(m, matched)) return nullptr;
  if (matched) return arrive_matched(g, r, m, info, completion, argument);
  return arrive_early(g, r, m, info, completion, argument);
}

void* arrive(Handler via, void* header, std::uint32_t header_length, vorn::vorn_msg_info_t* info,
             vorn::vorn_completion_handler_t* completion, void** argument) {
  // Held for the whole handler, so matching, queueing and the counters change as one step.
  Guard g{Take::handler};
  count(Counter::pulls);
  const auto* h = static_cast<const msg_header_t*>(header);
  Incoming m{via, info->source, h, 0, static_cast<std::int64_t>(info->data_length), info->data};
  if (header_length >= sizeof(rndv_header_t))
    m.rndv_length = static_cast<const rndv_header_t*>(header)->length;
  take_tokens(m.source, h->word);
  const std::uint16_t kind = HeaderWord::kind(h->word);
  // The light-weight path never asks the transport to place data, so the bytes must be there
  // already.
  if (via == Handler::recv_lw && m.length > 0 && m.in_place == nullptr) {
    fatal(Err::corrupted);
    return nullptr;
  }
  if (kind == rndv_data_context) return arrive_rndv_data(g, m, info, completion, argument);
  if (is_data_context(kind)) return arrive_data(g, m, info, completion, argument);
  fatal(Err::corrupted);
  return nullptr;
}

// The record sits on its source's out-of-order list.
bool held(const recv_handle_t* a) { return a->ooo_next != nullptr; }

void complete_self(Guard& g, recv_handle_t* rh) {
  if (rh->light_weight == 2) rh->light_weight = 1;
  if (!rh->matched) {
    if (rh->ready && arrival_due(rh)) callErrorFunction(rh->header_byte, rc(Err::no_ready_receive));
    // It is not set to done, since its data have yet to be asked for.
    if (is_rendezvous(rh->sender_handle)) return;  // a request waits for its receive
    rh->set_state(State::done);
    return;
  }
  if (rh->context == rndv_data_context) fm_msg_arrived(g, rh);
  complete_recv(rh);
}

// Where a landed arrival belongs now: to the receive tied to it, to the oldest posted receive
// that wants it, or to nobody yet.
void settle(Guard& g, recv_handle_t* rh) {
  recv_handle_t* r = nullptr;
  // deliver_due_held tied this pair while the data were landing. It left the receive on the posted
  // queue, so it is taken off here.
  if (rh->matched && rh->in_order && rh->link) {
    r = rh->link;
    MPID_Qdelete(r);
  } else if (!rh->matched && arrival_due(rh)) {
    if (rh->link) {
      r = rh->link;
      MPID_Qdelete(r);
    } else {
      // Passing 1 also takes the receive off the posted queue; deliver_due_held passes 0 and
      // removes it itself.
      MPID_search_recv_posting_queue(rh->source, rh->tag, rh->context, 1, &r);
    }
  }
  if (r == nullptr) {
    complete_self(g, rh);
    return;
  }
  // Saved first because hand_over frees rh.
  const int source = rh->source;
  if (!hand_over(rh, r)) fm_rqst_ack(g, r);
  // Taking rh off the ring may have advanced last_in_order and made the next held message due.
  if (ipState[source].out_of_order_count > 0) deliver_due_held(g, source);
}

}  // namespace

namespace {

void* plain_copy(void* destination, const void* source, std::size_t bytes) {
  return std::memcpy(destination, source, bytes);
}

// Set before the connection, read by the handlers after it.
struct CopyHooks {
  copy_fn_t normal = plain_copy;
  copy_fn_t to_shared = plain_copy;
  copy_fn_t from_shared = plain_copy;
};
CopyHooks copy_hooks;

}  // namespace

void tavo_set_copy_hooks(copy_fn_t normal, copy_fn_t to_shared, copy_fn_t from_shared) {
  // A null argument selects plain_copy, so three nulls bring back the defaults.
  copy_hooks = {normal ? normal : plain_copy, to_shared ? to_shared : plain_copy,
                from_shared ? from_shared : plain_copy};
}

copy_fn_t in_place_copy(int source) {
  // The sign is tested first, so a negative source never indexes ipState here.
  return source >= 0 && ipState[source].on_node ? copy_hooks.from_shared : copy_hooks.normal;
}
copy_fn_t private_copy() { return copy_hooks.normal; }

// Returns false, with nothing copied, when the data exceed want_bytes. The copy function serves
// contiguous layouts only; others are unpacked by the transport library.
bool deliver(recv_handle_t* r, const void* from, std::int64_t length, copy_fn_t copy) {
  if (length > r->want_bytes) return false;
  if (length <= 0) return true;
  if (layout_contiguous(r->layout, r->count)) {
    // The data begin left_extent bytes from the buffer address: with left_extent 8 and length 16,
    // bytes 8 to 23 are written.
    copy(static_cast<char*>(r->data) + r->layout->left_extent, from,
         static_cast<std::size_t>(length));
    return true;
  }
  vorn::vorn_util_cmd_t cmd{};
  cmd.command = vorn::UtilCmd::unpack;
  cmd.unpack = {r->layout,
                from,
                static_cast<std::uint64_t>(length),
                r->data,
                static_cast<std::uint64_t>(length),
                0};
  if (int code = vorn::VORN_Util(tavo_vorn_hndl, &cmd)) giveup(code);
  return true;
}

void complete_recv(recv_handle_t* r) {
  flag_waiter(r->waiter);
  r->header_done = 1;
  r->progress = r->length;
  r->set_started(0);
  // Released before the state becomes done, so a receive seen as done no longer holds its layout.
  if (r->layout_reserved) release_reservation(r, 0);
  r->set_state(State::done);
  // Such a receive gets no callback, and r is not used after the call.
  if (r->has(hflag::release_on_done)) {
    MPID_special_compl_recv(r);
    return;
  }
  if (r->callback) queue_callback(r, 1);
}

// Makes the posted receive look as if it had matched the message itself. The context is not
// copied, and clearing link undoes any tie to the arrival.
void take_fields(recv_handle_t* r, const recv_handle_t* e) {
  r->source = e->source;
  r->tag = e->tag;
  r->sequence = e->sequence;
  r->extra = e->extra;
  r->length = e->length;
  r->rndv_length = e->rndv_length;
  r->sender_handle = e->sender_handle;
  r->sender_contiguous = e->sender_contiguous;
  r->ready = e->ready;
  r->header_byte = e->header_byte;
  r->matched = 1;
  r->link = nullptr;
}

// Moves an early arrival into receive r and frees the arrival. True means r is complete; false
// means it was a request, and the caller must still acknowledge r.
bool hand_over(recv_handle_t* e, recv_handle_t* r) {
  op_state_t& op = opState[e->source];
  op.early_arrivals_held -= 1;
  const bool request = is_rendezvous(e->sender_handle);
  if (!request && e->length > 0) op.tokens_owed += 1;
  // Needs the record's source and sequence, so it comes before the record is freed.
  if (held(e)) leave_out_of_order(e);
  MPID_Qdelete(e);
  take_fields(r, e);
  if (request) {
    free_recv_handle(e);
    return false;
  }
  // Null for an empty message. The buffer is freed even when deliver refuses data that are too
  // long.
  if (e->ea_buffer) {
    deliver(r, e->ea_buffer, e->length, private_copy());
    fast_free(e->ea_buffer, e->ea_length);
  }
  free_recv_handle(e);
  complete_recv(r);
  return true;
}

void return_tokens_if_due(Guard& g, int source) {
  if (!tokens_due(source)) return;
  const std::int32_t n = opState[source].tokens_owed;
  // Zeroed before the guard is released, so nobody entering during the send returns the same
  // tokens twice. With 12 owed, 12 are sent and later arrivals count up from 0.
  opState[source].tokens_owed = 0;
  g.release();
  vorn_send_toks(source, n);
  g.retake();
}

int MPID_msg_arrived(int source, int tag, std::uint32_t sequence, int context, std::int64_t length,
                     std::uint32_t extra, recv_handle_t** handle) {
  ip_state_t& ip = ipState[source];
  // With last_in_order 7, sequence 8 advances it to 8 and is matched at once; sequence 10 would
  // leave it at 7 and be held.
  if (source >= 0 && sequence == ip.last_in_order + 1) ip.last_in_order = sequence;
  const bool beyond = seq_beyond(sequence, ip.last_in_order);
  if (beyond) {
    count(Counter::unorderedMsgs);
    // A message beyond its turn is not offered to posted receives, since an earlier one still
    // under way may have the better claim.
    count(Counter::earlyArrivals);
  } else {
    recv_handle_t* r = nullptr;
    if (MPID_search_recv_posting_queue(source, tag, context, 1, &r)) {
      r->light_weight = 0;
      count(Counter::lateArrivals);
      *handle = r;
      return 1;
    }
    count(Counter::earlyArrivals);
  }
  recv_handle_t* a = new_recv_handle();
  a->source = source;
  a->tag = tag;
  a->sequence = sequence;
  a->context = static_cast<std::uint16_t>(context);
  a->length = length;
  a->extra = extra;
  // The unexpected queue of a context stays in sending order: a message goes before the held
  // ones of its context that were sent after it.
  recv_handle_t* younger = nullptr;
  // The ring runs from lowest to highest, so the first hit is the nearest later message. If 12 and
  // 14 of this context are held and 13 arrives, it goes before 14.
  if (ip.out_of_order_count > 0) {
    recv_handle_t* m = ip.out_of_order;
    for (int i = 0; i < ip.out_of_order_count; ++i, m = m->ooo_next) {
      if (m->context == context && seq_beyond(m->sequence, sequence)) {
        younger = m;
        break;
      }
    }
  }
  if (younger)
    MPID_Qinsert_before(younger, a);
  else
    MPID_Qappend(&mpid_unexpected_recvs[context], a);
  if (beyond) insertRhd(source, a);
  *handle = a;
  return 0;
}

// Puts b just before a: with a ring of 5 and 9, AppendR(9, 7) gives 5, 7, 9. The old a->ooo_prev
// is used twice, so it is overwritten last.
void AppendR(recv_handle_t* a, recv_handle_t* b) {
  b->ooo_next = a;
  b->ooo_prev = a->ooo_prev;
  a->ooo_prev->ooo_next = b;
  a->ooo_prev = b;
}

void DeleteR(recv_handle_t* h) {
  h->ooo_prev->ooo_next = h->ooo_next;
  h->ooo_next->ooo_prev = h->ooo_prev;
  h->ooo_next = h->ooo_prev = nullptr;
}

// Keeps a circular list in sequence order whose head, ip.out_of_order, is the lowest.
// deliver_due_held depends on this, as it looks only at the head.
void insertRhd(int source, recv_handle_t* h) {
  ip_state_t& ip = ipState[source];
  if (ip.out_of_order_count == 0) {
    h->ooo_next = h->ooo_prev = h;
    ip.out_of_order = h;
    ip.out_of_order_count = 1;
    ++sources_holding;
    return;
  }
  recv_handle_t* first = ip.out_of_order;
  recv_handle_t* m = first;
  for (int i = 0; i < ip.out_of_order_count; ++i, m = m->ooo_next) {
    // In a whole ring no next link is null, so this means the list is damaged.
    if (m->ooo_next == nullptr) {
      giveup(rc(Err::internal));
      return;
    }
    if (seq_beyond(m->sequence, h->sequence)) {
      AppendR(m, h);
      // A record placed before the head is the new lowest: 3 put into 5, 7 becomes the head.
      if (m == first) ip.out_of_order = h;
      ++ip.out_of_order_count;
      return;
    }
  }
  AppendR(first, h);  // the highest: just before the lowest in the ring
  ++ip.out_of_order_count;
}

void leave_out_of_order(recv_handle_t* a) {
  ip_state_t& ip = ipState[a->source];
  // Advances only when this is the very next message; one taken ahead of its turn leaves the mark
  // alone.
  if (a->sequence == ip.last_in_order + 1) ip.last_in_order = a->sequence;
  if (--ip.out_of_order_count == 0) {
    ip.out_of_order = nullptr;
    a->ooo_next = a->ooo_prev = nullptr;
    --sources_holding;
    return;
  }
  // The head moves on before DeleteR clears the links of a.
  if (ip.out_of_order == a) ip.out_of_order = a->ooo_next;
  DeleteR(a);
}

void deliver_due_held(Guard& g, int source) {
  constexpr int batch = 64;
  ip_state_t& ip = ipState[source];
  recv_handle_t* acks[batch];
  int n = 0;
  while (ip.out_of_order_count > 0) {
    recv_handle_t* m = ip.out_of_order;
    // The unsigned difference is read as signed, so it survives wrap-around: sequence 0 after
    // 0xffffffff gives 1.
    const auto ahead = static_cast<std::int32_t>(m->sequence - ip.last_in_order);
    // The head is the lowest, so a gap there holds back everything behind it: with last_in_order 6
    // and head 8, all wait for 7.
    if (ahead != 0 && ahead != 1) break;
    // An arrival already tied to a receive counts as taken and raises no ready error; its own
    // completion finds the link and finishes both.
    bool taken = m->link != nullptr;
    recv_handle_t* r = nullptr;
    if (!m->superseded && m->link == nullptr &&
        MPID_search_recv_posting_queue(source, m->tag, m->context, 0, &r)) {
      taken = true;
      if (!m->header_done) {
        // Its completion will deliver it to the receive.
        m->matched = 1;
        m->in_order = 1;
        m->link = r;
        r->link = m;
      } else {
        MPID_Qdelete(r);
        m->in_order = 1;
        if (!hand_over(m, r)) {
          // Acknowledgements are gathered and sent up to 64 at a time: 130 requests go as 64, 64
          // and a final 2 after the loop.
          acks[n++] = r;
          if (n == batch) {
            acknowledge_batch(g, source, acks, n);
            n = 0;
          }
        }
        continue;  // the hand-over took it off the list
      }
    }
    if (!taken && m->ready) callErrorFunction(m->header_byte, rc(Err::no_ready_receive));
    // Leaves the ring but stays on the unexpected queue. This advances last_in_order, so the
    // following message can be due in the next round.
    leave_out_of_order(m);
  }
  if (n) acknowledge_batch(g, source, acks, n);
  // Each hand-over of data may have added an owed token, so they are returned together at the end.
  return_tokens_if_due(g, source);
}

void deliver_all_due_held(Guard& g) {
  if (sources_holding == 0) return;
  // The count is tested again on each round, so the scan ends as soon as no source holds anything.
  for (int t = 0; t < tavo_environment->tasks && sources_holding > 0; ++t)
    if (ipState[t].out_of_order_count > 0) deliver_due_held(g, t);
}

void process_out_of_order_msgs(int source, Guard& g) {
  if (ipState[source].out_of_order_count > 0) deliver_due_held(g, source);
}

void* vorn_recv(int*, void* header, std::uint32_t* header_length, vorn::vorn_msg_info_t* info,
                vorn::vorn_completion_handler_t* completion, void** argument) {
  return arrive(Handler::recv, header, *header_length, info, completion, argument);
}

void* vorn_recv_vec(int*, void* header, std::uint32_t* header_length, vorn::vorn_msg_info_t* info,
                    vorn::vorn_completion_handler_t* completion, void** argument) {
  return arrive(Handler::recv_vec, header, *header_length, info, completion, argument);
}

void* vorn_recv_lw(int*, void* header, std::uint32_t* header_length, vorn::vorn_msg_info_t* info,
                   vorn::vorn_completion_handler_t* completion, void** argument) {
  return arrive(Handler::recv_lw, header, *header_length, info, completion, argument);
}

void* vorn_test(int*, void*, std::uint32_t*, vorn::vorn_msg_info_t*,
                vorn::vorn_completion_handler_t*, void**) {
  // Accepts the message without placing data or asking for a completion.
  return nullptr;
}

void* vorn_recv_ack(int*, void* header, std::uint32_t*, vorn::vorn_msg_info_t* info,
                    vorn::vorn_completion_handler_t* completion, void** argument) {
  Guard g{Take::handler};
  auto* c = static_cast<ctl_header_t*>(header);
  const int source = c->source;
  take_tokens(source, c->word);
  switch (static_cast<Kind>(HeaderWord::kind(c->word))) {
    case Kind::token_return:
      // These come on top of the tokens already taken from the header word.
      opState[source].send_tokens += static_cast<std::int32_t>(c->tokens);
      return nullptr;
    case Kind::ack: {
      // The answer to a cancel, not the acknowledgement, clears a pending cancel.
      send_handle_t* sh = as_send(as_handle(c->send_handle));
      sh->phase = static_cast<std::uint32_t>(Phase::acknowledged);
      // Turns the stored header into that of the data message: its kind becomes rendezvous data
      // and its protocol word names the receive, which is what arrive_rndv_data reads.
      sh->header.msg.word = rndv_data_context;
      sh->header.msg.protocol = c->recv_handle;
      sh->receiver_contiguous = HeaderWord::contiguous(c->word);
      *completion = vorn_complete_sync;
      *argument = sh;
      info->return_flags = vorn::return_flag::completion;
      return nullptr;
    }
    case Kind::cancel: {
      // An answer concerns a message this side sent, so it goes to opState; a request concerns one
      // it receives, so it goes to ipState. Each source has one slot of each sort, and a nonzero
      // handle means the slot is taken.
      cancel_image_t* image =
          c->answer != CancelAnswer::request ? &opState[source].cancel : &ipState[source].cancel;
      if (image->handle != 0) {
        giveup(rc(Err::internal));
        return nullptr;
      }
      *image = {static_cast<std::uint16_t>(c->answer),
                static_cast<std::uint16_t>(source),
                static_cast<std::uint16_t>(Kind::cancel),
                c->context,
                c->sequence,
                c->send_handle};
      *completion = vorn_complete_cancel;
      *argument = image;
      info->return_flags = vorn::return_flag::completion;
      return nullptr;
    }
    default: giveup(rc(Err::internal)); return nullptr;
  }
}

void vorn_complete_recv(int*, void* argument, vorn::vorn_completion_info_t*) {
  auto* rh = static_cast<recv_handle_t*>(argument);
  Guard g{Take::handler};
  // Read now because rh may be freed below, while the tokens and held messages still need the
  // source.
  const int source = rh->source;
  rh->header_done = 1;
  rh->progress = rh->length;
  // A superseded arrival is wanted by no receive, so its completion only has to free it.
  if (rh->superseded)
    free_recv_handle(rh);
  else
    settle(g, rh);
  return_tokens_if_due(g, source);
  process_out_of_order_msgs(source, g);
}

// A light-weight arrival completes like any other, so that it too reaches a receive tied to it.
void vorn_complete_recv_lw(int* handle, void* argument, vorn::vorn_completion_info_t* info) {
  vorn_complete_recv(handle, argument, info);
}

void vorn_complete_ack(int*, void* argument, vorn::vorn_completion_info_t*) {
  auto* rh = static_cast<recv_handle_t*>(argument);
  Guard g{Take::handler};
  rh->header_done = 1;
  if (rh->light_weight) {
    // The acknowledgement is built and planned while the guard is held, and only the sending
    // happens after it is released.
    const ctl_header_t ack = make_ack(rh, piggyback(rh->source));
    Outgoing o = plan_ctl(rh->source, ack);
    g.release();
    send_out(o);
    return;
  }
  fm_rqst_ack(g, rh);
}

}  // namespace gnu::visibility("hidden")]]tavo
