// Probe: whether an early arrival that a receive with this source, tag and context would take is
// here, and what it is, without taking it.
#include "tavo/engine.h"
#include "tavo/errors.h"
#include "tavo/tavo.h"

namespace [[gnu::visibility("hidden")]] tavo {

namespace {

void describe(const recv_handle_t* a, tavo_status_t* st) {
  st->source = a->source;
  st->tag = a->tag;
  st->bytes = a->rndv_length != 0 ? a->rndv_length : a->length;
  st->cb_word[0] = a->cb_word[0];
  st->cb_word[1] = a->cb_word[1];
  st->state = a->st() == State::cancelled ? StatusState::cancelled : StatusState::inactive;
  st->extra = a->extra;
}

recv_handle_t* search(int source, int tag, int context) {
  recv_handle_t* a = nullptr;
  MPID_search_unexpected_queue(source, tag, context, 0, &a);
  return a;
}

}  // namespace

int tavo_probe(int source, int tag, int context, int block, int* flag, tavo_status_t* status) {
  context &= HeaderWord::kind_mask;
  if (!block) {
    vorn::VORN_Probe(tavo_vorn_hndl);
    Guard g{Take::plain};
    const recv_handle_t* a = search(source, tag, context);
    *flag = a != nullptr;
    if (a) describe(a, status);
    return 0;
  }
  Guard g{Take::entry, Guard::Unlocked{}};
  vorn::VORN_Probe(tavo_vorn_hndl);
  if (int code = first_poll("x_probe")) return code;
  g.retake();
  if (!connected()) return rc(Err::not_connected);
  const recv_handle_t* a = search(source, tag, context);
  if (a == nullptr) {
    waiter_t* w = my_waiter();
    w->want_signal = 0;
    const int code = waiting_loop(WaitPlan{.quiet_while_queued = true, .where = "x_probe"}, w,
                                  [&] { return (a = search(source, tag, context)) != nullptr; });
    // A poll that ended the wait with code 0 found nothing: flag and status stay as they were.
    if (code != 0 || a == nullptr) return code;
  }
  describe(a, status);
  *flag = 1;
  return 0;
}

}  // namespace gnu::visibility("hidden")]]tavo
