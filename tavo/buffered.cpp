// Buffered sends: the attached buffer, the ring of blocks that hold copies in flight, and the
// completion of a nonblocking buffered send's user handle. A block lives from the placement of its
// copy until its shadow handle has both completed and been let go by the user handle (or is a
// blocking send's); placement and release run under the TAVO lock.
#include <cstring>
#include <vector>

#include "tavo/engine.h"
#include "tavo/errors.h"
#include "tavo/statistics.h"
#include "tavo/tavo.h"

namespace [[gnu::visibility("hidden")]] tavo {

namespace {

// The header of a block in the attached buffer; the copy follows it.
struct Block {
  Block* next;  // the neighbour below in the ring
  Block* prev;  // the neighbour above
  send_handle_t* handle;
  char* end;
};
static_assert(sizeof(Block) == 32);

char* MPIR_Buffer = nullptr;
std::int64_t MPIR_Buffer_size = 0;
char* MPIR_Buffer_End = nullptr;
Block* ActMemCtrl = nullptr;

std::int64_t block_need(std::int64_t bytes) { return (bytes + 39) / 8 * 8; }

// First fit over the gaps of the ring, starting with the one just below the anchor's block.
struct Spot {
  char* at;
  Block* upper;  // the block the new one goes below; null for an empty ring
};

Spot place(std::int64_t need) {
  if (ActMemCtrl == nullptr) return {need <= MPIR_Buffer_size ? MPIR_Buffer : nullptr, nullptr};
  Block* x = ActMemCtrl;
  do {
    Block* lower = x->next;
    char* gap = lower->end;
    char* upper = reinterpret_cast<char*>(x);
    if (upper >= gap) {
      if (need <= upper - gap) return {gap, x};
    } else if (need <= MPIR_Buffer_End - gap) {
      return {gap, x};
    } else if (need <= upper - MPIR_Buffer) {
      return {MPIR_Buffer, x};
    }
    x = x->prev;
  } while (x != ActMemCtrl);
  return {nullptr, nullptr};
}

int wait_cancel_answer(Guard& g, send_handle_t* user) {
  if (!user->has(hflag::cancel_pending)) return 0;
  g.release();
  const int code = first_poll("x_mpibuf");
  g.retake();
  if (code) return code;
  if (!user->has(hflag::cancel_pending)) return 0;
  if (!connected()) return rc(Err::not_connected);
  waiter_t* w = my_waiter();
  w->want_signal = 1;
  return waiting_loop(WaitPlan{.handle = user, .where = "x_mpibuf"}, w,
                      [user] { return !user->has(hflag::cancel_pending); });
}

}  // namespace

bool buffer_blocks_held() { return ActMemCtrl != nullptr; }

int MPID_use_bufctrl(send_handle_t* shadow, std::uint64_t* user_slot) {
  const std::int64_t need = block_need(static_cast<std::int64_t>(shadow->header.length));
  const Spot spot = MPIR_Buffer_size > 0 ? place(need) : Spot{nullptr, nullptr};
  if (spot.at == nullptr) {
    if (user_slot) *user_slot = 0;
    return rc(Err::no_buffer_space);
  }
  auto* b = reinterpret_cast<Block*>(spot.at);
  b->end = spot.at + need;
  if (spot.upper == nullptr) {
    b->next = b->prev = b;
  } else {
    Block* lower = spot.upper->next;
    b->next = lower;
    lower->prev = b;
    spot.upper->next = b;
    b->prev = spot.upper;
  }
  ActMemCtrl = spot.upper ? spot.upper : b;
  b->handle = shadow;
  shadow->buffer_block = b;
  shadow->set_flags(hflag::holds_block);
  return 0;
}

int MPID_switch_new_send_to_buffer(send_handle_t* shadow) {
  auto* b = static_cast<Block*>(shadow->buffer_block);
  char* area = reinterpret_cast<char*>(b + 1);
  const auto bytes = static_cast<std::int64_t>(shadow->header.length);
  if (bytes > 0) {
    vorn::vorn_util_cmd_t cmd{};
    cmd.command = vorn::UtilCmd::pack;
    cmd.pack = {shadow->layout,
                shadow->data,
                static_cast<std::uint64_t>(bytes),
                area,
                static_cast<std::uint64_t>(bytes),
                0};
    if (int code = vorn::VORN_Util(tavo_vorn_hndl, &cmd)) giveup(code);
  }
  shadow->data = area;
  shadow->count = bytes;
  shadow->layout = vorn::VORN_BYTE;
  return 0;
}

void MPID_release_bufctrl(send_handle_t* shadow) {
  auto* b = static_cast<Block*>(shadow->buffer_block);
  if (b == nullptr) return;
  if (b == ActMemCtrl) ActMemCtrl = b->prev == b ? nullptr : b->prev;
  b->next->prev = b->prev;
  b->prev->next = b->next;
  shadow->clear_flag(hflag::holds_block);
  shadow->buffer_block = nullptr;
}

void let_go_of_shadow(send_handle_t* user) {
  send_handle_t* shadow = user->linked;
  user->linked = nullptr;
  if (shadow == nullptr) return;
  shadow->linked = nullptr;
  shadow->set_flag(hflag::release_on_done);
  if (shadow->st() != State::pending && !shadow->has(hflag::cancel_pending))
    MPID_special_compl_send(shadow);
}

int bufferedSendWait(send_handle_t* user, tavo_status_t* status, Guard& g) {
  g.retake();
  if (int code = wait_cancel_answer(g, user)) return code;
  if (user->st() != State::cancelled) user->set_state(State::done);
  drop_callback(user);
  user->callback_record = nullptr;
  if (user->peer != null_peer) let_go_of_shadow(user);
  if (status) {
    status->source = 0;
    status->cb_word[0] = user->cb_word[0];
    status->cb_word[1] = user->cb_word[1];
    status->state = user->st() == State::cancelled ? StatusState::cancelled : StatusState::complete;
  }
  user->set_state(State::inactive);
  return 0;
}

int tavo_buffer_attach(void* buf, std::int64_t size) {
  if (MPIR_Buffer_size > 0) return rc(Err::cannot_attach);
  MPIR_Buffer = static_cast<char*>(buf);
  MPIR_Buffer_size = size;
  MPIR_Buffer_End = MPIR_Buffer + size;
  return 0;
}

int tavo_buffer_detach(std::uint64_t* buf, std::int64_t* size) {
  int result = 0;
  {
    Guard g{Take::plain};
    MPID_special_delayed();
    // Every copy must leave before the buffer goes back; the shadows of blocks whose user
    // handles are still pending are let go here, so that their completions free the blocks.
    std::vector<send_handle_t*> shadows;
    if (Block* b = ActMemCtrl) {
      do {
        shadows.push_back(b->handle);
        b = b->prev;
      } while (b != ActMemCtrl);
    }
    for (send_handle_t* sh : shadows) {
      if (sh->linked) {
        let_go_of_shadow(sh->linked);
      } else {
        sh->set_flag(hflag::release_on_done);
        if (sh->st() != State::pending && !sh->has(hflag::cancel_pending))
          MPID_special_compl_send(sh);
      }
    }
    if (ActMemCtrl) {
      g.release();
      result = first_poll("x_mpibuf");
      g.retake();
      if (result == 0 && ActMemCtrl) {
        waiter_t* w = my_waiter();
        w->want_signal = 1;
        result = waiting_loop(WaitPlan{.poll_count = countLimit, .where = "x_mpibuf"}, w, [] {
          MPID_special_delayed();
          return ActMemCtrl == nullptr;
        });
      }
    }
  }
  if (MPIR_Buffer == nullptr) {
    *buf = 0;
    *size = 0;
    return result;
  }
  *buf = as_word(MPIR_Buffer);
  *size = MPIR_Buffer_size;
  MPIR_Buffer = nullptr;
  MPIR_Buffer_size = 0;
  return result;
}

}  // namespace gnu::visibility("hidden")]]tavo
