// Passive-target synchronisation: MPI_Win_lock and MPI_Win_unlock at the origin, and at the
// target the control handler, which receives every control message, and the lock queue's grants.
#include <vector>

#include "mpi/core/entry_point.h"
#include "mpi/core/trace_hook.h"
#include "mpi/win/handlers.h"
#include "mpi/win/operations.h"
#include "tavo/tavo.h"

namespace mpi::win {

namespace {

// Sending releases the mutex, so after this many grants kick_locks sends them and starts again
// from the head of the queue.
constexpr int grants_per_round = 100;

struct Grant {
  int origin_rank, origin_task, target_rank;
  bool unlock;
};

void store_slot_state(rma_lock_slot_t& slot, SlotState state) {
  std::atomic_ref<SlotState>(slot.state).store(state, std::memory_order_release);
}

// Notices and requests both name the lock's origin as a and its target as b. A notice travels back
// from b to a, which is why RMA_cmd finds the access state of a grant under rank_b.
RMA_tag_t notice(Command command, const win_state_t& s, int origin_rank, int origin_task,
                 int target_rank, std::int32_t value) {
  return {.kind = TagKind::notice,
          .command = command,
          .context = s.context,
          .rank_a = std::uint16_t(origin_rank),
          .task_a = std::uint16_t(origin_task),
          .rank_b = std::uint16_t(target_rank),
          .task_b = std::uint16_t(s.task_of[s.my_rank]),
          .value = value};
}

RMA_tag_t request(Command command, const win_state_t& s, int rank, std::int32_t value) {
  return {.kind = TagKind::request,
          .command = command,
          .context = s.context,
          .rank_a = std::uint16_t(s.my_rank),
          .task_a = std::uint16_t(s.task_of[s.my_rank]),
          .rank_b = std::uint16_t(rank),
          .task_b = std::uint16_t(s.task_of[rank]),
          .value = value};
}

// The slot is freed before the grant leaves, because the origin may send its next request as soon
// as it has the answer, and RMA_cmd takes a busy slot as fatal. The mutex is open during each
// send, so queue positions held by the caller are stale afterwards.
void send_grants(win_state_t& s, WinHold& hold, std::vector<Grant>& grants) {
  for (const Grant& g : grants) {
    rma_lock_slot_t& slot = g.unlock ? s.lock.unlock_slots[std::size_t(g.origin_rank)]
                                     : s.lock.lock_slots[std::size_t(g.origin_rank)];
    store_slot_state(slot, SlotState::free);
    const RMA_tag_t tag = notice(g.unlock ? Command::unlock_ack : Command::grant, s, g.origin_rank,
                                 g.origin_task, g.target_rank, 0);
    hold.unlock();
    send_tag(tag, g.origin_task);
    hold.lock();
  }
  grants.clear();
}

// Second half of a lock or unlock request, which RMA_cmd has left in the slot. A refusal is told
// to the origin in a grant notice before this task gives up; otherwise the request is queued and
// kick_locks decides.
void RMA_complete_lock_cmd(int*, void* argument, vorn::vorn_completion_info_t*) {
  const rma_lock_slot_t& slot = *static_cast<const rma_lock_slot_t*>(argument);
  WinHold hold;
  win_state_t* sp = state_of_context(int(slot.context));
  if (sp == nullptr) win_fatal(__LINE__);
  win_state_t& s = *sp;
  const bool unlock = Command(slot.command) == Command::unlock;
  LockStatus refusal = LockStatus::ok;
  if (unlock && s.epoch.epoch_status != 0) refusal = LockStatus::illegal_access;
  if (!unlock && !target_next(s.epoch.target_state, Event::lock))
    refusal = LockStatus::lock_exposed;
  if (refusal != LockStatus::ok) {
    const RMA_tag_t tag = notice(Command::grant, s, int(slot.origin_rank), int(slot.origin_task),
                                 int(slot.target_rank), std::int32_t(refusal));
    hold.unlock();
    send_tag(tag, int(slot.origin_task));
    win_fatal(__LINE__, int(refusal));
  }
  const rma_lock_req_t req{.link = -1,
                           .command = std::int32_t(slot.command),
                           .origin_task = std::int32_t(slot.origin_task),
                           .origin_rank = std::int32_t(slot.origin_rank),
                           .target_rank = std::int32_t(slot.target_rank),
                           .context = std::int32_t(slot.context)};
  if (s.lock.queue.insert(req, !unlock) < 0) win_fatal(__LINE__);
  kick_locks(s, hold);
}

}  // namespace

// Walks the queue from the head and grants what can be granted now. A request that must wait stays
// in place and the walk goes on behind it, so that an unlock further back can still be answered.
// prev is the entry before i, needed to unlink from the single chain, and -1 at the head.
void kick_locks(win_state_t& s, WinHold& hold) {
  std::vector<Grant> grants;
  const int own_task = s.task_of[s.my_rank];
  int prev = -1;
  for (int i = s.lock.queue.head(); i >= 0;) {
    // A copy, because the entry is removed before its link and other fields are used.
    const rma_lock_req_t e = s.lock.queue.at(i);
    const int o = e.origin_rank;
    const bool unlock = Command(e.command) == Command::unlock;
    if (unlock) {
      if (s.epoch.target_state != EpochState::lock) win_fatal(__LINE__, int(s.epoch.target_state));
      if (e.origin_task != own_task && s.exposure_state[o].load() == exposure::outside)
        win_fatal(__LINE__);
    } else if (s.epoch.target_state == EpochState::lock &&
               s.exposure_state[o].load() != exposure::outside) {
      win_fatal(__LINE__);
    }
    if (!lock_grantable(e.command, s.lock.lock_count, s.done[o].load(), s.expected[o].load())) {
      prev = i;
      i = e.link;
      continue;
    }
    s.lock.queue.remove(i, prev);
    const int next = e.link;
    if (unlock) {
      // With several shared holders the window stays in the lock state until the count reaches 0.
      if (s.lock.lock_count == 0) advance_target(s.epoch, Event::unlock);
      s.exposure_state[o].store(exposure::outside);
      // The counts restart at 0 for this origin's next lock, which sends totals of its own.
      s.done[o].store(0);
      s.received[o].store(0);
      s.expected[o].store(0);
    } else {
      // The first lock clears what an earlier epoch left in the exposure states; a further shared
      // lock must keep the other holders exposed.
      if (s.epoch.target_state != EpochState::lock)
        for (int r = 0; r < s.n; ++r) s.exposure_state[r].store(exposure::outside);
      s.exposure_state[o].store(exposure::exposed);
      advance_target(s.epoch, Event::lock);
    }
    grants.push_back({o, e.origin_task, e.target_rank, unlock});
    if (!unlock && Command(e.command) == Command::lock_exclusive) {
      send_grants(s, hold, grants);
      return;
    }
    if (int(grants.size()) == grants_per_round) {
      send_grants(s, hold, grants);
      // Other threads may have changed the chain while the grants were sent, so i and prev no
      // longer hold.
      prev = -1;
      i = s.lock.queue.head();
      continue;
    }
    i = next;
  }
  send_grants(s, hold, grants);
}

// Notices change the window's state on the spot; a lock or unlock request is written to the
// origin's slot and finished by RMA_complete_lock_cmd. No data follow the header, hence the null
// returns.
void* RMA_cmd(int*, void* header, std::uint32_t* header_length, vorn::vorn_msg_info_t* info,
              vorn::vorn_completion_handler_t* completion, void** argument) {
  // A control message is one RMA_tag_t, nothing else.
  if (*header_length != sizeof(RMA_tag_t)) win_fatal(__LINE__, *header_length);
  const RMA_tag_t& tag = *static_cast<const RMA_tag_t*>(header);
  WinHold hold;
  win_state_t* sp = state_of_context(tag.context);
  if (sp == nullptr) win_fatal(__LINE__, tag.context);
  win_state_t& s = *sp;
  const int r = tag.rank_a;
  if (r >= s.n || tag.rank_b >= s.n) win_fatal(__LINE__, r);

  if (tag.kind == TagKind::notice) {
    switch (tag.command) {
      case Command::post:
        // A post that arrives before this origin waits for it is counted for later instead of
        // being lost.
        if (s.access_state[r].load() == access::waiting) {
          s.access_state[r].store(access::allowed);
        } else {
          ++s.early_posts[std::size_t(r)];
        }
        break;
      case Command::complete:
        if (s.exposure_state[r].load() != exposure::waiting) win_fatal(__LINE__, r);
        // The total is stored before the state, so whoever sees completed also finds the total.
        s.expected[r].store(tag.value);
        s.exposure_state[r].store(exposure::completed);
        break;
      case Command::grant:
        if (s.access_state[tag.rank_b].load() != access::waiting) win_fatal(__LINE__);
        s.epoch.epoch_status = tag.value;
        s.access_state[tag.rank_b].store(access::allowed);
        break;
      case Command::unlock_ack: s.lock.unlock_acks[tag.rank_b].fetch_add(1); break;
      default: win_fatal(__LINE__, int(tag.command));
    }
    return nullptr;
  }
  if (tag.kind != TagKind::request || std::int16_t(tag.command) > std::int16_t(Command::unlock))
    win_fatal(__LINE__, int(tag.command));
  const bool unlock = tag.command == Command::unlock;
  // The total must be in place before the request is queued, since kick_locks hands it to
  // lock_grantable with the number done.
  if (unlock) s.expected[r].store(tag.value);
  rma_lock_slot_t& slot =
      unlock ? s.lock.unlock_slots[std::size_t(r)] : s.lock.lock_slots[std::size_t(r)];
  if (slot.state != SlotState::free) win_fatal(__LINE__, r);
  slot.command = std::uint32_t(tag.command);
  slot.origin_task = std::uint32_t(info->source);
  slot.target_rank = tag.rank_b;
  slot.origin_rank = std::uint32_t(r);
  slot.context = std::uint32_t(tag.context);
  // Stored last and with release order, after the fields it announces.
  store_slot_state(slot, SlotState::in_use);
  *completion = RMA_complete_lock_cmd;
  *argument = &slot;
  info->return_flags = vorn::return_flag::completion;
  return nullptr;
}

}  // namespace mpi::win

using namespace mpi;
using namespace mpi::win;

namespace {

// Accepted by MPI_Win_lock but without further effect: the lock is requested in the same way.
constexpr int nocheck = 0x200;

Error lock_checks(int lock_type, int rank, int assert, int w, const win_state_t& s) {
  // As unsigned, a negative type such as -1 becomes 4294967295 and fails the same test.
  if (unsigned(lock_type) > MPI_LOCK_SHARED) return win_error(Err::bad_lock_type, w, lock_type);
  if (rank < 0 || rank >= s.n) return win_error(Err::target_out_of_range, w, rank);
  if (assert != 0 && assert != nocheck) return win_error(Err::bad_assert, w, assert);
  if (Err e = origin_sync_check(s.epoch, Event::lock); e != Err::success) return win_error(e, w);
  // The own window in a fence with operations or a post epoch cannot be locked.
  if (rank == s.my_rank &&
      (s.epoch.target_state == EpochState::fence_busy || s.epoch.target_state == EpochState::pscw))
    return win_error(Err::lock_while_exposed, w);
  return {};
}

}  // namespace

MPI_ENTRY(int, Win_lock, int lock_type, int rank, int assert, MPI_Win win) {
  Entry call{"MPI_Win_lock"};
  WinHold hold;
  if (Error e = call.require(check_window(win))) return report(call, hold, e);
  win_state_t& s = *state_of_window(win);
  trace_context(s.comm);
  if (Error e = call.check(lock_checks(lock_type, rank, assert, win, s)))
    return report(call, hold, e);

  s.epoch.origin_mark = Mark::lock;
  for (int r = 0; r < s.n; ++r) s.access_state[r].store(access::outside);
  // Must be waiting before the request leaves: RMA_cmd treats a grant for a rank in another state
  // as fatal.
  s.access_state[rank].store(access::waiting);
  const Command command =
      lock_type == MPI_LOCK_EXCLUSIVE ? Command::lock_exclusive : Command::lock_shared;
  // An own window that can be locked at once needs no message; the state changes are those
  // kick_locks makes for a grant.
  if (rank == s.my_rank && lock_grantable(std::int32_t(command), s.lock.lock_count, 0, 0)) {
    if (s.epoch.target_state != EpochState::lock)
      for (int r = 0; r < s.n; ++r) s.exposure_state[r].store(exposure::outside);
    s.exposure_state[rank].store(exposure::exposed);
    s.access_state[rank].store(access::allowed);
    advance_target(s.epoch, Event::lock);
  } else {
    // For another rank the call returns without the grant, and RMA_ops_remote waits for it when an
    // operation is sent.
    const RMA_tag_t tag = request(command, s, rank, 0);
    BothReleased open{call, hold};
    send_tag(tag, s.task_of[rank]);
    // Local loads and stores need the lock itself: on the own window the call waits for it.
    if (rank == s.my_rank)
      tavo::tavo_wait_loop(tavo::Condition::low_bit_clear, word(s.access_state[rank]), nullptr,
                           nullptr, nullptr);
    if (Error e = open.relock()) return report(call, hold, e);
  }
  s.epoch.origin_mark = Mark::idle;
  advance_origin(s.epoch, Event::lock);
  return MPI_SUCCESS;
}

// The order is fixed: batched operations go out first, so that sent is final; once they have
// settled, the unlock request carries that total and the call waits for the target's answer.
MPI_ENTRY(int, Win_unlock, int rank, MPI_Win win) {
  Entry call{"MPI_Win_unlock"};
  WinHold hold;
  if (Error e = call.require(check_window(win))) return report(call, hold, e);
  win_state_t& s = *state_of_window(win);
  trace_context(s.comm);
  if (Error e = call.check([&]() -> Error {
        if (rank < 0 || rank >= s.n) return win_error(Err::target_out_of_range, win, rank);
        if (s.access_state[rank].load() == access::outside)
          return win_error(Err::rank_not_locked, win, rank);
        if (Err e = origin_sync_check(s.epoch, Event::unlock); e != Err::success)
          return win_error(e, win);
        return {};
      }()))
    return report(call, hold, e);

  s.epoch.origin_mark = Mark::unlock;
  if (concat_flush(call, hold, s) != 0) win_fatal(__LINE__);
  if (Error e = wait_settled(call, hold, s.access_state[rank], s.completed[rank], s.sent[rank]))
    return report(call, hold, e);
  // Odd before the request leaves; the answer adds 1, and the wait ends at the even value 2.
  // Setting it later could wipe out an early answer.
  s.lock.unlock_acks[rank].store(1);
  const RMA_tag_t tag = request(Command::unlock, s, rank, s.sent[rank].load());
  {
    BothReleased open{call, hold};
    send_tag(tag, s.task_of[rank]);
    tavo::tavo_wait_loop(tavo::Condition::low_bit_clear,
                         reinterpret_cast<const std::int32_t*>(&s.lock.unlock_acks[rank]), nullptr,
                         nullptr, nullptr);
    if (Error e = open.relock()) return report(call, hold, e);
  }
  // The answer word and the counters go back to 0 so that the next lock on this rank counts from
  // the start, as the target's do in kick_locks.
  s.lock.unlock_acks[rank].store(0);
  s.access_state[rank].store(access::outside);
  s.completed[rank].store(0);
  s.sent[rank].store(0);
  s.epoch.origin_mark = Mark::idle;
  advance_origin(s.epoch, Event::unlock);
  return MPI_SUCCESS;
}
