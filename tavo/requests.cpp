// Persistent handles, the release of handles the caller no longer wants, and the progress-only
// test of several handles.
#include "tavo/engine.h"
#include "tavo/errors.h"
#include "tavo/tavo.h"

namespace [[gnu::visibility("hidden")]] tavo {

// Builds an inactive persistent send and starts nothing: no token is spent, no sequence number is
// drawn and no transfer is made.
int tavo_send_init(const void* buf, std::int64_t count, tavo_type_t type, int dest, int tag,
                   int context, std::uint64_t* handle_out, Mode mode, tavo_callback_t callback,
                   std::uint32_t extra, std::uint64_t cb_arg1, std::uint64_t cb_arg2) {
  Guard g{Take::plain};
  drain_specials();
  send_handle_t* sh = new_send_handle();
  sh->layout = type;
  sh->count = count;
  sh->user_buffer = sh->data = const_cast<void*>(buf);
  sh->header.length = static_cast<std::uint64_t>(bytes_of(type, count));
  sh->header.msg.word = static_cast<std::uint16_t>(context & HeaderWord::kind_mask);
  sh->header.msg.tag = tag;
  sh->header.msg.extra = extra;
  sh->header.source = static_cast<std::uint16_t>(own_task());
  sh->persistent = 1;
  sh->set_state(State::inactive);
  sh->callback = callback;
  sh->cb_word[0] = cb_arg1;
  sh->cb_word[1] = cb_arg2;
  sh->peer = dest;
  sh->mode = mode;
  *handle_out = as_word(sh);
  return 0;
}

int tavo_recv_init(void* buf, std::int64_t count, tavo_type_t type, int source, int tag,
                   int context, std::uint64_t* handle_out, tavo_callback_t callback,
                   std::uint64_t cb_arg1, std::uint64_t cb_arg2) {
  Guard g{Take::plain};
  drain_specials();
  recv_handle_t* rh = new_recv_handle();
  rh->layout = type;
  rh->count = count;
  rh->user_buffer = rh->data = buf;
  rh->want_bytes = bytes_of(type, count);
  rh->context = static_cast<std::uint16_t>(context & HeaderWord::kind_mask);
  rh->persistent = 1;
  rh->set_state(State::inactive);
  rh->callback = callback;
  rh->cb_word[0] = cb_arg1;
  rh->cb_word[1] = cb_arg2;
  rh->want_source = source;
  rh->want_tag = tag;
  // No message can come from `null_peer`, so the result is written now, with the same values that
  // `post` gives such a receive: `any_tag` and length 0.
  if (source == null_peer) {
    rh->source = null_peer;
    rh->tag = any_tag;
    rh->sequence = 0;
    rh->length = 0;
    rh->extra = 0;
  }
  *handle_out = as_word(rh);
  return 0;
}

// Gives up the caller's handle. The record is freed at once when its operation is over; otherwise
// it is flagged `release_on_done` and stays until the operation has finished. A null slot and a
// slot without a handle are both accepted and return 0.
int tavo_request_free(std::uint64_t* slot) {
  if (slot == nullptr) return 0;
  Guard g{Take::plain};
  handle_common_t* h = as_handle(*slot);
  *slot = 0;
  if (h == nullptr) return 0;
  if (!h->is_recv()) {
    auto* sh = as_send(h);
    // The user handle of a buffered send is never transmitted: it goes now, and its shadow as
    // soon as the copy has left.
    if (sh->mode == Mode::buffered) {
      // A cancel still under way needs this record, so it is only flagged here; the caller's slot
      // is already zero.
      if (sh->has(hflag::cancel_pending)) {
        sh->set_flag(hflag::release_on_done);
        return 0;
      }
      // The two records point to each other through `linked` (see `send_gen`), so the shadow is
      // dealt with before this one goes back to the pool.
      let_go_of_shadow(sh);
      drop_callback(sh);
      free_send_handle(sh);
      return 0;
    }
    // A send that has left the pending state may still have a cancel open; both must be over
    // before the record can go.
    if (sh->st() != State::pending && !sh->has(hflag::cancel_pending)) {
      drop_callback(sh);
      free_send_handle(sh);
      return 0;
    }
    sh->set_flag(hflag::release_on_done);
    return 0;
  }
  if (h->st() != State::pending) {
    drop_callback(h);
    free_recv_handle(as_recv(h));
    return 0;
  }
  h->set_flag(hflag::release_on_done);
  return 0;
}

// Polls the transport once, then reads the handles without taking the TAVO lock, hence the atomic
// load of each word. It frees nothing and fills no status. The scan stops at the first unfinished
// handle and passes over null ones, so n = 0 or a list of null handles gives a flag of 1.
int tavo_testall(int n, const std::uint64_t* handles, int* flag) {
  vorn::VORN_Probe(tavo_vorn_hndl);
  *flag = 1;
  for (int i = 0; i < n; ++i) {
    const std::uint64_t word = std::atomic_ref<const std::uint64_t>(handles[i]).load();
    const handle_common_t* h = as_handle(word);
    if (h == nullptr) continue;
    if (h->waited()) return rc(Err::already_waited);
    // A handle whose callback has not started yet is not finished, even when its transfer is over;
    // only buffered sends are exempt below.
    const bool callback_due = h->callback != nullptr && !h->started();
    bool unfinished;
    if (h->is_recv()) {
      unfinished = h->st() == State::pending || callback_due;
    } else {
      const auto* sh = static_cast<const send_handle_t*>(h);
      if (sh->mode == Mode::buffered)
        unfinished = false;
      else if (sh->peer == null_peer)
        unfinished = sh->has(hflag::cancel_pending) || callback_due;
      else
        unfinished = sh->st() == State::pending || sh->has(hflag::cancel_pending) || callback_due;
    }
    if (unfinished) {
      *flag = 0;
      return 0;
    }
  }
  return 0;
}

}  // namespace gnu::visibility("hidden")]]tavo
