// MPI_Win_fence: the collective synchronisation that closes and opens fence epochs. Each task
// waits until its own operations have completed, tells every target how many it completed there,
// and waits until as many operations from every origin are done at its own window.
#include <vector>

#include "mpi/coll/alltoall.h"
#include "mpi/coll/barrier.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/type_record.h"
#include "mpi/win/operations.h"
#include "tavo/tavo.h"

using namespace mpi;
using namespace mpi::win;

namespace {

// Admits the four bits 0x400, 0x800, 0x1000 and 0x2000; only the two named below change the course
// of the fence.
constexpr int fence_asserts = 0x3c00;
constexpr int noprecede = 0x1000;
constexpr int nosucceed = 0x2000;

// A fence acts on both sides of the window, so both tables must allow it. Nothing is modified
// before all three tests pass.
Error fence_checks(int assert, int w, const win_state_t& s) {
  if (assert & ~fence_asserts) return win_error(Err::bad_assert, w, assert);
  if (Err e = origin_sync_check(s.epoch, Event::fence); e != Err::success) return win_error(e, w);
  if (Err e = target_sync_check(s.epoch, Event::fence); e != Err::success) return win_error(e, w);
  return {};
}

}  // namespace

MPI_ENTRY(int, Win_fence, int assert, MPI_Win win) {
  Entry call{"MPI_Win_fence"};
  InterruptsOff interrupts;
  WinHold hold;
  if (Error e = call.require(check_window(win))) return report(call, hold, e);
  win_state_t& s = *state_of_window(win);
  trace_collective(s.comm, 1);
  if (Error e = call.check(fence_checks(assert, win, s))) return report(call, hold, e);

  // Set only after the checks, which would otherwise refuse this call's own mark. While the mutex
  // is released below, the marks make synchronisations and new operations of other threads fail
  // with 460.
  s.epoch.origin_mark = s.epoch.target_mark = Mark::fence;
  if (concat_flush(call, hold, s) != 0) win_fatal(__LINE__);

  // Either promise, nothing before this fence or nothing after the last one, makes the counting
  // needless. All ranks must decide alike, because the alltoall inside is collective.
  if (!(assert& noprecede) && !(s.epoch.fence_assert & nosucceed)) {
    std::vector<std::int32_t> completed(std::size_t(s.n));
    std::vector<std::int32_t> expected(std::size_t(s.n));
    // The handlers take the window mutex to raise the counters awaited below, so holding it here
    // would stall the waits.
    hold.unlock();
    {
      Unlocked open{call};
      for (int t = 0; t < s.n; ++t)
        tavo::tavo_wait_loop(tavo::Condition::equal, word(s.completed[t]), word(s.sent[t]), nullptr,
                             nullptr);
      if (Error e = open.relock()) return report(call, hold, e);
    }
    for (int t = 0; t < s.n; ++t) completed[std::size_t(t)] = s.completed[t].load();
    // If rank 0 completed 3 operations at rank 1, rank 1 receives 3 in expected[0] and then waits
    // until its done[0] is 3.
    if (coll::_mpi_alltoall(completed.data(), 1, dt::int_, expected.data(), 1, dt::int_, s.comm,
                            nullptr, 0) != 0)
      win_fatal(__LINE__);
    for (int o = 0; o < s.n; ++o) s.expected[o].store(expected[std::size_t(o)]);
    {
      Unlocked open{call};
      for (int o = 0; o < s.n; ++o)
        tavo::tavo_wait_loop(tavo::Condition::equal, word(s.done[o]), word(s.expected[o]), nullptr,
                             nullptr);
      if (Error e = open.relock()) return report(call, hold, e);
    }
    hold.lock();
  }

  // Resetting puts every handle back on the free list and clears the counters, so it must come
  // after the waits, when no operation still uses them.
  s.origin.reset();
  s.target.reset();
  s.reset_counters();
  for (int r = 0; r < s.n; ++r) {
    s.access_state[r].store(access::free);
    s.exposure_state[r].store(exposure::exposed);
  }
  s.epoch.fence_assert = assert;
  s.epoch.origin_mark = s.epoch.target_mark = Mark::idle;
  advance_origin(s.epoch, Event::fence);
  advance_target(s.epoch, Event::fence);
  hold.unlock();
  interrupts.restore();
  // Holds each rank until all have reset; otherwise an operation of the next epoch could arrive
  // early and have its count wiped.
  if (coll::_mpi_barrier(s.comm, nullptr, 0) != 0) win_fatal(__LINE__);
  return MPI_SUCCESS;
}
