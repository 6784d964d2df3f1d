// Start-up, connection and shutdown of the layer.
//
// tavo_connect runs once, on the thread that initialises the library, before any other thread
// uses the layer; it still follows the lock discipline because the transport may run handlers as
// soon as they are registered. tavo_finalize wakes the callback threads, closes the transport
// first and frees only what no live thread and no later statistics report can reach.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/roq/messages.h"
#include "tavo/engine.h"
#include "tavo/errors.h"
#include "tavo/statistics.h"
#include "tavo/tavo.h"

namespace [[gnu::visibility("hidden")]] tavo {

// Per-task tables indexed by task number, with ntasks entries each. tavo_connect allocates them
// zeroed before the transport starts, and an ordinary tavo_finalize frees them after it has
// closed.
ip_state_t* ipState = nullptr;
op_state_t* opState = nullptr;
// Eager tokens each peer starts with, copied into every opState entry at connect. 0 goes together
// with an eager limit of 0.
std::int32_t mpid_tfctrl_enabled = 0;
std::int32_t tavo_tfctrl_hwmark = 0;

namespace {

// Set by the first tavo_connect and not cleared here, so a second call is refused even after a
// finalize.
std::uint32_t connect_local_lock = 0;
// Finalize swaps in 1, so one caller does the shutdown and a later or nested one gets
// finalize_reentered.
std::atomic<int> pipes_closed{0};

constexpr std::int64_t least_eager = 64;
constexpr std::int64_t most_eager = 0x40000;  // as the notice of a cut limit says
static_assert(most_eager == 262144);
constexpr std::int64_t least_tokens = 2;
constexpr std::int64_t fallback_per_task = 128;  // two tokens of the least eager limit
constexpr std::int64_t most_fallback_memory = 0x4000000;
// tavo_banner gets a bare pointer and writes up to this many bytes, so a caller's buffer must be
// at least this large.
constexpr std::size_t banner_size = 160;
constexpr std::uint32_t pool_refill = 100;
constexpr int header_bytes = sizeof(msg_header_t);
constexpr int flush_level = 3;

// The release word of the banner is cut from this text.
constexpr const char* version_string = "Tavo MPI transport tavo_rel_1.0.0, C++20";
constexpr const char* build_date = __DATE__ " " __TIME__;

int own_lock(int) { return tavo_mutex_lock(); }
int own_unlock(int) { return tavo_mutex_unlock(); }

// One pair of fork hooks for both mutexes keeps their order: the TAVO mutex, then the callback
// queue's. (Hooks registered apart would be taken last-registered first.)
void fork_prepare();
void fork_after();

int info_level() {
  const char* v = std::getenv("MP_INFOLEVEL");
  return v ? static_cast<int>(std::strtol(v, nullptr, 10)) : 0;
}

int tavo_open() {
  switch (tavoState.load()) {
    case LayerState::unopened: break;
    case LayerState::finalized: return rc(Err::init_after_finalize);
    case LayerState::closing: return 0;
    default: return rc(Err::already_initialized);
  }
  for (int i = 0; i < counters; ++i) set_counter(static_cast<Counter>(i), 0);
  tavo_env_init();
  if (int code = pipe_control_init()) return code;
  {
    // The waiter is reached through pipe_control.key, so this has to follow pipe_control_init.
    Guard g{Take::plain};
    my_waiter();
  }
  // The same release hook serves parent and child, since after the fork each has its own copy of
  // both held mutexes.
  if (int code = pthread_atfork(fork_prepare, fork_after, fork_after)) return code;
  Guard g{Take::plain};
  tavoState.store(LayerState::opened);
  return 0;
}

// Has to run before vorn_init, which reads shareLock and may overwrite both it and countLimit.
void apply_progress_settings() {
  const ServiceSettings s = progress_settings();
  pollCount = s.poll_count;
  countLimit = s.count_limit;
  shareLock = s.shared_lock ? 1 : 0;
  // putenv keeps the pointer instead of copying the text, so these strings need static, writable
  // storage.
  static char shm_no[] = "MP_SHARED_MEMORY=NO";
  static char shm_yes[] = "MP_SHARED_MEMORY=YES";
  if (std::getenv("MP_S_SHMCC"))
    putenv(shm_no);
  else if (!std::getenv("MP_SHARED_MEMORY"))
    putenv(shm_yes);
}

// Finds out whether the transport supports a transfer type by sending a header without data to
// this task itself. The caller reads the answer from the return code. It needs tavo_vorn_hndl set
// and the test handler registered.
int probe_transfer(vorn::XferType type) {
  std::uint64_t header = 0;
  vorn::vorn_xfer_t x{};
  x.type = type;
  x.target = static_cast<std::uint32_t>(tavo_environment->task_id);
  x.handler = static_cast<std::uint64_t>(Handler::test);
  x.header_length = probe_header_bytes;
  x.header = &header;
  return vorn::VORN_Xfer(tavo_vorn_hndl, &x);
}

int vorn_init() {
  tavo_enviro_t& e = *tavo_environment;
  int handle = -1;
  vorn::vorn_init_info_t info{};
  info.flags |= vorn::init_flag::thread_safe | vorn::init_flag::report_async_errors;
  info.level = vorn::interface_level;
  info.error_handler = vorn_asyn_err_hndlr;
  if (int code = vorn::VORN_Init(&handle, &info)) return code;
  const struct {
    vorn::vorn_header_handler_t fn;
    Handler number;
  } handlers[] = {{vorn_recv, Handler::recv},
                  {vorn_recv_vec, Handler::recv_vec},
                  {vorn_recv_ack, Handler::recv_ack},
                  {vorn_recv_lw, Handler::recv_lw},
                  {vorn_test, Handler::test}};
  for (const auto& h : handlers)
    if (int code = vorn::VORN_Addr_set(handle, h.fn, static_cast<int>(h.number))) return code;
  // Stored before the probes below, which send through tavo_vorn_hndl rather than the local
  // handle.
  e.transport_handle = tavo_vorn_hndl = handle;
  if (shareLock) {
    vorn_thread_func.command = vorn::UtilCmd::lock_functions;
    const int code = vorn::VORN_Util(handle, &vorn_thread_func);
    // A transport that cannot share the TAVO lock is no error: the layer goes on without sharing,
    // and 1000 replaces the countLimit chosen by apply_progress_settings.
    if (code == vorn::code(vorn::Err::not_offered)) {
      shareLock = 0;
      countLimit = 1000;
    } else if (code) {
      return code;
    }
  }
  if (e.interrupt_mode)
    if (int code = vorn::VORN_Senv(handle, vorn::Setting::interrupt, 1)) return code;
  if (int code = vorn::VORN_Senv(handle, vorn::Setting::interrupt_delay, 0)) return code;
  if (int code = vorn::VORN_Qenv(handle, vorn::Query::tasks, &e.tasks)) return code;

  // Lightweight transfers are optional. Success sets the flag unless the variable begins with 'n',
  // an unsupported type clears it, and any other code fails the start-up.
  const int lw = probe_transfer(vorn::XferType::lightweight);
  if (lw == 0) {
    if (first_char("MP_S_USE_LW_XFER") == 'n')
      e.flags &= ~flag_light_weight;
    else
      e.flags |= flag_light_weight;
  } else if (lw == vorn::code(vorn::Err::type_not_supported)) {
    e.flags &= ~flag_light_weight;
  } else {
    return lw;
  }
  // One-sided transfers are required, unlike lightweight ones: an unsupported type ends in giveup
  // unless the variable begins with 'y'.
  const int one_sided = probe_transfer(vorn::XferType::am_layout_long);
  if (one_sided == 0) return 0;
  if (one_sided == vorn::code(vorn::Err::type_not_supported)) {
    if (first_char("MP_S_NO_1SIDED_CALL") == 'y') return 0;
    giveup(rc(Err::back_level_transport));
    return 0;
  }
  return one_sided;
}

void vorn_term() {
  vorn::VORN_Term(tavo_vorn_hndl);
  tavo_vorn_hndl = -1;
}

}  // namespace

// Divides the buffer memory among the tasks as eager tokens, halving the eager limit while a task
// would get fewer than two. With a limit of 5000, 4 tasks and 40000 bytes, the limit rounds up to
// 8192, which gives 40000 / 32768 = 1 token; halved to 4096 it gives 40000 / 16384 = 2, so the
// result is limit 4096, 2 tokens and a high-water mark of 1.
void size_tokens(tavo_enviro_t& e) {
  if (e.eager_limit == 0) {
    mpid_tfctrl_enabled = tavo_tfctrl_hwmark = 0;
    return;
  }
  std::int64_t limit = 1;
  while (limit < e.eager_limit) limit <<= 1;
  limit = limit < least_eager ? least_eager : limit > most_eager ? most_eager : limit;
  // Kept so that the notice below can tell a cut to the top of the range from one made by the
  // halving.
  const std::int64_t in_range = limit;
  const std::int64_t tasks = e.tasks;
  std::int64_t tokens = e.max_buffer_memory / (tasks * limit);
  while (tokens < least_tokens && limit > least_eager - 1) {
    limit /= 2;
    tokens = e.max_buffer_memory / (tasks * limit);
  }
  if (tokens < least_tokens) {
    // At 128 bytes a task the 64 MiB ceiling is passed above 524288 tasks, and eager sending gets
    // no limit and no tokens. Below that the memory setting itself is changed to fit: 1000 tasks
    // get 128000 bytes.
    if (tasks * fallback_per_task > most_fallback_memory) {
      limit = tokens = 0;
    } else {
      tokens = least_tokens;
      limit = least_eager;
      e.max_buffer_memory = tasks * fallback_per_task;
      if (application_set_buffer_mem)
        setting_notice(e, tavo_error_string(rc(Err::buffer_mem_changed)), e.max_buffer_memory);
    }
  }
  mpid_tfctrl_enabled = static_cast<std::int32_t>(tokens);
  // Half the tokens, rounded up: 5 tokens give 3, and 0 stays 0.
  tavo_tfctrl_hwmark = static_cast<std::int32_t>((tokens + 1) / 2);
  // A limit that was only rounded up comes here too: 5000 that fits as 8192 is stored without a
  // notice, because nothing was cut. 300000 becomes 262144 and gets the first notice if the memory
  // suffices, the second if halving lowered it further.
  if (limit != e.eager_limit) {
    // A limit above the range is cut to its top; only a cut below that is for want of memory.
    if (application_set_eager_limit && e.eager_limit > limit) {
      if (limit == in_range)
        setting_notice(e, "ATTENTION: MP_EAGER_LIMIT is at most 262144, so the eager limit is",
                       limit);
      else
        setting_notice(e, tavo_error_string(rc(Err::eager_limit_reduced)), limit);
    }
    e.eager_limit = static_cast<std::int32_t>(limit);
    set_eager_limit_text(e.eager_limit);
  }
  // The environment refers to EagerLimit's own storage from here on, so that text must stay
  // allocated.
  if (EagerLimit && putenv(EagerLimit) != 0) giveup(rc(Err::internal));
}

namespace {
// Declared above; the callback mutex lives with the callback threads.
void fork_prepare() {
  pipe_control_mutex_get();
  callback_fork_prepare();
}
void fork_after() {
  callback_fork_after();
  pipe_control_mutex_free();
}
}  // namespace

// Brings the layer up in a fixed order: environment and lock, token sizes, tables, pools and
// queues, then the transport, and last the callback queues and the connected state. What a handler
// may touch must exist before vorn_init registers the handlers.
int tavo_connect(int ntasks, int task_id, int, error_function_t error_function,
                 tavo_enviro_t* environment) {
  // _check_lock returns true when the word was not 0, which means that an earlier call already
  // took it.
  if (_check_lock(&connect_local_lock, 0, 1)) return rc(Err::already_initialized);
  environment->tasks = ntasks;
  environment->task_id = task_id;
  // Filled in before vorn_init, which hands this structure to the transport when the lock is
  // shared.
  vorn_thread_func.lock_functions.lock = own_lock;
  vorn_thread_func.lock_functions.unlock = own_unlock;
  tavo_environment = environment;
  tavo_open();

  // Only task 0 prints, so a job shows one banner however many tasks it has.
  if (task_id == 0) {
    char banner[banner_size];
    const int code = tavo_banner(banner);
    roq::LockMsg();
    if (code == 0)
      roq::_sayMessage_noX(roq::Severity::quiet_notice, roq::roq_cat, roq::LauncherMessage::banner,
                           banner);
    else
      roq::_sayDebug_noX(1, "tavo_banner() return code=%d task %d", code, 0);
    roq::UnlockMsg();
  }

  {
    // This guard ends before vorn_init, so that handlers which take the TAVO lock are not held up
    // while the transport starts.
    Guard g{Take::plain};
    tavo_enviro_t& e = *environment;
    // Comes first because it may change eager_limit, which sizes the pools in init_mpi_mm, and
    // because it sets the token count given to each peer below.
    size_tokens(e);
    ipState =
        static_cast<ip_state_t*>(std::calloc(static_cast<std::size_t>(ntasks), sizeof(ip_state_t)));
    opState =
        static_cast<op_state_t*>(std::calloc(static_cast<std::size_t>(ntasks), sizeof(op_state_t)));
    if (ipState == nullptr || opState == nullptr) return out_of_memory_errno;
    for (int t = 0; t < ntasks; ++t) opState[t].send_tokens = mpid_tfctrl_enabled;
    pipes_closed = 0;
    if (int code = init_mpi_mm(e.eager_limit, e.buffer_memory, e.envelope_memory)) return code;
    mpid_shandles = MAO_init("shandles", sizeof(send_handle_t), 1, pool_refill);
    mpid_rhandles = MAO_init("rhandles", sizeof(recv_handle_t), 1, pool_refill);
    handlerq = MAO_init("uhandlers", sizeof(uhandler_t), 1, pool_refill);
    init_queues();
  }

  apply_progress_settings();
  const int code = vorn_init();
  if (info_level() > flush_level) std::fflush(stderr);

  Guard g{Take::plain};
  if (code) {
    std::fprintf(stderr, "MPI-VORN ERROR: vorn_init() failed with rc(%d)\n", code);
    return code;
  }
  tavo_enviro_t& e = *environment;
  e.next_free_handler = next_free_handler;
  int copy_buffer = 0, packet = 0, fifo = 0, in_flight = 0;
  vorn::VORN_Qenv(tavo_vorn_hndl, vorn::Query::copy_send_size, &copy_buffer);
  vorn::VORN_Qenv(tavo_vorn_hndl, vorn::Query::max_packet, &packet);
  vorn::VORN_Qenv(tavo_vorn_hndl, vorn::Query::recv_fifo_size, &fifo);
  vorn::VORN_Qenv(tavo_vorn_hndl, vorn::Query::max_outstanding, &in_flight);
  // The most data that fits in the transport's copy buffer together with a message header.
  CopySendBufSize = copy_buffer - header_bytes;
  e.copy_send_size = static_cast<std::int16_t>(CopySendBufSize);
  e.copy_buffer_size = copy_buffer;
  e.packet_size_copy = packet;
  e.receive_fifo_size = fifo;
  e.packet_size = packet;
  e.packets_in_flight = in_flight;
  // Widened before the multiplication: 65536-byte packets with 32768 in flight make 2^31, one more
  // than an int holds.
  fm_init(fifo, std::int64_t{packet} * in_flight, packet);
  set_error_function(error_function);
  if (int c = callbackQueuesInit()) return c;
  // Stored last, so an earlier error return leaves the layer short of connected.
  tavoState.store(LayerState::connected);
  return 0;
}

int tavo_finalize() {
  // Entered from the error function, the shutdown takes no Guard of its own here and leaves the
  // waiters, tables and pools allocated.
  if (callingErrorFunction) {
    if (pipes_closed.exchange(1)) return finalize_reentered;
    tavoState.store(LayerState::closing);
    wake_callback_threads_for_close();
    if (tavo_environment->statistics == Statistics::print) tavo_statistics_write(stdout);
    vorn_term();
    tavoState.store(LayerState::finalized);
    return 0;
  }
  if (!connected()) return rc(Err::not_connected);
  {
    Guard g{Take::plain};
    if (pipes_closed.exchange(1)) return finalize_reentered;
    // Must precede the wake-up: a callback thread tests this state when it wakes, and would
    // otherwise go back to sleep on the condition.
    tavoState.store(LayerState::closing);
  }
  // The threads need the TAVO lock on their way out: they are waited for without it.
  wake_callback_threads_for_close();
  {
    Guard g{Take::plain};
    MPID_special_delayed();
  }
  if (tavo_environment->statistics == Statistics::print) tavo_statistics_write(stdout);
  vorn_term();
  tavoState.store(LayerState::finalized);
  // The wait above gives up after 1000 rounds, so a thread stuck in a long callback may still be
  // alive. Returning here keeps the memory it could still use.
  if (callback_threads_alive() > 0) return rc(Err::callback_threads_alive);
  {
    Guard g{Take::plain};
    free_all_waiters();
    std::free(ipState);
    std::free(opState);
    ipState = nullptr;
    opState = nullptr;
  }
  close_tavo_mm();
  return 0;
}

int tavo_banner(char* buffer) {
  const tavo_enviro_t& e = *tavo_environment;
  char network[64];
  const char* kind = e.network_kind == 1 ? "us" : "ip";
  if (e.striping)
    std::snprintf(network, sizeof network, "%s(%s, %s) ", "64bit", kind, "Packet striping on");
  else
    std::snprintf(network, sizeof network, "%s(%s) ", "64bit", kind);

  char release[64] = "";
  // The last underscore stands before the number, and the three characters ahead of it are kept,
  // so the text up to the comma gives "rel_1.0.0".
  const char* underscore = std::strrchr(version_string, '_');
  if (underscore && underscore - version_string >= 3) {
    const char* from = underscore - 3;
    const char* comma = std::strchr(underscore, ',');
    const std::size_t n = comma ? static_cast<std::size_t>(comma - from) : std::strlen(from);
    std::snprintf(release, sizeof release, "%.*s", static_cast<int>(n), from);
  }

  std::tm when{};
  if (strptime(build_date, "%B %d %Y %T", &when) == nullptr) return 1;
  const std::time_t now = std::time(nullptr);
  std::tm local_now{};
  localtime_r(&now, &local_now);
  // The build text says nothing about daylight saving, which mktime takes into account, so the
  // flag in force now is used.
  when.tm_isdst = local_now.tm_isdst;
  const std::time_t built = std::mktime(&when);
  std::tm normalised{};
  localtime_r(&built, &normalised);
  char date[32];
  // asctime_r ends its text with a newline, so the banner breaks the line just before its final
  // space.
  asctime_r(&normalised, date);
  const int n = std::snprintf(buffer, banner_size, "%s %s %s %s ", network, release,
                              tavo_error_string(rc(Err::compiled_at)), date);
  // A banner cut to banner_size still counts as success; only a formatting error gives 1.
  return n < 0 ? 1 : 0;
}

}  // namespace gnu::visibility("hidden")]]tavo
