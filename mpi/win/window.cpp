// MPI_Win_create and MPI_Win_free, and the destruction of a window record.
#include <cstdlib>

#include "mpi/coll/allgather.h"
#include "mpi/coll/barrier.h"
#include "mpi/comm/attributes.h"
#include "mpi/comm/comm.h"
#include "mpi/comm/info.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/error_report.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/type_record.h"
#include "mpi/env/job_control.h"
#include "mpi/win/get_replies.h"
#include "mpi/win/window_state.h"
#include "tavo/tavo.h"

namespace mpi::win {

namespace {

constexpr auto window_kind = handle_kind_t::window;

// Windows of this task; the last one takes the get-reply pool with it.
int live_windows = 0;

Error create_checks(MPI_Aint size, int disp_unit, MPI_Info info, MPI_Comm comm) {
  if (!valid_comm(comm)) return comm_error(Err::bad_comm, comm);
  if (is_inter(comm)) return comm_error(Err::intercomm_not_allowed, comm, comm);
  if (size < 0) return comm_error(Err::bad_win_size, size, comm);
  if (disp_unit < 1) return comm_error(Err::bad_disp_unit, disp_unit, comm);
  if (info != -1 && !valid_handle(handle_kind_t::info, info))
    return comm_error(Err::bad_info, info, comm);
  return {};
}

// The "ORVEK_win_cache" hint in kilobytes, or -1.
std::int64_t cache_hint(MPI_Info info) {
  if (info == -1) return -1;
  for (const info_entry_t* e = mpi::info(info).first; e; e = e->next)
    if (e->key == std::uint32_t(InfoKey::win_cache) && e->valid) return e->parsed;
  return -1;
}

// Another thread's synchronisation (460) or operation (459) on the window.
Error busy(const win_state_t& s, int w) {
  if (s.epoch.origin_mark > Mark::operation) return win_error(Err::sync_in_progress, w);
  if (s.epoch.origin_mark == Mark::operation) return win_error(Err::operation_in_progress, w);
  if (s.epoch.target_mark > Mark::operation) return win_error(Err::sync_in_progress, w);
  return {};
}

void allgather_or_die(void* mine, void* all, int type, int comm) {
  if (coll::_mpi_allgather(mine, 1, type, all, 1, type, comm, nullptr, 0) != 0) win_fatal(__LINE__);
}

// The destructor of a window row, run by the handle table with the window mutex held.
void release_window(int w) {
  win_rec& r = window(w);
  if (win_state_t* s = state_of_window(w)) {
    detach_state(s);
    delete s;
  }
  drop_ref(handle_kind_t::comm, r.comm);
  std::free(r.name);
  delete r.desc;
  r = {.header = r.header, .comm = -1, .name = nullptr, .desc = nullptr};
}

const bool hooks_filled = [] {
  release_contents[int(window_kind)] = release_window;
  attr_hooks.window_comm = window_comm;
  attr_hooks.window_error = _do_win_error;
  return true;
}();

}  // namespace

}  // namespace mpi::win

using namespace mpi;
using namespace mpi::win;

MPI_ENTRY(int, Win_create, void* base, MPI_Aint size, int disp_unit, MPI_Info info, MPI_Comm comm,
          MPI_Win* win) {
  Entry call{"MPI_Win_create"};
  WinHold hold;
  if (Error e = call.check(create_checks(size, disp_unit, info, comm)))
    return report(call, hold, e);
  if (Error e = call.require(_mpi_multithreaded ? Error{} : comm_error(Err::win_needs_threads)))
    return report(call, hold, e);
  if (Error e = call.check(required(win, Arg::win, comm))) return report(call, hold, e);

  const int w = alloc_record(window_kind, 1);
  *win = w;
  hold.unlock();
  int priv = -1;
  if (_make_comm(0, comm, mpi::comm(comm).group, -1, -1, int(PredefinedErrh::fatal), 0, nullptr,
                 &priv, 0) != 0)
    win_fatal(__LINE__);
  const group_rec& g = group_of(priv);
  trace_collective(comm, 0, mpi::comm(priv).context_id);
  hold.lock();

  win_rec& r = window(w);
  r.comm = priv;
  r.name = nullptr;
  r.desc = new win_desc_t{std::uint64_t(reinterpret_cast<std::uintptr_t>(base)),
                          std::uint64_t(size), disp_unit};
  auto* s = new win_state_t(g.size);
  s->win = w;
  s->comm = priv;
  s->my_rank = g.my_rank;
  s->task_of = g.task_of;
  s->base = r.desc->base;
  s->size = r.desc->size;
  s->disp_unit = disp_unit;
  s->context = mpi::comm(priv).context_id;
  get_replies_open();
  ++live_windows;
  // The base is the attribute itself; the size and the displacement unit are the addresses of
  // the description's fields, as a program reads them.
  const auto address = [](const void* field) {
    return std::int64_t(reinterpret_cast<std::uintptr_t>(field));
  };
  const struct {
    PredefinedKeyval key;
    std::int64_t value;
  } predefined[] = {{PredefinedKeyval::win_base, std::int64_t(r.desc->base)},
                    {PredefinedKeyval::win_size, address(&r.desc->size)},
                    {PredefinedKeyval::win_disp_unit, address(&r.desc->disp_unit)}};
  attach_state(s);
  hold.unlock();
  for (const auto& [key, value] : predefined)
    if (_mpi_attr_put(w, int(key), value, AttrKind::window) != 0) win_fatal(__LINE__);

  std::uint64_t mine[2] = {s->base, s->size};
  std::int32_t unit = disp_unit;
  allgather_or_die(&mine[0], s->bases.data(), dt::long_, priv);
  allgather_or_die(&unit, s->disp_units.data(), dt::int_, priv);
  allgather_or_die(&mine[1], s->sizes.data(), dt::long_, priv);

  if (const int records = cache_records(cache_hint(info), s->n))
    s->cache = std::make_unique<win_cache_t>(s->n, records);

  if (++_mp_int_nb_clients == 1 && !_mp_int_user_in_charge) _mp_enableintr();
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_free, MPI_Win* win) {
  Entry call{"MPI_Win_free"};
  WinHold hold;
  if (Error e = call.check(required(win, Arg::win))) return report(call, hold, e);
  const int w = *win;
  if (Error e = call.check(check_window(w))) return report(call, hold, e);
  win_state_t& s = *state_of_window(w);
  if (Error e = call.check(busy(s, w))) return report(call, hold, e);
  trace_collective(s.comm, 1);

  {
    // A pending unlock of another task is served before the window goes away. An origin whose
    // slot is free has nothing pending: operations of an epoch it never closed are not waited
    // for, and the epoch's state refuses the free below.
    BothReleased open{call, hold};
    static constexpr std::int32_t slot_free = std::int32_t(SlotState::free);
    for (int o = 0; o < s.n; ++o) {
      const auto* state = reinterpret_cast<const std::int32_t*>(&s.lock.unlock_slots[o].state);
      if (std::atomic_ref<const std::int32_t>(*state).load(std::memory_order_acquire) == slot_free)
        continue;
      tavo::tavo_wait_loop(tavo::Condition::both_equal, state, &slot_free, word(s.done[o]),
                           word(s.expected[o]));
    }
    if (Error e = open.relock()) return report(call, hold, e);
  }
  hold.unlock();
  if (coll::_mpi_barrier(s.comm, nullptr, 0) != 0) win_fatal(__LINE__);
  hold.lock();
  s.epoch.origin_mark = s.epoch.target_mark = Mark::fence;

  // The marks stay up after a refusal: later calls on the window report 460.
  if (s.epoch.origin_state > EpochState::fence_idle)
    return report(call, hold, win_error(Err::free_in_access_epoch, w));
  if (s.epoch.target_state > EpochState::fence_idle)
    return report(call, hold, win_error(Err::free_in_exposure_epoch, w));

  hold.unlock();
  // A callback may free another window or communicator, and the tables may move meanwhile: the
  // record is looked up afresh for every slot.
  for (int k = 0; k < mpi::comm(s.comm).nslots; ++k) {
    if (!mpi::comm(s.comm).slots[k].present) continue;
    if (int rc = delete_callback(w, k, AttrKind::window, 0)) {
      call.sync_lock();
      return rc;
    }
  }
  hold.lock();
  s.epoch.origin_mark = s.epoch.target_mark = Mark::idle;
  if (--live_windows == 0) get_replies_close();
  _release(window_kind, win);
  hold.unlock();

  if (--_mp_int_nb_clients == 0 && !_mp_int_user_in_charge) _mp_disableintr();
  return MPI_SUCCESS;
}
