#include "mpi/win/window_state.h"

#include <pthread.h>

#include <cstdio>

#include "mpi/comm/attributes.h"
#include "mpi/core/error_report.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/trace_hook.h"
#include "mpi/env/job_start.h"
#include "tavo/enviro.h"
#include "tavo/tavo.h"

namespace mpi::win {

namespace {

pthread_mutex_t _win_lock_mutex = PTHREAD_MUTEX_INITIALIZER;

// Room beyond the first window's context id: every context id and every live window's handle.
constexpr std::size_t map_room = 2048;
// Never destroyed: a transport thread may look a context up while the process exits, and the
// state of a window that was never freed (or whose free was refused) stays reachable to the end.
std::vector<win_state_t*>& ctx_win = *new std::vector<win_state_t*>;
std::vector<win_state_t*>& winbase = *new std::vector<win_state_t*>;

void place(std::vector<win_state_t*>& map, int at, win_state_t* s) {
  if (std::size_t(at) >= map.size()) map.resize(std::size_t(at) + map_room, nullptr);
  map[std::size_t(at)] = s;
}

win_state_t* find(const std::vector<win_state_t*>& map, int at) {
  return at >= 0 && std::size_t(at) < map.size() ? map[std::size_t(at)] : nullptr;
}

std::unique_ptr<Word[]> words(int n, std::int32_t value) {
  auto w = std::make_unique<Word[]>(std::size_t(n));
  for (int i = 0; i < n; ++i) w[std::size_t(i)].store(value, std::memory_order_relaxed);
  return w;
}

std::atomic<std::uint32_t> max_packet{0};

}  // namespace

win_state_t::win_state_t(int ranks)
    : n(ranks),
      sent(words(ranks, 0)),
      completed(words(ranks, 0)),
      received(words(ranks, 0)),
      done(words(ranks, 0)),
      expected(words(ranks, 0)),
      assert_word(std::size_t(ranks), 0),
      access_state(words(ranks, access::outside)),
      exposure_state(words(ranks, exposure::outside)),
      early_posts(std::size_t(ranks), 0),
      lock(ranks),
      epoch{.origin_state = EpochState::none,
            .target_state = EpochState::none,
            .origin_mark = Mark::idle,
            .target_mark = Mark::idle},
      bases(std::size_t(ranks)),
      disp_units(std::size_t(ranks)),
      sizes(std::size_t(ranks)) {}

void win_state_t::reset_counters() {
  for (int r = 0; r < n; ++r)
    for (Word* w : {&sent[r], &completed[r], &received[r], &done[r], &expected[r]})
      w->store(0, std::memory_order_relaxed);
}

win_state_t* state_of_context(int context) { return find(ctx_win, context); }
win_state_t* state_of_window(int w) { return find(winbase, w); }

void attach_state(win_state_t* s) {
  place(ctx_win, s->context, s);
  place(winbase, s->win, s);
}

void detach_state(win_state_t* s) {
  place(ctx_win, s->context, nullptr);
  place(winbase, s->win, nullptr);
}

void clear_contexts() {
  ctx_win.clear();
  winbase.clear();
}

void lock_windows() { thread_call(pthread_mutex_lock(&_win_lock_mutex)); }
void unlock_windows() { thread_call(pthread_mutex_unlock(&_win_lock_mutex)); }

BothReleased::BothReleased(Entry& call, WinHold& hold)
    : hold_(hold), global_((hold.unlock(), call)) {}

BothReleased::~BothReleased() {
  if (open_) relock();
}

Error BothReleased::relock() {
  open_ = false;
  if (Error e = global_.relock()) return e;
  hold_.lock();
  return {};
}

Error wait_settled(Entry& call, WinHold& hold, const Word& state, const Word& done,
                   const Word& expected) {
  if (!(state.load() & 1) && done.load() == expected.load()) return {};
  BothReleased open{call, hold};
  tavo::tavo_wait_loop(tavo::Condition::low_bit_clear_and_equal, word(state), word(done),
                       word(expected), nullptr);
  return open.relock();
}

InterruptsOff::InterruptsOff() {
  if (tavo::tavo_enviro.wait_mode == tavo::WaitMode::nopoll) return;
  int on = 0;
  if (vorn::VORN_Qenv(transport(), vorn::Query::interrupt, &on) != 0) win_fatal(__LINE__);
  if (on == 0) return;
  if (vorn::VORN_Senv(transport(), vorn::Setting::interrupt, 0) != 0) win_fatal(__LINE__);
  switched_ = true;
}

InterruptsOff::~InterruptsOff() { restore(); }

void InterruptsOff::restore() {
  if (!switched_) return;
  switched_ = false;
  if (vorn::VORN_Senv(transport(), vorn::Setting::interrupt, 1) != 0) win_fatal(__LINE__);
}

Error check_window(int w) {
  if (!valid_window(w)) return comm_error(Err::bad_win, w);
  return {};
}

int report(Entry& call, WinHold& hold, const Error& e) {
  if (hold.held()) hold.unlock();
  if (e.reported || e.kind != handle_kind_t::window) return call.report(e);
  _do_win_error(e.on, e.code, e.value, 0);
  call.sync_lock();
  return e.code;
}

cpp_err_call_t _do_cpp_win_err = nullptr;

int _do_win_error(int w, int code, std::int64_t value, int relock) {
  int handle = w;
  int has_value = value != ERR_NO_VALUE;
  const char* routine = routine_name();
  if (!_mpi_initialized) {
    int zero = 0;
    _fatal_error(&zero, &code, routine, &has_value, &value);
    return code;
  }
  const errh_rec& h = row<errh_rec>(comm_of(window(w).comm).errhandler);
  const bool held = holds_global_lock();
  if (held) _mpi_unlock();
  if (h.function) {
    if (h.language == Language::cxx && _do_cpp_win_err) {
      _do_cpp_win_err(h.function, &handle, &code, routine, &has_value, &value);
    } else {
      h.function(&handle, &code, routine, &has_value, &value);
    }
  }
  if (relock && held) _mpi_lock();
  return code;
}

void win_fatal(int line, std::int64_t value) { _exit_error(114, line, "mpi_win", long(value)); }

int transport() { return tavo::tavo_enviro.transport_handle; }

std::uint32_t header_limit() {
  if (max_packet.load() == 0) {
    int limit = 0;
    if (vorn::VORN_Qenv(transport(), vorn::Query::max_packet, &limit) != 0) win_fatal(__LINE__);
    max_packet.store(std::uint32_t(limit));
  }
  return max_packet.load();
}

namespace {

int transfer_tag(const RMA_tag_t& tag, int task) {
  vorn::vorn_xfer_t x{};
  x.type = vorn::XferType::am;
  x.target = std::uint32_t(task);
  x.handler = std::uint64_t(RMA_cmd_hndlr);
  x.header_length = sizeof tag;
  x.header = &tag;
  return vorn::VORN_Xfer(transport(), &x);
}

}  // namespace

void send_tag(const RMA_tag_t& tag, int task) {
  if (transfer_tag(tag, task) != 0) win_fatal(__LINE__, task);
}

RMA_tag_t sync_tag(TagKind kind, Command command, int own_task, int peer_task, int context,
                   std::int32_t value) {
  const bool lock_reply =
      kind == TagKind::notice && (command == Command::grant || command == Command::unlock_ack);
  return {.kind = kind,
          .command = command,
          .context = context,
          .rank_a = 0,
          .task_a = std::uint16_t(lock_reply ? peer_task : own_task),
          .rank_b = 0,
          .task_b = std::uint16_t(lock_reply ? own_task : peer_task),
          .value = value};
}

void send_sync_msg(WinHold& hold, TagKind kind, Command command, int peer_task, int context,
                   std::int32_t value, int line) {
  const RMA_tag_t tag =
      sync_tag(kind, command, tavo::tavo_enviro.task_id, peer_task, context, value);
  const bool held = hold.held();
  if (held) hold.unlock();
  if (const int rc = transfer_tag(tag, peer_task); rc != 0)
    std::fprintf(stderr, "Send sync. failed,rc=%d %s(%d)\n", rc, "mpi_win", line);
  if (held) hold.lock();
}

void trace_collective(int comm, std::uint32_t ahead, std::int32_t private_context) {
  if (!_trc_enabled) return;
  auto* record = static_cast<trace_rec_t*>(pthread_getspecific(_trc_key));
  if (record == nullptr) return;
  const comm_rec& c = comm_of(comm);
  record->context_id = c.context_id;
  record->sequence = 0u - (c.coll_seq + ahead);
  if (private_context != 0) record->kind = private_context;
}

int window_comm(int w) { return window(w).comm; }

}  // namespace mpi::win
