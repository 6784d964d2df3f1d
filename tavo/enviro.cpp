/*
 * Fills the gaps in the settings record, keeps its memory sizes within bounds and answers reads
 * and changes of single items. `tavo_env_init` works on the record that `tavo_environment` points
 * to, taking the eager limit first because the floor of the buffer memory depends on it. Two
 * defaults it picks are also put into the process environment as text. `tavo_env_get` and
 * `tavo_env_set` copy values through untyped pointers under the lock, and which items may be set
 * depends on the layer's state. The remaining functions parse service variables.
 */
#include "tavo/enviro.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tavo/errors.h"
#include "tavo/progress.h"

namespace [[gnu::visibility("hidden")]] tavo {

tavo_enviro_t tavo_enviro;
// Starts null, and the functions that use it do not test it, so it must point to a record before
// `tavo_env_init` or `tavo_env_get` runs.
tavo_enviro_t* tavo_environment = nullptr;
int application_set_eager_limit = 0;
int application_set_buffer_mem = 0;
char* EagerLimit = nullptr;

namespace {

// Room for the longest text written: "MP_RETRANSMIT_INTERVAL=400000" takes 29 characters and its
// terminator.
constexpr std::size_t export_text_size = 32;
char polling_text[export_text_size];
char retransmit_text[export_text_size];
char eager_limit_text[export_text_size];

constexpr std::int32_t default_buffer_memory = 0x4000000;  // 64 MiB
constexpr std::int32_t most_buffer_memory = 0x10000000;    // 256 MiB
constexpr std::int32_t buffer_per_eager = 50;
constexpr std::int32_t default_envelope_memory = 0x800000;  // 8 MiB
constexpr std::int32_t least_envelope_memory = 0x100000;    // 1 MiB
// The same interval in two units: the record holds 400000000 ns, the exported text 400000 us.
constexpr std::uint64_t default_polling_ns = 400000000;
constexpr int default_polling_us = 400000;
constexpr std::int32_t retransmit_user_space = 400000;
constexpr std::int32_t retransmit_ip = 10000;
constexpr std::int32_t default_lowest_context = 4;
constexpr std::int32_t default_context_limit = 2048;
constexpr std::int32_t default_callback_threads = 8;
constexpr std::int32_t default_stack_size = 0x18000;
constexpr std::int32_t most_eager_limit = 0x40000;
constexpr int most_hex_digits = 8;
constexpr int most_decimal_digits = 10;

// putenv keeps the pointer rather than a copy, so `text` must have static storage; a local buffer
// would leave the environment dangling.
void export_or_die(char* text) {
  if (putenv(text) != 0) giveup(rc(Err::internal));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::int32_t default_eager_limit(std::int32_t tasks) {
  constexpr struct {
    std::int32_t most_tasks;
    std::int32_t limit;
  } steps[] = {{256, 32768}, {512, 16384}, {1024, 8192}, {2048, 4096}, {4096, 2048}};
  // The steps ascend, so the first bound that holds is the tightest: 256 tasks get 32768, 257 get
  // 16384, and more than 4096 fall through to 1024.
  for (const auto& s : steps)
    if (tasks <= s.most_tasks) return s.limit;
  return 1024;
}

// Accepts plain decimal or 0x-prefixed hex and gives 0 for null or malformed text; a sign, a blank
// or one stray character rejects the whole value. "0x1F" gives 1 * 16 + 15 = 31.
std::uint32_t parse_debug_vector(const char* text) {
  if (text == nullptr) return 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::uint32_t value = 0;
    int digits = 0;
    for (const char* p = text + 2; *p; ++p) {
      const int d = hex_digit(*p);
      // Leading zeros count as digits too, so nine hex digits give 0 whatever their value; eight
      // fill the 32 bits exactly.
      if (d < 0 || ++digits > most_hex_digits) return 0;
      value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return value;
  }
  const std::size_t n = std::strlen(text);
  if (n > most_decimal_digits) return 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
  return static_cast<std::uint32_t>(std::strtol(text, nullptr, 10));
}

void get_mp_service_var() {
  mps_debug_vec = 0;
  mps_debug_vec |= parse_debug_vector(std::getenv("MP_S_DEBUG"));
}

char first_char(const char* variable) {
  const char* v = std::getenv(variable);
  return v && *v ? static_cast<char>(std::tolower(static_cast<unsigned char>(*v))) : 0;
}

// Later steps override earlier ones: defaults, then the single-thread case, then the explicit
// variables. MP_S_COUNT_LIMIT therefore wins over the 100000 set for a single thread, while
// MP_S_USE_SHARED_LOCK can only turn the shared lock on.
ServiceSettings progress_settings() {
  ServiceSettings s{100000, 1000, false};
  if (first_char("MP_SINGLE_THREAD") == 'y' && first_char("MP_MSG_API") == 'm') {
    s.count_limit = 100000;
    s.shared_lock = true;
  }
  if (const char* v = std::getenv("MP_S_POLL_COUNT"))
    s.poll_count = static_cast<std::uint32_t>(std::strtol(v, nullptr, 10));
  if (const char* v = std::getenv("MP_S_COUNT_LIMIT"))
    s.count_limit = static_cast<std::uint32_t>(std::strtol(v, nullptr, 10));
  if (!s.shared_lock && first_char("MP_S_USE_SHARED_LOCK") == 'y') s.shared_lock = true;
  return s;
}

void setting_notice(const tavo_enviro_t& e, const char* text, long long value) {
  if (e.task_id != 0) return;
  std::fprintf(stderr, "%s %lld.\n", text, value);
  std::fflush(stderr);
}

// Only writes the text and points `EagerLimit` at it; the putenv call is left to others.
void set_eager_limit_text(std::int32_t limit) {
  std::snprintf(eager_limit_text, sizeof eager_limit_text, "MP_EAGER_LIMIT=%d", limit);
  EagerLimit = eager_limit_text;
}

void tavo_env_init() {
  tavo_enviro_t& e = *tavo_environment;
  if (e.eager_limit == unset) {
    e.eager_limit = default_eager_limit(e.tasks);
    set_eager_limit_text(e.eager_limit);
  } else {
    application_set_eager_limit = 1;
  }

  if (e.buffer_memory == unset || e.buffer_memory == unset_ip) {
    // Must compare before `buffer_memory` is overwritten: an equal maximum holds the same "not
    // given" marker and takes the default too.
    if (e.max_buffer_memory == e.buffer_memory) e.max_buffer_memory = default_buffer_memory;
    e.buffer_memory = default_buffer_memory;
  } else {
    // Multiplied in 64 bits so that a large eager limit cannot overflow. With a limit of 32768 the
    // floor is 50 * 32768 = 1638400, so a request for 1000000 is raised to that and task 0 prints
    // a notice.
    const std::int64_t least = std::int64_t{buffer_per_eager} * e.eager_limit;
    if (e.buffer_memory > most_buffer_memory) {
      e.buffer_memory = most_buffer_memory;
      setting_notice(e, tavo_error_string(rc(Err::buffer_mem_changed)), e.buffer_memory);
    } else if (e.buffer_memory < least) {
      e.buffer_memory = static_cast<std::int32_t>(least);
      setting_notice(e, tavo_error_string(rc(Err::buffer_mem_changed)), e.buffer_memory);
    }
    application_set_buffer_mem = 1;
  }
  // Keeps the maximum at or above the initial size; this also replaces a maximum still unset at -1
  // when the buffer memory carried the other marker, -2.
  if (e.max_buffer_memory < e.buffer_memory) e.max_buffer_memory = e.buffer_memory;

  if (e.envelope_memory == unset)
    e.envelope_memory = default_envelope_memory;
  else if (e.envelope_memory < least_envelope_memory)
    e.envelope_memory = least_envelope_memory;

  // Both words at zero mean that no interval was given; an interval from the job is left alone and
  // not exported here.
  if (e.polling_seconds == 0 && e.polling_nanoseconds == 0) {
    e.polling_nanoseconds = default_polling_ns;
    std::snprintf(polling_text, sizeof polling_text, "MP_POLLING_INTERVAL=%d", default_polling_us);
    export_or_die(polling_text);
  }
  if (e.retransmit_interval == 0) {
    e.retransmit_interval = e.network_kind == 1 ? retransmit_user_space : retransmit_ip;
    std::snprintf(retransmit_text, sizeof retransmit_text, "MP_RETRANSMIT_INTERVAL=%d",
                  e.retransmit_interval);
    export_or_die(retransmit_text);
  }

  if (e.lowest_context == 0) e.lowest_context = default_lowest_context;
  if (e.context_limit == 0) e.context_limit = default_context_limit;
  if (e.callback_threads == 0) e.callback_threads = default_callback_threads;
  if (e.thread_stack_size == 0) e.thread_stack_size = default_stack_size;
  get_mp_service_var();
}

namespace {
// memcpy lets `out` have any alignment; the caller must provide room for the exact type of the
// item, four bytes for most but eight for `max_buffer_memory`.
template <class T>
void put(void* out, T v) {
  std::memcpy(out, &v, sizeof v);
}
template <class T>
T get(const void* in) {
  T v;
  std::memcpy(&v, in, sizeof v);
  return v;
}
}  // namespace

int tavo_env_get(int item, void* out) {
  Guard g{Take::plain};
  const tavo_enviro_t& e = *tavo_environment;
  switch (static_cast<EnvItem>(item)) {
    case EnvItem::tasks: put<std::int32_t>(out, e.tasks); return 0;
    case EnvItem::task_id: put<std::int32_t>(out, e.task_id); return 0;
    case EnvItem::interrupt_mode:
      // `e` refers to this same record, so the next line reads the refreshed mode.
      tavo_environment->interrupt_mode = tavo_queryintr();
      put<std::int32_t>(out, e.interrupt_mode);
      return 0;
    case EnvItem::polling_interval:
      // Gives out the address of the seconds word, not a value: the caller sees the live record,
      // nanoseconds following, and later changes show through it.
      put<const void*>(out, &tavo_environment->polling_seconds);
      return 0;
    case EnvItem::lowest_context: put<std::int32_t>(out, e.lowest_context); return 0;
    case EnvItem::context_limit: put<std::int32_t>(out, e.context_limit); return 0;
    case EnvItem::eager_limit: put<std::int32_t>(out, e.eager_limit); return 0;
    case EnvItem::buffer_memory: put<std::int32_t>(out, e.buffer_memory); return 0;
    case EnvItem::thread_stack_size: put<std::int32_t>(out, e.thread_stack_size); return 0;
    case EnvItem::wait_mode:
      put<std::int32_t>(out, static_cast<std::int32_t>(e.wait_mode));
      return 0;
    case EnvItem::statistics:
      put<std::int32_t>(out, static_cast<std::int32_t>(e.statistics));
      return 0;
    case EnvItem::callback_threads: put<std::int32_t>(out, e.callback_threads); return 0;
    case EnvItem::retransmit_interval: put<std::int32_t>(out, e.retransmit_interval); return 0;
    case EnvItem::receive_fifo_size: put<std::int32_t>(out, e.receive_fifo_size); return 0;
    case EnvItem::packet_size: put<std::int32_t>(out, e.packet_size); return 0;
    case EnvItem::packets_in_flight: put<std::int32_t>(out, e.packets_in_flight); return 0;
    case EnvItem::network_kind: put<std::int32_t>(out, e.network_kind); return 0;
    case EnvItem::transport_handle:
      if (!connected()) return rc(Err::not_connected);
      put<std::int32_t>(out, e.transport_handle);
      return 0;
    case EnvItem::instances: put<std::int32_t>(out, e.instances); return 0;
    case EnvItem::striping: put<std::int32_t>(out, e.striping); return 0;
    case EnvItem::max_buffer_memory: put<std::int64_t>(out, e.max_buffer_memory); return 0;
    case EnvItem::envelope_memory: put<std::int32_t>(out, e.envelope_memory); return 0;
  }
  // Numbers without an enumerator, such as 4, end here with `out` untouched.
  return rc(Err::bad_argument);
}

int tavo_env_set(int item, const void* in) {
  const LayerState s = tavoState.load();
  // Outside these two states the call returns 0 and stores nothing, so 0 alone does not prove that
  // the value was taken.
  if (s != LayerState::opened && s != LayerState::connected) return 0;
  Guard g{Take::plain};
  tavo_enviro_t& e = *tavo_environment;
  switch (static_cast<EnvItem>(item)) {
    case EnvItem::polling_interval: {
      // Takes two 64-bit words, seconds then nanoseconds, read directly, so `in` must be aligned
      // for them; `tavo_env_get` gives a pointer for this item instead.
      const auto* words = static_cast<const std::uint64_t*>(in);
      e.polling_seconds = words[0];
      e.polling_nanoseconds = words[1];
      return 0;
    }
    case EnvItem::statistics: e.statistics = get<Statistics>(in); return 0;
    case EnvItem::retransmit_interval: e.retransmit_interval = get<std::int32_t>(in); return 0;
    default: break;
  }
  // Once connected, only the interrupt mode may still change, and it is passed on to the
  // transport, whose code is returned.
  if (s == LayerState::connected) {
    if (static_cast<EnvItem>(item) != EnvItem::interrupt_mode) return rc(Err::not_initializing);
    e.interrupt_mode = get<std::int32_t>(in);
    return vorn::VORN_Senv(tavo_vorn_hndl, vorn::Setting::interrupt, e.interrupt_mode);
  }
  switch (static_cast<EnvItem>(item)) {
    case EnvItem::eager_limit: {
      const auto v = get<std::int32_t>(in);
      if (v > most_eager_limit) return rc(Err::bad_argument);
      e.eager_limit = v;
      return 0;
    }
    case EnvItem::buffer_memory: {
      std::int64_t v = get<std::int32_t>(in);
      if (v < 0) return rc(Err::bad_argument);
      // The ceiling here is 64 MiB, below the 256 MiB that `tavo_env_init` allows. The floor uses
      // the eager limit in force now, so set that first: with 65536, a request for 100 becomes
      // 3276800.
      if (v > default_buffer_memory) v = default_buffer_memory;
      if (v < std::int64_t{buffer_per_eager} * e.eager_limit)
        v = std::int64_t{buffer_per_eager} * e.eager_limit;
      e.buffer_memory = static_cast<std::int32_t>(v);
      return 0;
    }
    case EnvItem::wait_mode: e.wait_mode = get<WaitMode>(in); return 0;
    case EnvItem::callback_threads: {
      const auto v = get<std::int32_t>(in);
      // A negative count is stored as 0, which `tavo_env_init` treats as not given and turns into
      // 8 if it runs afterwards.
      e.callback_threads = v < 0 ? 0 : v;
      return 0;
    }
    case EnvItem::interrupt_mode: return rc(Err::not_connected);
    default: return rc(Err::bad_argument);
  }
}

}  // namespace gnu::visibility("hidden")]]tavo
