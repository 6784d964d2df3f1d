// Waiting for completion: one handle, all of several handles, or the general form (tests of
// several handles and waits for some of them). All three wait through the one waiting loop and
// finish handles the same way: status written, callback that has not started dropped, then back
// to the pool (the caller's word becomes 0) or, for a persistent handle, inactive again.
//
// What each body reports for a handle that is not complete:
//   single test: done 1, state 1; single test of an inactive handle: done 0, state 0;
//   single wait of an inactive handle, and wait-all of a null or inactive one: nothing;
//   general form: done 1 and state 1 (0 if inactive) for every visited handle, done 0 otherwise.
#include "tavo/engine.h"
#include "tavo/errors.h"
#include "tavo/statistics.h"
#include "tavo/tavo.h"

namespace [[gnu::visibility("hidden")]] tavo {

namespace {

bool send_passes(const send_handle_t* sh) {
  return (sh->peer == null_peer || sh->st() != State::pending) && !sh->has(hflag::cancel_pending) &&
         (sh->callback == nullptr || sh->started());
}
bool recv_passes_full(const recv_handle_t* rh) {
  return rh->st() != State::pending && (rh->callback == nullptr || rh->started());
}
bool recv_passes_plain(const recv_handle_t* rh) { return rh->st() != State::pending; }

bool passes_full(const handle_common_t* h) {
  return h->is_recv() ? recv_passes_full(static_cast<const recv_handle_t*>(h))
                      : send_passes(static_cast<const send_handle_t*>(h));
}
bool passes_plain(const handle_common_t* h) {
  return h->is_recv() ? recv_passes_plain(static_cast<const recv_handle_t*>(h))
                      : send_passes(static_cast<const send_handle_t*>(h));
}

bool buffered_user(const handle_common_t* h) {
  return !h->is_recv() && static_cast<const send_handle_t*>(h)->mode == Mode::buffered;
}

StatusState final_state(const handle_common_t* h) {
  return h->st() == State::cancelled ? StatusState::cancelled : StatusState::complete;
}

// Writes the status of a finished handle; returns a receive's return code.
int write_finished(const handle_common_t* h, tavo_status_t* st) {
  if (h->is_recv()) {
    const auto* r = static_cast<const recv_handle_t*>(h);
    if (st) {
      st->source = r->source;
      st->tag = r->tag;
      st->bytes = r->length;
      st->cb_word[0] = r->cb_word[0];
      st->cb_word[1] = r->cb_word[1];
      st->state = final_state(h);
      st->extra = r->extra;
    }
    return r->return_code;
  }
  if (st) {
    st->source = 0;
    st->cb_word[0] = h->cb_word[0];
    st->cb_word[1] = h->cb_word[1];
    st->state = final_state(h);
  }
  return 0;
}

void count_finished(const handle_common_t* h) {
  count(h->is_recv() ? Counter::recvWaitsComplete : Counter::sendWaitsComplete);
}

void set_state_word(tavo_status_t* st, StatusState s) {
  if (st) st->state = s;
}

int wait_one(Guard& g, std::uint64_t* slot, std::uint32_t* done, tavo_status_t* st) {
  handle_common_t* h = as_handle(*slot);
  if (h->waited()) return rc(Err::already_waited);
  g.retake();
  if (h->st() == State::inactive) return 0;
  if (buffered_user(h)) {
    g.release();
    if (int code = bufferedSendWait(as_send(h), st, g)) return code;
    count(Counter::sendWaitsComplete);
    if (done) *done = 1;
    return 0;
  }
  h->set_waited(1);
  const bool at_once = passes_full(h);
  if (at_once) {
    if (!h->is_recv()) count(Counter::sendsComplete);
  } else if (int code = wait_for_handle(g, h, [h] { return passes_full(h); })) {
    return code;
  }
  h->set_waited(0);
  const int result = write_finished(h, st);
  if (h->is_recv() || !at_once) count_finished(h);
  finish_handle(h, slot);
  g.release();
  if (done) *done = 1;
  return result;
}

int test_one(Guard& g, std::uint64_t* slot, std::uint32_t* done, tavo_status_t* st) {
  handle_common_t* h = as_handle(*slot);
  if (h->waited()) return rc(Err::already_waited);
  if (h->st() == State::inactive) {
    if (done) *done = 0;
    set_state_word(st, StatusState::inactive);
    return 0;
  }
  vorn::VORN_Probe(tavo_vorn_hndl);
  if (passes_plain(h)) {
    const int result = write_finished(h, st);
    // Counted before it is finished: a finished handle may at once be another thread's.
    count_finished(h);
    g.retake();
    finish_handle(h, slot);
    g.release();
    if (done) *done = 1;
    return result;
  }
  if (buffered_user(h)) {
    if (int code = bufferedSendWait(as_send(h), st, g)) return code;
    g.release();
    count(Counter::sendWaitsComplete);
    if (done) *done = 1;
    return 0;
  }
  set_state_word(st, StatusState::pending);
  if (done) *done = 1;
  return 0;
}

int wait_multiple(Guard& g, int n, std::uint64_t* handles, std::uint32_t* done,
                  tavo_status_t* statuses) {
  g.retake();
  int result = 0;
  for (int i = 0; i < n; ++i) {
    handle_common_t* h = as_handle(handles[i]);
    if (h == nullptr || h->st() == State::inactive) continue;
    tavo_status_t* st = statuses ? &statuses[i] : nullptr;
    if (h->waited()) {
      if (done) {
        done[i] = 1;
        for (int j = i + 1; j < n; ++j) done[j] = 0;
      }
      return rc(Err::already_waited);
    }
    if (done) done[i] = 1;
    h->set_waited(1);
    if (h->waiter == nullptr) h->waiter = my_waiter();
    if (buffered_user(h)) {
      g.release();
      const int code = bufferedSendWait(as_send(h), st, g);
      g.retake();
      h->set_waited(0);
      if (code) return code;
      count(Counter::sendWaitsComplete);
      result = 0;
      continue;
    }
    const bool at_once = passes_full(h);
    if (at_once) {
      if (!h->is_recv()) count(Counter::sendsComplete);
    } else if (int code = wait_for_handle(g, h, [h] { return passes_full(h); })) {
      return code;
    }
    h->set_waited(0);
    const int code = write_finished(h, st);
    if (h->is_recv()) result = code;
    if (h->is_recv() || !at_once) count_finished(h);
    finish_handle(h, &handles[i]);
  }
  return result;
}

// The reported byte in the general form: its status is written and it is to be finished before
// the call returns, or it has been dealt with (a buffered user handle, now inactive in its slot).
constexpr std::uint8_t status_written = 1;
constexpr std::uint8_t dealt_with = 2;

// The general form keeps its state here so that its scans can be one function.
struct GenWait {
  int n;
  std::uint64_t* handles;
  std::uint32_t* done;
  tavo_status_t* statuses;
  int needed;
  int last;
  int c = 0;
  int result = 0;
  int finished = 0;  // handles finished inside the scans

  tavo_status_t* status(int i) { return statuses ? &statuses[i] : nullptr; }

  // One scan; `finish_now` (lock held) finishes passing handles at once, as the loop does.
  // `count_empty` counts an empty slot as a completion: a caller that waits for k more of a set
  // whose finished entries are already empty asks for k plus their number. A scan that `settles`
  // stops at the needed count even when the caller asked for every index to be visited: the scans
  // after the first poll must not finish more handles than the caller waits for.
  void scan(Guard& g, bool finish_now, bool count_empty, bool settles) {
    const auto enough = [&] { return (settles || last == 0) && c >= needed; };
    for (int i = 0; i < n; ++i) {
      handle_common_t* h = as_handle(handles[i]);
      if (h == nullptr) {
        if (count_empty) ++c;
        if (enough()) return;
        continue;
      }
      if (h->reported == dealt_with) {
        if (done) done[i] = 1;
        continue;
      }
      if (h->reported == status_written) {
        if (finish_now) {
          finish_handle(h, &handles[i]);
          ++finished;
        }
        if (done) done[i] = 1;
        continue;
      }
      tavo_status_t* st = status(i);
      if (h->st() == State::inactive) {
        set_state_word(st, StatusState::inactive);
      } else if (passes_plain(h)) {
        const int code = write_finished(h, st);
        if (h->is_recv() && code) result = code;
        count_finished(h);
        ++c;
        if (finish_now) {
          h->set_waited(0);
          finish_handle(h, &handles[i]);
          ++finished;
        } else {
          h->reported = status_written;
        }
      } else if (buffered_user(h)) {
        if (finish_now) g.release();
        const int code = bufferedSendWait(as_send(h), st, g);
        if (!finish_now) g.release();
        if (code) result = code;
        h->reported = dealt_with;
        count(Counter::sendWaitsComplete);
        ++c;
      } else {
        set_state_word(st, StatusState::pending);
      }
      if (done) done[i] = 1;
      if (enough() || result != 0) return;
    }
  }

  void release_scan(Guard& g) {
    if (finished >= n) return;
    g.retake();
    for (int i = 0; i < n; ++i) {
      handle_common_t* h = as_handle(handles[i]);
      if (h == nullptr) continue;
      h->set_waited(0);
      const std::uint8_t reported = h->reported;
      h->reported = 0;
      if (reported == status_written) finish_handle(h, &handles[i]);
    }
  }
};

int wait_gen(Guard& g, int n, std::uint64_t* handles, std::uint32_t* done, tavo_status_t* statuses,
             int block, int needed, int last) {
  for (int i = 0; i < n; ++i) {
    handle_common_t* h = as_handle(handles[i]);
    if (h && h->waited()) {
      if (done)
        for (int j = i; j < n; ++j) done[j] = j == i ? 1 : 0;
      return rc(Err::already_waited);
    }
  }
  if (done)
    for (int i = 0; i < n; ++i) done[i] = 0;
  GenWait w{n, handles, done, statuses, needed, last};
  if (!block) {
    vorn::VORN_Probe(tavo_vorn_hndl);
    w.scan(g, false, last == 0, false);
    w.release_scan(g);
    return w.result;
  }
  g.retake();
  waiter_t* me = my_waiter();
  for (int i = 0; i < n; ++i) {
    handle_common_t* h = as_handle(handles[i]);
    if (h == nullptr) continue;
    h->set_waited(1);
    if (h->waiter == nullptr) h->waiter = me;
  }
  g.release();
  if (last) w.scan(g, false, true, false);
  if (w.c < needed && w.result == 0) {
    const int code = first_poll("x_dmpi");
    if (code) {
      w.result = code;
    } else {
      w.scan(g, false, false, true);
      g.retake();
      if (w.c < needed && w.result == 0 && connected()) {
        me->want_signal = 1;
        const int loop = waiting_loop(
            WaitPlan{.poll_count = countLimit, .quiet_while_queued = true, .where = "x_dmpi"}, me,
            [&] {
              w.scan(g, true, false, true);
              g.retake();
              return w.c >= needed || w.result != 0;
            });
        if (loop) w.result = loop;
      }
      if (!connected()) w.result = rc(Err::not_connected);
    }
  }
  w.release_scan(g);
  return w.result;
}

}  // namespace

void finish_handle(handle_common_t* h, std::uint64_t* slot) {
  // A buffered user handle takes its shadow's fate in hand whichever way it is finished.
  if (!h->is_recv() && as_send(h)->mode == Mode::buffered) let_go_of_shadow(as_send(h));
  drop_callback(h);
  h->callback_record = nullptr;
  h->reported = 0;
  if (h->persistent) {
    h->set_state(State::inactive);
    return;
  }
  free_handle(h);
  *slot = 0;
}

int tavo_wait(int n, std::uint64_t* handles, std::uint32_t* done, tavo_status_t* statuses,
              int block, int needed, int last) {
  if (n == 1 && handles[0] == 0) return 0;
  Guard g{Take::entry, Guard::Unlocked{}};
  if (n == 1) {
    return block ? wait_one(g, &handles[0], done, statuses)
                 : test_one(g, &handles[0], done, statuses);
  }
  if (block && needed == n) return wait_multiple(g, n, handles, done, statuses);
  return wait_gen(g, n, handles, done, statuses, block, needed, last);
}

}  // namespace gnu::visibility("hidden")]]tavo
