// General active-target synchronisation: a target exposes its window to a group of origins with
// MPI_Win_post and closes the exposure with MPI_Win_wait or a successful MPI_Win_test; an origin
// opens access to a group of targets with MPI_Win_start and closes it with MPI_Win_complete.
#include <vector>

#include "mpi/comm/group.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/trace_hook.h"
#include "mpi/win/operations.h"

using namespace mpi;
using namespace mpi::win;

namespace {

constexpr int nocheck = 0x200;
// The assertion bits that Win_post accepts are 0x200, 0x400 and 0x800; any other bit makes it fail
// with bad_assert.
constexpr int post_asserts = 0xe00;

// The window ranks of the group's members, or the error: 105 for no group, 444 for a member
// outside the window's group.
Error members_of(int g, int w, const win_state_t& s, std::vector<int>& ranks) {
  if (!valid_handle(handle_kind_t::group, g)) return win_error(Err::bad_group, w, g);
  const group_rec& gr = row<group_rec>(g);
  const group_rec& wg = group_of(s.comm);
  ranks.clear();
  for (int i = 0; i < gr.size; ++i) {
    // The two groups number their members differently, so the task id joins them: if member 0 runs
    // on task 7, its window rank is wg.rank_of[7]. A negative entry means the task is not in the
    // window's group. On that error `ranks` keeps the members found so far, so a caller uses it
    // only after success.
    const int r = wg.rank_of[gr.task_of[i]];
    if (r < 0) return win_error(Err::group_not_in_window, w, g);
    ranks.push_back(r);
  }
  return {};
}

// Builds the tag that one member of the window sends to window rank r. The value is 0 for a post;
// for a complete it is the number of operations the origin sent to r.
RMA_tag_t notice(Command command, const win_state_t& s, int r, std::int32_t value) {
  return {.kind = TagKind::notice,
          .command = command,
          .context = s.context,
          .rank_a = std::uint16_t(s.my_rank),
          .task_a = std::uint16_t(s.task_of[s.my_rank]),
          .rank_b = std::uint16_t(r),
          .task_b = std::uint16_t(s.task_of[r]),
          .value = value};
}

// Whether every origin exposed to has completed and its operations are done.
bool exposure_closed(const win_state_t& s) {
  for (int o = 0; o < s.n; ++o) {
    const std::int32_t e = s.exposure_state[o].load();
    if (e == exposure::outside) continue;
    // An odd state keeps the exposure open. An even one is not enough by itself: the operations
    // done must also equal the number expected, since some may still be under way when the state
    // changes.
    if ((e & 1) || s.done[o].load() != s.expected[o].load()) return false;
  }
  return true;
}

// Clears the states and counters of all ranks, not just those of the posted group, so it may run
// only once every exposed origin has settled. Win_wait gets there by waiting, Win_test by asking
// exposure_closed.
void close_exposure(win_state_t& s) {
  s.target.reset();
  for (int o = 0; o < s.n; ++o) {
    s.exposure_state[o].store(exposure::outside);
    s.done[o].store(0);
    s.received[o].store(0);
    s.expected[o].store(0);
  }
  s.epoch.target_mark = Mark::idle;
  advance_target(s.epoch, Event::complete_wait);
}

// Shared by Win_wait and Win_test, which call it before they touch the target mark, so a refused
// call leaves the exposure as it was.
Error wait_checks(int w, const win_state_t& s) {
  if (Err e = target_sync_check(s.epoch, Event::complete_wait); e != Err::success)
    return win_error(e, w);
  if (s.epoch.epoch_status == int(Err::origin_outside_group))
    return win_error(Err::origin_outside_group, w);
  return {};
}

}  // namespace

MPI_ENTRY(int, Win_post, MPI_Group group, int assert, MPI_Win win) {
  Entry call{"MPI_Win_post"};
  WinHold hold;
  if (Error e = call.require(check_window(win))) return report(call, hold, e);
  win_state_t& s = *state_of_window(win);
  trace_context(s.comm);
  std::vector<int> ranks;
  if (Error e = call.require(members_of(group, win, s, ranks))) return report(call, hold, e);
  if (Error e = call.check([&]() -> Error {
        if (assert & ~post_asserts) return win_error(Err::bad_assert, win, assert);
        if (Err e = target_sync_check(s.epoch, Event::start_post); e != Err::success)
          return win_error(e, win);
        return {};
      }()))
    return report(call, hold, e);

  for (int r = 0; r < s.n; ++r) s.exposure_state[r].store(exposure::outside);
  advance_target(s.epoch, Event::start_post);
  // The states must be in place before the window lock is let go and the first notice leaves,
  // because an origin may react as soon as its notice arrives.
  for (int r : ranks) {
    s.exposure_state[r].store(exposure::waiting);
    if (assert) s.assert_word[std::size_t(r)] = assert;
  }
  hold.unlock();
  // A start without checks consumes no notice, so none is sent when the post promises one.
  if (assert & nocheck) return MPI_SUCCESS;
  // One notice goes to each origin, with the global lock released around each send. The window
  // hold is already gone here, so an error is reported through `call` alone.
  for (int r : ranks) {
    const RMA_tag_t tag = notice(Command::post, s, r, 0);
    Unlocked open{call};
    send_tag(tag, s.task_of[r]);
    if (Error e = open.relock()) return call.report(e);
  }
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_start, MPI_Group group, int assert, MPI_Win win) {
  Entry call{"MPI_Win_start"};
  WinHold hold;
  if (Error e = call.require(check_window(win))) return report(call, hold, e);
  win_state_t& s = *state_of_window(win);
  trace_context(s.comm);
  std::vector<int> ranks;
  if (Error e = call.require(members_of(group, win, s, ranks))) return report(call, hold, e);
  if (Error e = call.check([&]() -> Error {
        if (assert != 0 && assert != nocheck) return win_error(Err::bad_assert, win, assert);
        if (Err e = origin_sync_check(s.epoch, Event::start_post); e != Err::success)
          return win_error(e, win);
        return {};
      }()))
    return report(call, hold, e);

  for (int r = 0; r < s.n; ++r) s.access_state[r].store(access::outside);
  // Win_start does not wait for the targets. Each one is either open at once or left waiting, and
  // Win_complete later hands that state to wait_settled.
  for (int r : ranks) {
    if (assert == nocheck) {
      s.assert_word[std::size_t(r)] = nocheck;
      s.access_state[r].store(access::allowed);
    } else if (s.early_posts[std::size_t(r)] > 0) {
      // The post notice came before this start. Using up exactly one keeps the others for later
      // starts: a count of 2 becomes 1, and access is allowed now.
      --s.early_posts[std::size_t(r)];
      s.access_state[r].store(access::allowed);
    } else {
      s.access_state[r].store(access::waiting);
    }
  }
  advance_origin(s.epoch, Event::start_post);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_complete, MPI_Win win) {
  Entry call{"MPI_Win_complete"};
  InterruptsOff interrupts;
  WinHold hold;
  if (Error e = call.require(check_window(win))) return report(call, hold, e);
  win_state_t& s = *state_of_window(win);
  trace_context(s.comm);
  if (Err e = origin_sync_check(s.epoch, Event::complete_wait); e != Err::success)
    if (Error err = call.check(win_error(e, win))) return report(call, hold, err);

  s.epoch.origin_mark = Mark::complete_wait;
  // Operations still collected in batches must leave before the loop below, which waits for each
  // target's operations to settle and then tells the target how many there were.
  if (concat_flush(call, hold, s) != 0) win_fatal(__LINE__);
  for (int t = 0; t < s.n; ++t) {
    if (s.access_state[t].load() == access::outside) continue;
    if (Error e = wait_settled(call, hold, s.access_state[t], s.completed[t], s.sent[t]))
      return report(call, hold, e);
    // Read before the counters are cleared, because the notice carries it: after three operations
    // to t, the target is told 3.
    const std::int32_t count = s.sent[t].load();
    s.sent[t].store(0);
    s.completed[t].store(0);
    s.access_state[t].store(access::outside);
    const RMA_tag_t tag = notice(Command::complete, s, t, count);
    // Both locks are released for the send. The counters and the access state of t are reset by
    // then, so whoever takes the lock meanwhile finds this target already closed.
    BothReleased open{call, hold};
    send_tag(tag, s.task_of[t]);
    if (Error e = open.relock()) return report(call, hold, e);
  }
  // The origin side of the epoch ends only after every target in the group has been sent its
  // notice.
  s.origin.reset();
  s.epoch.origin_mark = Mark::idle;
  advance_origin(s.epoch, Event::complete_wait);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_wait, MPI_Win win) {
  Entry call{"MPI_Win_wait"};
  InterruptsOff interrupts;
  WinHold hold;
  if (Error e = call.require(check_window(win))) return report(call, hold, e);
  win_state_t& s = *state_of_window(win);
  trace_context(s.comm);
  if (Error e = call.check(wait_checks(win, s))) return report(call, hold, e);

  s.epoch.target_mark = Mark::complete_wait;
  // The origins are waited for one after another. Their order does not matter, since the exposure
  // can close only when the last one has settled.
  for (int o = 0; o < s.n; ++o) {
    if (s.exposure_state[o].load() == exposure::outside) continue;
    if (Error e = wait_settled(call, hold, s.exposure_state[o], s.done[o], s.expected[o]))
      return report(call, hold, e);
  }
  close_exposure(s);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_test, MPI_Win win, int* flag) {
  Entry call{"MPI_Win_test"};
  WinHold hold;
  if (Error e = call.require(check_window(win))) return report(call, hold, e);
  win_state_t& s = *state_of_window(win);
  trace_context(s.comm);
  if (Error e = call.check(wait_checks(win, s))) return report(call, hold, e);
  if (Error e = call.check(required(flag, Arg::flag, win, handle_kind_t::window)))
    return report(call, hold, e);

  // The mark is set before the poke below, so that progress made there already sees a target that
  // is trying to complete.
  s.epoch.target_mark = Mark::complete_wait;
  // Without interrupt mode nothing moves unless someone polls: one poke first.
  {
    // The inner scope limits the release to the poke: both locks are back before exposure_closed
    // reads the states and counters.
    BothReleased open{call, hold};
    vorn::VORN_Probe(transport());
    if (Error e = open.relock()) {
      return report(call, hold, e);
    }
  }
  *flag = exposure_closed(s);
  if (*flag) {
    close_exposure(s);
  } else {
    // The exposure stays open. Only the mark goes back; states and counters remain for the next
    // MPI_Win_test or MPI_Win_wait.
    s.epoch.target_mark = Mark::idle;
  }
  return MPI_SUCCESS;
}
