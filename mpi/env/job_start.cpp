/*
 * Turns the job's environment variables into transport settings, connects this task and has the
 * object model built on the connection. _mp_init_msg_passing calls _css_init and ends the process
 * if it fails. _css_init fills the shared tavo_enviro through the read helpers, which count bad
 * values in one OptionReader, and connects only when none was bad. The network is chosen first
 * because the memory defaults depend on it; after the connection come the clock, _mpi_init and the
 * one-sided handlers, in that order. What MPI_Init needs later is left in the globals below.
 */
#include "mpi/env/job_start.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "mpi/core/entry.h"
#include "mpi/core/error_report.h"
#include "mpi/core/global_lock.h"
#include "mpi/env/settings.h"
#include "mpi/env/start_services.h"
#include "platform/roq/clock.h"
#include "platform/roq/job_record.h"
#include "platform/roq/job_stop.h"
#include "platform/roq/messages.h"
#include "platform/roq/size_parsers.h"
#include "platform/vorn/vorn.h"
#include "tavo/tavo.h"

namespace mpi {

// This task's own wish for the report; _mpi_init combines the wishes of all tasks into
// _printenv_global, which decides whether it prints.
int _printenv_request = 0;
// A strdup copy of the script's name, or null when there is none; MPI_Init frees it once the
// report is done.
char* _printenv_script = nullptr;
int _printenv_global = 0;
int _requested_clock_source = int(ClockSource::unset);
// First this task's own answer from choose_clock, then, after _mpi_init, the agreement of all
// tasks. MPI_WTIME_IS_GLOBAL points at this variable, so it must keep its address.
int _wtime_global = 0;
// Keeps the answer from before the agreement, so that _css_init can tell whether this task has a
// global clock to shut down.
int _wtime_global_original = 0;
copy_fn_t _mpi_copy_normal = nullptr;
copy_fn_t _mpi_copy_to = nullptr;
copy_fn_t _mpi_copy_from = nullptr;
int RMA_recv_hndlr = 0;
int RMA_cmd_hndlr = 0;
int cp_buf_size = 0;
int _mpi_node_number = 0;
int the_port_number = 0;
// While this is nonzero, _mpi_init runs the performance check and then a barrier.
int should_we_chk_perf = 1;
OneSidedStart one_sided_start{};

namespace {

using tavo::tavo_enviro;

// Launcher catalog messages of the job start.
enum class LaunchMsg : int {
  no_network = 7,
  start_failed = 8,
  develop_level_note = 128,
  bad_option = 309,
  connect_failed = 310,
  bad_word_option = 311,
  no_global_clock = 382,
};

enum class NetworkKind : int { ip = 0, user_space = 1 };

constexpr int default_partition = 17;
// The buffers that use this have one byte more and start zeroed, so a copy cut at 24 characters
// still ends in a terminator.
constexpr int number_text_bytes = 24;  // longest number read from one side of MP_BUFFER_MEM

struct ZamdevelopWord {
  std::string_view word;
  int level;
};
// Words are in upper case because the lookup is exact, and their order here is the order in which
// a refusal lists them.
constexpr ZamdevelopWord zamdevelop_opts[] = {
    {"MIN", 0}, {"MINIMUM", 0}, {"NO", 1},  {"NOR", 1},     {"NORMAL", 1},
    {"DEB", 2}, {"DEBUG", 2},   {"DEV", 3}, {"DEVELOP", 3}, {"YES", 3},
};

struct WaitModeWord {
  std::string_view word;
  tavo::WaitMode mode;
};
constexpr WaitModeWord wait_modes[] = {
    {"POLL", tavo::WaitMode::poll},
    {"YIELD", tavo::WaitMode::yield},
    {"SLEEP", tavo::WaitMode::sleep},
    {"NOPOLL", tavo::WaitMode::nopoll},
};

constexpr int max_callback_threads = 8;
constexpr long max_stack_bytes = 209715200;  // 200 MiB
// The K limit is a round count: 200000 K is 204800000 bytes, a little under the 209715200 allowed
// for plain bytes and for 200 M.
constexpr int max_stack_kib = 200000;
constexpr int max_stack_mib = 200;

template <class... A>
void launcher_message(LaunchMsg number, A... args) {
  roq::_sayMessage_noX(roq::Severity::error, roq::roq_cat, int(number), args...);
}

// The words of a table, as a refusal lists them: "A, B or C".
template <class Row, std::size_t N>
std::string words_of(const Row (&table)[N]) {
  // For the four wait modes this gives "POLL, YIELD, SLEEP or NOPOLL": the last word gets " or ",
  // the ones between a comma.
  std::string words;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) words += i + 1 == N ? " or " : ", ";
    words += table[i].word;
  }
  return words;
}

// Counts the bad options so that all of them are reported before start-up gives up. Every task
// reads the same settings, so the first task alone says what is wrong with them.
struct OptionReader {
  int bad = 0;
  // Read when the reader is constructed, so the job record must already hold the task number.
  bool speaks = roq::mp_env().task == 0;

  void refuse(const char* variable, const char* value) {
    if (speaks) launcher_message(LaunchMsg::bad_option, variable, value);
    // Counted on every task, also the silent ones, so that all of them give up together.
    ++bad;
  }
  // The value is fetched again from the environment so that the message shows what the user typed,
  // not the upper-cased copy.
  void refuse_word(const char* variable, const std::string& words) {
    if (speaks)
      launcher_message(LaunchMsg::bad_word_option, variable, std::getenv(variable), words.c_str());
    ++bad;
  }

  // An upper-cased copy of the variable's value, or null when it is unset.
  const char* upper(const char* variable, char* copy, std::size_t bytes) {
    // The result points into the caller's buffer and is valid only as long as that is. Longer
    // values are cut to `bytes` - 1 characters.
    const char* value = std::getenv(variable);
    if (!value) return nullptr;
    std::strncpy(copy, value, bytes - 1);
    copy[bytes - 1] = '\0';
    roq::uppers(copy);
    return copy;
  }
};

bool equals_ignoring_case(const char* text, const char* word) {
  return text && strcasecmp(text, word) == 0;
}

// The network: the first variable that names one wins.
void choose_network(const char* mpi_network) {
  // The MP_VORN_ variables below count only when one of these two names the mpi_vorn interface.
  const bool vorn_api = equals_ignoring_case(std::getenv("MP_MSG_API"), "mpi_vorn") ||
                        equals_ignoring_case(std::getenv("TVSX_MSG_API"), "mpi_vorn");
  const char* text = nullptr;
  NetworkKind kind = NetworkKind::ip;
  if (mpi_network) {
    text = mpi_network;
    kind = NetworkKind::user_space;
  } else if (vorn_api && std::getenv("MP_VORN_NETWORK")) {
    text = std::getenv("MP_VORN_NETWORK");
    kind = NetworkKind::user_space;
  } else if (const char* inet = std::getenv("MP_CHILD_INET_ADDR")) {
    text = inet;
  } else if (vorn_api && std::getenv("MP_VORN_INET_ADDR")) {
    text = std::getenv("MP_VORN_INET_ADDR");
  } else {
    launcher_message(LaunchMsg::no_network,
                     std::getenv("KENDRBATCH") ? "network statement" : "MP_MSG_API value");
    // Without a network nothing can be connected, so this ends the process at once instead of
    // being counted with the bad options.
    std::exit(1);
  }
  // read_buffer_memory reads this to pick its default, so the network has to be chosen before it
  // runs.
  tavo_enviro.network_kind = int(kind);

  // "@3:..." asks for three adapter instances, striped. Without a ":" there is no count.
  if (text[0] == '@' && std::strchr(text, ':')) {
    // "@3:" gives 3 and turns striping on; "@1:" gives one instance and leaves striping as it was.
    const int instances = std::atoi(text + 1);
    tavo_enviro.instances = instances;
    if (instances > 1) tavo_enviro.striping = 1;
  }
}

// MP_BUFFER_MEM is "N", "N,M" or ",M": early-arrival memory and the budget the send tokens come
// from.
void read_buffer_memory(OptionReader& options) {
  // Both fields start at the marker for "not set", which differs between the two kinds of network;
  // what the variable does not name keeps it.
  const std::int32_t unset =
      tavo_enviro.network_kind == int(NetworkKind::user_space) ? tavo::unset : tavo::unset_ip;
  tavo_enviro.buffer_memory = unset;
  tavo_enviro.max_buffer_memory = unset;
  const char* value = std::getenv("MP_BUFFER_MEM");
  if (!value) return;

  const char* comma = std::strchr(value, ',');
  if (!comma) {
    std::int32_t n = 0;
    if (roq::pm_atoi(value, &n) != 0) return options.refuse("MP_BUFFER_MEM", value);
    // A single number serves as both values: "5000" sets the memory and its maximum to 5000.
    tavo_enviro.buffer_memory = n;
    tavo_enviro.max_buffer_memory = n;
    return;
  }
  // A trailing comma, as in "5000,", promises a maximum that is not there.
  if (comma[1] == '\0') return options.refuse("MP_BUFFER_MEM", value);

  char first[number_text_bytes + 1] = {};
  char second[number_text_bytes + 1] = {};
  std::strncpy(first, value, std::min<std::size_t>(std::size_t(comma - value), number_text_bytes));
  std::strncpy(second, comma + 1, number_text_bytes);
  // The maximum is parsed as 64 bits, while the first number has to fit in 32.
  std::int64_t maximum = 0;
  if (roq::pm_atoll(second, &maximum) != 0) return options.refuse("MP_BUFFER_MEM", value);
  // With ",M" there is no first number, so buffer_memory stays unset and only the maximum changes.
  if (comma != value) {
    std::int32_t n = 0;
    if (roq::pm_atoi(first, &n) != 0) return options.refuse("MP_BUFFER_MEM", value);
    tavo_enviro.buffer_memory = n;
  }
  tavo_enviro.max_buffer_memory = maximum;
}

// An unset variable and a refused one both leave the field at tavo::unset; the refusal is what
// stops the start.
void read_size(OptionReader& options, const char* variable, std::int32_t& field) {
  field = tavo::unset;
  if (const char* value = std::getenv(variable)) {
    std::int32_t n = 0;
    if (roq::pm_atoi(value, &n) != 0)
      options.refuse(variable, value);
    else
      field = n;
  }
}

void read_single_thread(OptionReader& options) {
  char copy[32];
  const char* value = options.upper("MP_SINGLE_THREAD", copy, sizeof copy);
  // NO is accepted but changes nothing: _mpi_multithreaded keeps the value it already had.
  if (!value || std::strcmp(value, "NO") == 0) return;
  if (std::strcmp(value, "YES") == 0)
    _mpi_multithreaded = 0;
  else
    options.refuse_word("MP_SINGLE_THREAD", "YES or NO");
}

void read_develop_level(OptionReader& options) {
  char copy[32];
  const char* value = options.upper("MP_ZAMDEVELOP", copy, sizeof copy);
  if (!value) {
    roq::mp_env().develop_level = develop_level_normal;
    return;
  }
  // `value` is already upper case, as develop_level_of requires.
  const int level = develop_level_of(value);
  if (level < 0) return options.refuse_word("MP_ZAMDEVELOP", words_of(zamdevelop_opts));
  roq::mp_env().develop_level = level;
  if (level >= develop_level_debug && roq::mp_env().task == 0)
    roq::_sayMessage_noX(roq::Severity::quiet_notice, roq::roq_cat,
                         int(LaunchMsg::develop_level_note), value);
}

void read_wait_mode(OptionReader& options) {
  char copy[32];
  // POLL is the default and is set before the lookup, so an unset variable needs no case of its
  // own.
  tavo_enviro.wait_mode = tavo::WaitMode::poll;
  const char* value = options.upper("MP_WAIT_MODE", copy, sizeof copy);
  if (!value) return;
  for (const WaitModeWord& w : wait_modes)
    if (w.word == value) {
      tavo_enviro.wait_mode = w.mode;
      return;
    }
  options.refuse_word("MP_WAIT_MODE", words_of(wait_modes));
}

void read_intervals(OptionReader& options) {
  std::int32_t us = 0;
  if (const char* value = std::getenv("MP_POLLING_INTERVAL")) {
    if (roq::pm_parse_int(value, 1, 2147483647, &us) != roq::parse_ok) {
      options.refuse("MP_POLLING_INTERVAL", value);
    } else {
      // Splits microseconds into whole seconds and nanoseconds: 1500000 becomes 1 second and
      // 500000000 nanoseconds. An unset variable leaves the fields as _css_init reset them.
      tavo_enviro.polling_seconds = std::uint64_t(us) / 1000000;
      tavo_enviro.polling_nanoseconds = std::uint64_t(us) % 1000000 * 1000;
    }
  }
  if (const char* value = std::getenv("MP_RETRANSMIT_INTERVAL")) {
    std::int32_t interval = 0;
    if (roq::pm_parse_int(value, 1000, 2147483647, &interval) != roq::parse_ok)
      options.refuse("MP_RETRANSMIT_INTERVAL", value);
    else
      tavo_enviro.retransmit_interval = interval;
  }
}

void read_interrupt_and_threads() {
  // Only the first letter counts, so "yes" and "Y" switch interrupts on and other values leave the
  // mode alone.
  if (const char* value = std::getenv("MP_CSS_INTERRUPT");
      value && (*value == 'y' || *value == 'Y'))
    tavo_enviro.interrupt_mode = 1;
  roq::_sayDebug_noX(1, "mp_css_interrupt is <%i>", tavo_enviro.interrupt_mode);
  if (const char* value = std::getenv("MP_S_MAX_CALLBACK_THREADS")) {
    const long n = std::strtol(value, nullptr, 10);
    // Values from 1 to 8 are taken as they are; a number outside that range, or text without a
    // number, gives 8 rather than a refusal.
    tavo_enviro.callback_threads =
        n >= 1 && n <= max_callback_threads ? int(n) : max_callback_threads;
  }
}

// MP_THREAD_STACKSIZE: bytes, or a number of K or M.
void read_stack_size(OptionReader& options) {
  char copy[64];
  const char* value = options.upper("MP_THREAD_STACKSIZE", copy, sizeof copy);
  if (!value) return;
  // The copy is upper-cased for the suffix test, so the refusal quotes the variable itself.
  const char* original = std::getenv("MP_THREAD_STACKSIZE");
  auto refuse = [&] { options.refuse("thread stacksize", original); };

  // An empty value is not a number and goes on to the suffix parser.
  bool all_digits = *value != '\0';
  for (const char* c = value; *c; ++c) all_digits = all_digits && std::isdigit((unsigned char)*c);
  if (all_digits) {
    const long long n = std::strtoll(value, nullptr, 10);
    // Exactly 209715200 is still accepted. The length test also refuses a small number padded with
    // zeros beyond ten characters.
    if (n >= max_stack_bytes + 1 || std::strlen(value) > 10) return refuse();
    tavo_enviro.thread_stack_size = std::int32_t(n);
    return;
  }
  char suffix = 0;
  char digits[64] = {};
  if (roq::pm_scan_str(value, 'M', 'K', &suffix, digits) != 0) return refuse();
  const long n = std::strtol(digits, nullptr, 10);
  // The count is checked against its own unit's limit before it is multiplied, so the product fits
  // in 32 bits: at most 209715200.
  if ((suffix == 'K' && n > max_stack_kib) || (suffix == 'M' && n > max_stack_mib)) return refuse();
  std::int32_t bytes = 0;
  // Zero skips the conversion and is stored as a stack size of 0.
  if (n != 0 && roq::pm_checkit(std::int32_t(n), suffix, &bytes) != 0) return refuse();
  tavo_enviro.thread_stack_size = bytes;
}

void read_reports() {
  if (const char* value = std::getenv("MP_STATISTICS")) {
    // Unrecognized words are ignored here, not refused, and statistics keep their reset value.
    if (equals_ignoring_case(value, "YES") || equals_ignoring_case(value, "Y"))
      tavo_enviro.statistics = tavo::Statistics::count;
    else if (equals_ignoring_case(value, "PRINT") || equals_ignoring_case(value, "P"))
      tavo_enviro.statistics = tavo::Statistics::print;
  }
  const char* value = std::getenv("MP_PRINTENV");
  if (!value || !*value) return;
  if (equals_ignoring_case(value, "NO")) return;
  _printenv_request = 1;
  // A value other than YES and NO is taken as the script to run, and it requests the report as
  // well.
  if (!equals_ignoring_case(value, "YES")) _printenv_script = strdup(value);
}

// Asks for the clock MP_CLOCK_SOURCE names; false for a value that names none.
bool choose_clock(OptionReader& options) {
  char copy[32];
  const char* value = options.upper("MP_CLOCK_SOURCE", copy, sizeof copy);
  // With no clock named, a global one is still asked for, but _css_init does not insist on getting
  // it.
  int ask_global = 1;
  if (!value) {
    _requested_clock_source = int(ClockSource::unset);
  } else if (std::strcmp(value, "SWITCH") == 0) {
    _requested_clock_source = int(ClockSource::global);
  } else if (std::strcmp(value, "ULMO") == 0 || std::strcmp(value, "OS") == 0) {
    _requested_clock_source = int(ClockSource::local);
    ask_global = 0;
  } else {
    // The count of bad options was checked before the connection, so here the false result is what
    // stops the start.
    options.refuse_word("MP_CLOCK_SOURCE", "SWITCH, OS or ULMO");
    return false;
  }
  // Both variables get the same answer now; _mpi_init later overwrites only the first.
  _wtime_global = _wtime_global_original = roq::_mp_Wtime_init(0, ask_global);
  roq::_sayDebug_noX(1, "_css_init: rc from WQTOclk_init is %d\n", _wtime_global);
  return true;
}

void* DFLT_fmemcpy(void* destination, const void* source, std::size_t bytes) {
  return std::memcpy(destination, source, bytes);
}

// Every copy the library makes goes through these three hooks; nothing sets them but this.
void _mpi_memcpy(copy_fn_t* normal, copy_fn_t* to_shm, copy_fn_t* from_shm) {
  *normal = *to_shm = *from_shm = DFLT_fmemcpy;
}

// Reserves two consecutive handler indexes, with a next free index of 5 the values 5 and 6,
// leaving 7. Both are reserved even if a handler is absent, so the numbering does not depend on
// which ones exist.
int register_one_sided_handlers() {
  int result = int(JobStart::ok);
  if (one_sided_start.clear_contexts) one_sided_start.clear_contexts();
  cp_buf_size = tavo_enviro.copy_buffer_size;
  RMA_recv_hndlr = int(tavo_enviro.next_free_handler);
  RMA_cmd_hndlr = RMA_recv_hndlr + 1;
  tavo_enviro.next_free_handler += 2;
  const std::pair<int, vorn::vorn_header_handler_t> handlers[] = {
      {RMA_recv_hndlr, one_sided_start.recv}, {RMA_cmd_hndlr, one_sided_start.cmd}};
  for (const auto& [index, handler] : handlers) {
    if (!handler) continue;  // no one-sided room in this build
    if (int rc = vorn::VORN_Addr_set(tavo_enviro.transport_handle, handler, index)) {
      const char* text = tavo::tavo_error_string(rc);
      launcher_message(LaunchMsg::connect_failed, roq::mp_env().task, text);
      roq::_sayDebug_noX(1, "VORN_Addr_set in _css_init return code = %d, task %d", rc,
                         roq::mp_env().task);
      // The loop goes on after a failure, so that each handler that cannot be registered is
      // reported.
      result = int(JobStart::failed);
    }
  }
  return result;
}

}  // namespace

// Matches exactly, so callers pass upper-case words; -1 means the word is not in the table.
int develop_level_of(const char* word) {
  for (const ZamdevelopWord& w : zamdevelop_opts)
    if (w.word == word) return w.level;
  return -1;
}

int _css_init(int ntasks) {
  // Clears the settings before the helpers run, since several of them write a field only when its
  // variable is set.
  tavo_enviro = {};
  int partition = default_partition;
  OptionReader options;

  choose_network(std::getenv("MP_MPI_NETWORK"));
  read_buffer_memory(options);
  read_size(options, "MP_EAGER_LIMIT", tavo_enviro.eager_limit);
  read_size(options, "MP_MSG_ENVELOPE_BUF", tavo_enviro.envelope_memory);
  read_single_thread(options);
  read_develop_level(options);
  read_wait_mode(options);
  read_intervals(options);
  read_interrupt_and_threads();
  read_stack_size(options);
  read_reports();
  for (const char* variable : read_io_settings()) options.refuse(variable, std::getenv(variable));
  // Checked once, after all the settings are read and before connecting, so one run names all the
  // bad values.
  if (options.bad) return int(JobStart::bad_option);

  // atoi makes text that is not a number partition 0, not the default.
  if (const char* value = std::getenv("MP_PARTITION")) partition = std::atoi(value);

  roq::_sayDebug_noX(1, "About to call tavo_connect");
  // The three hooks must be filled before they are handed to the transport on the next line.
  _mpi_memcpy(&_mpi_copy_normal, &_mpi_copy_to, &_mpi_copy_from);
  tavo::tavo_set_copy_hooks(_mpi_copy_normal, _mpi_copy_to, _mpi_copy_from);
  const std::time_t connect_start = std::time(nullptr);
  const int rc =
      tavo::tavo_connect(ntasks, roq::mp_env().task, partition, _error_handler, &tavo_enviro);
  roq::_sayDebug_noX(1, "Elapsed time for tavo_connect: %d seconds",
                     int(std::time(nullptr) - connect_start));
  if (rc != 0) {
    const char* text = tavo::tavo_error_string(rc);
    launcher_message(LaunchMsg::connect_failed, roq::mp_env().task, text);
    roq::_sayDebug_noX(1, "tavo_connect return code = %d, task %d", rc, roq::mp_env().task);
    return int(JobStart::failed);
  }

  // Follows the connection and precedes _mpi_init, whose agreement among the tasks starts from the
  // answer stored here.
  if (!choose_clock(options)) return int(JobStart::bad_option);

  roq::_sayDebug_noX(1, "About to call _ccl_init");
  const std::time_t init_start = std::time(nullptr);
  // Needs the connected transport, because it already runs a collective over the world to agree on
  // the clock and the report.
  _mpi_init();
  roq::_sayDebug_noX(1, "Elapsed time for _ccl_init: %d seconds",
                     int(std::time(nullptr) - init_start));

  // Zero now means that at least one task has no global clock. A task that did get one shuts it
  // down, so that all fall back alike; this is an error only if MP_CLOCK_SOURCE=SWITCH demanded
  // it.
  if (!_wtime_global) {
    if (_wtime_global_original) roq::_mp_Wtime_term();
    if (_requested_clock_source == int(ClockSource::global)) {
      launcher_message(LaunchMsg::no_global_clock);
      return int(JobStart::bad_option);
    }
  }
  return register_one_sided_handlers();
}

void _mp_init_msg_passing(int caller) {
  roq::_sayDebug_noX(1, caller == int(StartCaller::launcher_main)
                            ? "Executing _mp_init_msg_passing() from mp_main()..."
                        : caller == int(StartCaller::mpi_init)
                            ? "Executing _mp_init_msg_passing() from MPI_Init()..."
                            : "_mp_init_msg_passing() called from unknown function");
  // Set before _css_init, so the node number is in place while the object model is built.
  _mpi_node_number = _getQIBnn();
  // Only negative codes end the process. Failures other than bad settings can concern a single
  // task, so each task reports its own.
  if (const int rc = _css_init(roq::mp_procs()); rc < 0) {
    // Bad settings are the job's, and the first task has named them.
    if (rc != int(JobStart::bad_option) || roq::mp_env().task == 0)
      launcher_message(LaunchMsg::start_failed, rc);
    std::exit(1);
  }
}

}  // namespace mpi
