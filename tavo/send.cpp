// The send engine: every send of the layer, in all four modes, and the light-weight send.
//
// A small contiguous standard send takes the fast path: one pass under the lock, one transfer
// and no record from the pool. Everything else takes the general path, which builds a handle and
// hands it to `vorn_send_msg`.
#include <cstring>

#include "tavo/engine.h"
#include "tavo/errors.h"
#include "tavo/statistics.h"
#include "tavo/tavo.h"

namespace [[gnu::visibility("hidden")]] tavo {

// The largest send, in bytes, that the fast path treats as copied out when the transfer returns.
// At 0 only empty sends qualify.
std::int64_t CopySendBufSize = 0;

// Puts a record into the state of a fresh, pending send. Buffer, count, peer and mode are not
// touched here; `fill` sets them.
void sendhandle_init(send_handle_t* sh) {
  sh->kind = HandleKind::send;
  sh->eye = eye_catcher;
  sh->set_state(State::pending);
  sh->phase = static_cast<std::uint32_t>(Phase::requested);
  sh->progress = 0;
  sh->set_flags(0);
  sh->set_waited(0);
  sh->waiter = nullptr;
  sh->layout_reserved = 0;
  sh->reported = 0;
  sh->buffer_block = nullptr;
  sh->set_started(0);
  sh->header.msg.ready = 0;
  sh->persistent = 0;
  sh->light_weight = 0;
}

namespace {

// Larger sends to a peer without tokens leave the fast path.
constexpr std::int64_t fast_path_without_token = 1024;

// The arguments of one send. A null `handle_out` makes it blocking, and `bytes` is the size worked
// out once from type and count.
struct SendArgs {
  const void* buf;
  std::int64_t count;
  tavo_type_t type;
  int dest;
  int tag;
  int context;
  std::uint32_t* seq_out;
  std::uint64_t* handle_out;
  Mode mode;
  tavo_callback_t callback;
  std::uint32_t extra;
  std::uint64_t cb_word[2];
  std::int64_t bytes;
};

// The message header of a send before its protocol is chosen.
msg_header_t message_header(const SendArgs& a) {
  msg_header_t h{};
  // The context is cut to `kind_mask` because the same word also takes the contiguous bit and the
  // piggybacked tokens.
  h.word = static_cast<std::uint16_t>(a.context & HeaderWord::kind_mask);
  h.tag = a.tag;
  h.extra = a.extra;
  return h;
}

// Replaces the whole header, so the protocol word and the ready mark must be set after this call.
void fill(send_handle_t* sh, const SendArgs& a) {
  sh->eye = eye_catcher;
  sh->kind = HandleKind::send;
  sh->layout = a.type;
  sh->count = a.count;
  sh->peer = a.dest;
  sh->mode = a.mode;
  sh->data = const_cast<void*>(a.buf);
  sh->cb_word[0] = a.cb_word[0];
  sh->cb_word[1] = a.cb_word[1];
  sh->header = {};
  sh->header.msg = message_header(a);
  sh->header.length = static_cast<std::uint64_t>(a.bytes);
  sh->header.source = static_cast<std::uint16_t>(own_task());
}

// Eager when it fits the limit and the peer grants a token; otherwise the handle's address goes
// in the protocol word and the message waits for the receiver's acknowledgement.
void choose_protocol(send_handle_t* sh, std::int64_t bytes, bool always_rendezvous) {
  op_state_t& op = opState[sh->peer];
  const bool rendezvous = always_rendezvous || bytes > eager_limit();
  // Empty messages need no token. With one token left and two 100-byte sends inside the limit, the
  // first takes the token and goes eager; the second counts a starvation and carries its handle's
  // address instead.
  if (!rendezvous && bytes > 0) {
    if (op.send_tokens > 0) {
      --op.send_tokens;
      sh->token_spent = 1;
    } else {
      ++op.token_starvation;
      sh->header.msg.protocol = as_word(sh);
      return;
    }
  }
  sh->header.msg.protocol = rendezvous ? as_word(sh) : eager;
}

// Entered and left with the guard held, as `wait_for_handle` requires. Only a wait that succeeds
// is counted.
int wait_sent(Guard& g, send_handle_t* sh) {
  if (int code = wait_for_handle(g, sh, [sh] { return sh->st() != State::pending; })) return code;
  count(Counter::sendWaitsComplete);
  return 0;
}

// Relies on the screening in `tavo_send`: standard mode, a real peer and no callback. It either
// sends at once without a record or builds a handle and goes through `vorn_send_msg`.
int send_fast(Guard& g, const SendArgs& a) {
  const bool blocking = a.handle_out == nullptr;
  op_state_t& op = opState[a.dest];
  const bool eager_with_token = a.bytes <= eager_limit() && op.send_tokens > 0;
  // Eager, as choose_protocol makes it.
  const bool goes_eager = eager_with_token || (a.bytes == 0 && eager_limit() >= 0);
  // Eager and short enough to be copied out at once: the send is over when the transfer returns,
  // and no handle is needed, not even one on the stack.
  if (goes_eager && a.bytes <= CopySendBufSize) {
    // This branch does not call `choose_protocol`, so it takes the token itself. An empty message
    // costs none, and the receiver likewise owes a token only for a length above 0.
    if (a.bytes > 0) --op.send_tokens;
    msg_header_t h = message_header(a);
    h.protocol = eager;
    h.word = HeaderWord::with_tokens(h.word | HeaderWord::contiguous_bit, piggyback(a.dest));
    // Drawn under the lock, so no two sends to a peer share a number: after 7 this message carries
    // 8. The transfer runs after the release, so threads may overtake each other there, and the
    // number still tells the order.
    h.sequence = ++op.last_sequence_sent;
    vorn::vorn_xfer_t x{};
    x.target = static_cast<std::uint32_t>(a.dest);
    x.header_length = sizeof h;
    x.header = &h;
    if (a.bytes == 0) {
      x.type = vorn::XferType::am;
      x.handler = static_cast<std::uint64_t>(Handler::recv);
    } else {
      x.type = vorn::XferType::am_layout;
      x.handler = static_cast<std::uint64_t>(Handler::recv_vec);
      x.data = a.buf;
      x.data_length = static_cast<std::uint64_t>(a.bytes);
      x.layout = a.type;
    }
    // The token, the piggyback and the sequence are settled by now, and the header is a local
    // copy, so the transfer needs nothing the lock guards.
    g.release();
    xfer_or_die(x);
    // The send is already over, so the caller gets 0 in place of a handle and has nothing to wait
    // for.
    if (!blocking) {
      if (a.seq_out) *a.seq_out = h.sequence;
      *a.handle_out = 0;
    }
    count(Counter::sendsComplete);
    return 0;
  }
  send_handle_t local{};
  send_handle_t* sh = &local;
  // A non-blocking send with data gets here only when it could not go eager, because `tavo_send`
  // keeps those above `CopySendBufSize` off this path. It outlives the call while it waits for an
  // acknowledgement, so its record must come from the pool.
  if (!blocking && !(a.bytes == 0 || eager_with_token)) {
    sh = new_send_handle();
    sh->user_buffer = const_cast<void*>(a.buf);
    *a.handle_out = as_word(sh);
  }
  fill(sh, a);
  choose_protocol(sh, a.bytes, false);
  vorn_send_msg(g, a.dest, sh);
  if (!blocking) return 0;
  return wait_sent(g, sh);
}

// Picks the record by lifetime. A blocking unbuffered send uses the stack, a non-blocking one a
// pooled handle. A buffered send always transmits from a pooled shadow, since the copy may leave
// after the call; when non-blocking it has a second record, the caller's handle.
int send_gen(Guard& g, const SendArgs& a) {
  const bool blocking = a.handle_out == nullptr;
  send_handle_t local{};
  send_handle_t* sh = &local;
  send_handle_t* user = nullptr;
  if (!blocking) {
    sh = new_send_handle();
    *a.handle_out = as_word(sh);
    sh->user_buffer = const_cast<void*>(a.buf);
    sh->callback = a.callback;
    if (a.mode == Mode::buffered) {
      user = sh;
      sh = new_send_handle();
      // `fill` is applied to the shadow only, so the fields that other calls read from the
      // caller's handle, such as peer and mode, are set by hand.
      user->peer = a.dest;
      user->mode = Mode::buffered;
      user->cb_word[0] = a.cb_word[0];
      user->cb_word[1] = a.cb_word[1];
      user->linked = sh;
      sh->linked = user;
    }
  } else if (a.mode == Mode::buffered) {
    sh = new_send_handle();
  }
  fill(sh, a);
  if (a.mode == Mode::ready) sh->header.msg.ready = 1;

  // Nothing is transmitted to `null_peer`: no token, no sequence number and no buffer space are
  // used. No completion will follow either, so the state and the callback are settled here.
  if (a.dest == null_peer) {
    count(Counter::sendsComplete);
    if (a.mode != Mode::buffered) {
      sh->set_state(State::done);
      if (!blocking && sh->callback) queue_callback(sh, 0);
    } else if (user) {
      free_send_handle(sh);
      user->linked = nullptr;
    } else {
      free_send_handle(sh);
    }
    return 0;
  }

  if (a.mode == Mode::buffered) {
    // Buffer space is claimed before `choose_protocol`, so a send refused here has spent no token.
    // The caller's slot already holds the handle's address and must be zeroed again.
    if (MPID_use_bufctrl(sh, a.handle_out) != 0) {
      free_send_handle(sh);
      if (user) free_send_handle(user);
      if (a.handle_out) *a.handle_out = 0;
      return rc(Err::no_buffer_space);
    }
    if (int code = MPID_switch_new_send_to_buffer(sh)) return code;
  }
  // A synchronous send goes rendezvous at any size, even 0 bytes, so it waits for the
  // acknowledgement that the receiver sends when a receive matches.
  choose_protocol(sh, a.bytes, a.mode == Mode::synchronous);
  // These data leave after the call has returned, so the layout must stay usable until then. Plain
  // bytes need no reservation.
  if (!blocking && a.mode != Mode::buffered && a.bytes > 0 &&
      is_rendezvous(sh->header.msg.protocol) && sh->layout != vorn::VORN_BYTE)
    reserve_layout(sh, &sh->layout_reserved);

  std::uint32_t sequence = 0;
  vorn_send_msg(g, a.dest, sh, &sequence);
  if (!blocking) {
    if (a.context >= first_data_context && a.seq_out) *a.seq_out = sequence;
    return 0;
  }
  if (a.mode != Mode::buffered) return wait_sent(g, sh);
  // A blocking buffered send is done once the copy is made; its shadow goes when it has left.
  sh->set_flag(hflag::release_on_done);
  // The copy may have left inside `vorn_send_msg`, before the flag was set. Its completion then
  // saw no flag, so the release is run from here.
  if (sh->st() != State::pending) MPID_special_compl_send(sh);
  return 0;
}

}  // namespace

int tavo_send(const void* buf, std::int64_t count, tavo_type_t type, int dest, int tag, int context,
              std::uint32_t* seq_out, std::uint64_t* handle_out, Mode mode,
              tavo_callback_t callback, std::uint32_t extra, std::uint64_t cb_arg1,
              std::uint64_t cb_arg2) {
  vorn::VORN_Send_hint(tavo_vorn_hndl, dest);
  Guard g{Take::entry};
  // Qualified because the parameter `count` hides the function of that name.
  tavo::count(Counter::sends);
  drain_specials();
  const SendArgs a{buf,
                   count,
                   type,
                   dest,
                   tag,
                   context,
                   seq_out,
                   handle_out,
                   mode,
                   callback,
                   extra,
                   {cb_arg1, cb_arg2},
                   bytes_of(type, count)};
  const bool blocking = handle_out == nullptr;
  // Decides what is too complex for the fast path. `null_peer` is tested before `opState[dest]` is
  // indexed, so that order must stay. To a peer without tokens, 1024 bytes may still go fast,
  // while 1025 go general. Non-blocking sends go fast only as plain bytes, in a data context and
  // within `CopySendBufSize`.
  const bool general =
      mode != Mode::standard || dest == null_peer || type->density == vorn::Density::general ||
      (type->density == vorn::Density::contiguous && count > 1) || callback != nullptr ||
      (count != 0 && a.bytes > fast_path_without_token && opState[dest].send_tokens <= 0) ||
      (!blocking &&
       (context < first_data_context || type != vorn::VORN_BYTE || a.bytes > CopySendBufSize));
  return general ? send_gen(g, a) : send_fast(g, a);
}

// A blocking send of contiguous bytes with one transfer of its own. It returns after that transfer
// when eager, and otherwise waits until the record leaves the pending state.
int tavo_send_lw(const void* buf, std::int64_t bytes, int dest, int tag, int context, int) {
  vorn::VORN_Send_hint(tavo_vorn_hndl, dest);
  Guard g{Take::entry};
  count(Counter::sends);
  drain_specials();
  op_state_t& op = opState[dest];
  const std::uint32_t tokens = piggyback(dest);
  const auto word = static_cast<std::uint16_t>(context & HeaderWord::kind_mask);
  // Above the eager limit the receiver has no room for it early: it goes rendezvous, without a
  // token and without counting a starvation.
  if (bytes == 0 || (bytes <= eager_limit() && op.send_tokens > 0)) {
    msg_header_t h{};
    h.word = HeaderWord::with_tokens(word | HeaderWord::contiguous_bit, tokens);
    h.sequence = ++op.last_sequence_sent;
    h.tag = tag;
    if (bytes > 0) --op.send_tokens;
    vorn::vorn_xfer_t x{};
    x.type = vorn::XferType::lightweight;
    x.target = static_cast<std::uint32_t>(dest);
    x.handler = static_cast<std::uint64_t>(Handler::recv_lw);
    x.header_length = sizeof h;
    x.header = &h;
    x.data = buf;
    x.data_length = static_cast<std::uint64_t>(bytes);
    g.release();
    xfer_or_die(x);
    count(Counter::sendsComplete);
    return 0;
  }
  // The record lives on this stack and its address travels in the protocol word, so the call goes
  // on to wait for it.
  send_handle_t sh{};
  sh.eye = eye_catcher;
  sh.layout = vorn::VORN_BYTE;
  sh.light_weight = 1;
  sh.kind = HandleKind::send;
  sh.count = bytes;
  sh.data = const_cast<void*>(buf);
  sh.peer = dest;
  sh.header.msg.word = HeaderWord::with_tokens(word, tokens);
  sh.header.msg.sequence = sh.sequence = ++op.last_sequence_sent;
  sh.header.msg.protocol = as_word(&sh);
  sh.header.msg.tag = tag;
  sh.header.length = static_cast<std::uint64_t>(bytes);
  sh.header.source = static_cast<std::uint16_t>(own_task());
  if (bytes <= eager_limit()) ++op.token_starvation;
  vorn::vorn_xfer_t x{};
  x.type = vorn::XferType::lightweight;
  x.target = static_cast<std::uint32_t>(dest);
  x.handler = static_cast<std::uint64_t>(Handler::recv_lw);
  // Only the longer rendezvous header goes out, with the length and source the receiver needs; no
  // data pointer is set.
  x.header_length = sizeof(rndv_header_t);
  // The transfer reads this copy, since without the lock a handler may work on `sh` at the same
  // time.
  rndv_header_t h = sh.header;
  x.header = &h;
  g.release();
  xfer_or_die(x);
  // `wait_sent` must be entered with the guard held.
  g.retake();
  return wait_sent(g, &sh);
}

}  // namespace gnu::visibility("hidden")]]tavo
