#include "mpi/core/error_report.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "mpi/core/argument_names.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/entry.h"
#include "mpi/core/error_table.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/user_errors.h"
#include "platform/roq/job.h"
#include "platform/roq/job_record.h"
#include "platform/roq/job_stop.h"
#include "platform/roq/messages.h"
#include "platform/vorn/vorn.h"
#include "tavo/tavo.h"

namespace mpi {

int _mpi_msgs_stopped = 0;
cpp_err_call_t _do_cpp_comm_err = nullptr;
async_error_fn _error_handler = _async_error_handler;
errh_fn_t _cpp_throw_error = nullptr;

namespace {

constexpr int message_ids = 950;
constexpr int first_transport_id = 901;
constexpr int first_transport_reserve = 923;
constexpr int first_reserved_id = 933;
constexpr int id_bytes = 20;

// The catalog id of message n is entry n - 1: "0032-001" to "0032-900", "TAVO-901" to "TAVO-922",
// "TAVO_ERR_RESERVE_09" down to "TAVO_ERR_RESERVE_00" for 923 to 932, then "Reserved".
constexpr auto make_mpi_names() {
  std::array<std::array<char, id_bytes>, message_ids> ids{};
  for (int n = 1; n <= message_ids; ++n) {
    std::string_view prefix = n < first_transport_id        ? "0032-"
                              : n < first_transport_reserve ? "TAVO-"
                              : n < first_reserved_id       ? "TAVO_ERR_RESERVE_"
                                                            : "Reserved";
    auto& id = ids[n - 1];
    std::size_t at = 0;
    for (char c : prefix) id[at++] = c;
    if (n >= first_reserved_id) continue;
    if (n >= first_transport_reserve) {
      const int reserve = first_reserved_id - 1 - n;  // 923 is 09, 932 is 00
      id[at++] = char('0' + reserve / 10);
      id[at++] = char('0' + reserve % 10);
    } else {
      id[at++] = char('0' + n / 100);
      id[at++] = char('0' + n / 10 % 10);
      id[at++] = char('0' + n % 10);
    }
  }
  return ids;
}
constexpr auto mpi_names_text = make_mpi_names();
static_assert(std::string_view(mpi_names_text[0].data()) == "0032-001");
static_assert(std::string_view(mpi_names_text[921].data()) == "TAVO-922");
static_assert(std::string_view(mpi_names_text[922].data()) == "TAVO_ERR_RESERVE_09");
static_assert(std::string_view(mpi_names_text[931].data()) == "TAVO_ERR_RESERVE_00");
static_assert(std::string_view(mpi_names_text[949].data()) == "Reserved");

}  // namespace

std::span<const char* const> mpi_names() {
  static const auto table = [] {
    std::array<const char*, message_ids> t{};
    for (int i = 0; i < message_ids; ++i) t[i] = mpi_names_text[i].data();
    return t;
  }();
  return table;
}

namespace {

constexpr bool never_printed(int code) {
  return code == int(Err::argument_error_elsewhere) || code == int(Err::mismatch_elsewhere);
}

// What the transport's asynchronous error callback is told when a peer's connection is gone.
constexpr int lost_connection = 6;

constexpr bool has_a_value(std::int64_t value) { return value != ERR_NO_VALUE; }

int own_task() { return roq::mp_env().task; }

constexpr std::size_t line_bytes = 512;

// Renders catalog message `code` of "qarvo.cat" into `text` with `args`, without the newline the
// renderer ends it with.
template <class... Args>
void render(int code, char* text, std::size_t bytes, const Args&... args) {
  const roq::CatalogHandle catalog =
      roq::initMessage_noX(error_catalog_name, roq::catalog_set, mpi_names());
  const roq::Destination before =
      roq::setMessageDestination_noX(roq::Destination::buffer, roq::DestinationScope::thread);
  roq::setMessageBuffer(text, bytes);
  const int produced = roq::_sayMessage_noX(roq::Severity::error, catalog, code, args...);
  roq::setMessageDestination_noX(before, roq::DestinationScope::thread);
  roq::closeMessage_noX(catalog);
  if (produced <= 0) text[0] = '\0';
  if (const std::size_t n = std::strlen(text); n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
}

// The catalog id of message `code`; a code with no message (MPI_SUCCESS, which the application
// may hand to MPI_Comm_call_errhandler) has none.
const char* message_id(int code) {
  return code >= 1 && code <= message_ids ? mpi_names()[std::size_t(code - 1)] : "(no id)";
}

// One line of a message: its id and text, then the routine and the task, which every message
// carries whether or not it has a value to show. A report outside any routine (a program's exit,
// say) names the task alone.
std::string_view format_line(std::span<char, line_bytes> line, int code, const char* text,
                             const char* routine) {
  const int n = routine ? std::snprintf(line.data(), line.size(), "ERROR: %s %s, in %s, task %d\n",
                                        message_id(code), text, routine, own_task())
                        : std::snprintf(line.data(), line.size(), "ERROR: %s %s, task %d\n",
                                        message_id(code), text, own_task());
  return {line.data(), n > 0 ? std::min(std::size_t(n), line.size() - 1) : 0};
}

// The line on standard error, written at once.
void print_line(int code, const char* text, const char* routine) {
  char line[line_bytes];
  const std::string_view whole = format_line(line, code, text, routine);
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, whole.data(), whole.size());
}

}  // namespace

void _print_message(int code, const char* routine, int has_value, std::int64_t value) {
  if (_mpi_msgs_stopped || never_printed(code)) return;
  char text[line_bytes];
  roq::LockMsg();
  if (code > last_library_code) {
    char user[user_error_text_bytes];
    user_error_text(code, user, sizeof user);
    render(int(Err::user_error), text, sizeof text, static_cast<const char*>(user));
    print_line(int(Err::user_error), text, routine);
  } else {
    // The text takes the value only when it shows one; a value it has no place for is dropped,
    // and a text that wants one it was not given shows a placeholder.
    const ErrorRow* row = error_row(code);
    const bool shows_number = row && row->value == Value::number;
    const char* argument =
        has_value && row && row->value == Value::argument ? argument_name(value) : nullptr;
    if (has_value && shows_number)
      render(code, text, sizeof text, static_cast<long long>(value));
    else if (argument)
      render(code, text, sizeof text, argument);
    else
      render(code, text, sizeof text);
    print_line(code, text, routine);
  }
  roq::UnlockMsg();
}

namespace {

// The arguments after the code, as the library passes them to every handler.
struct HandlerArgs {
  const char* routine;
  int* has_value;
  std::int64_t* value;
};

HandlerArgs handler_args(va_list args) {
  HandlerArgs a;
  a.routine = va_arg(args, const char*);
  a.has_value = va_arg(args, int*);
  a.value = va_arg(args, std::int64_t*);
  return a;
}

}  // namespace

void _fatal_error(int*, int* code, ...) {
  va_list args;
  va_start(args, code);
  const HandlerArgs a = handler_args(args);
  va_end(args);
  _print_message(*code, a.routine, *a.has_value, *a.value);
  roq::_mp_stopall(roq::stop_fatal);
}

void _exception_error(int* handle, int* code, ...) {
  va_list args;
  va_start(args, code);
  const HandlerArgs a = handler_args(args);
  va_end(args);
  if (!_cpp_throw_error) _fatal_error(handle, code, a.routine, a.has_value, a.value);
  // The job ends without a word from the handler, so the text goes first, as a fatal error's does.
  _print_message(*code, a.routine, *a.has_value, *a.value);
  call_errhandler(_cpp_throw_error, handle, code, a.routine, a.has_value, a.value);
}

void _return_error(int*, int* code, ...) {
  if (develop_level() < develop_level_develop) return;
  va_list args;
  va_start(args, code);
  const HandlerArgs a = handler_args(args);
  va_end(args);
  _print_message(*code, a.routine, *a.has_value, *a.value);
}

void _warn_error(int*, int* code, ...) {
  va_list args;
  va_start(args, code);
  const HandlerArgs a = handler_args(args);
  va_end(args);
  _print_message(*code, a.routine, *a.has_value, *a.value);
}

int _do_error(int comm, int code, std::int64_t value, int relock) {
  const char* routine = routine_name();
  int has_value = has_a_value(value);
  if (!_mpi_initialized) {
    int handle = 0;
    call_errhandler(_fatal_error, &handle, &code, routine, &has_value, &value);
  }

  const errh_rec& errh = row<errh_rec>(comm_of(comm).errhandler);
  if (never_printed(code) && comm_of(comm).errhandler != int(PredefinedErrh::returns)) sleep(5);

  const bool was_locked = _mpi_multithreaded && holds_global_lock();
  if (was_locked) _mpi_unlock();
  if (errh.function) {
    int handle = comm;
    int reported = code;  // the handler may change it; the routine still returns `code`
    if (errh.language != Language::cxx)
      call_errhandler(errh.function, &handle, &reported, routine, &has_value, &value);
    else if (_do_cpp_comm_err)
      _do_cpp_comm_err(errh.function, &handle, &reported, routine, &has_value, &value);
  }
  if (relock && was_locked) _mpi_lock();
  return code;
}

namespace {

// A message whose value is a text: 114 (where an internal call failed), 171 (the transport's own
// words).
void print_text_message(int code, const char* detail) {
  char text[line_bytes];
  roq::LockMsg();
  render(code, text, sizeof text, detail);
  print_line(code, text, routine_name());
  roq::UnlockMsg();
}

}  // namespace

void _exit_error(int code, int line, const char* file, long value) {
  if (code == int(Err::internal_failure)) {
    if (!_mpi_msgs_stopped) {
      const char* base = file ? std::strrchr(file, '/') : nullptr;
      base = base ? base + 1 : (file ? file : "");
      char text[256];
      std::snprintf(text, sizeof text, "< %s : %d : %ld >", base, line, value);
      print_text_message(code, static_cast<const char*>(text));
    }
  } else {
    _print_message(code, routine_name(), 0, 0);
  }
  roq::_mp_stopall(roq::stop_fatal);
}

void _exit_error_text(int code, const char* detail) {
  if (!_mpi_msgs_stopped) print_text_message(code, detail);
  roq::_mp_stopall(roq::stop_fatal);
}

void _tavo_error(int rc) {
  if (!_mpi_msgs_stopped && !roq::stopping_job()) {
    print_text_message(int(Err::transport_failure), tavo::tavo_error_string(rc));
  }
  roq::_mp_stopall(roq::stop_fatal);
}

namespace {

// A peer that went away was ended by something else (its own fault, its node's loss), which the
// launcher reports. This task's error is the consequence: the launcher shows it only when it
// learns nothing of that cause.
[[noreturn]] void stop_after_peer_loss(int rc) {
  if (_mpi_msgs_stopped) roq::_mp_stopall(roq::stop_fatal);
  char text[line_bytes];
  char line[line_bytes];
  roq::LockMsg();
  render(int(Err::transport_failure), text, sizeof text, tavo::tavo_error_string(rc));
  const std::string_view report =
      format_line(line, int(Err::transport_failure), text, routine_name());
  roq::UnlockMsg();
  roq::stop_job_after_loss(roq::stop_fatal, report);
}

}  // namespace

int _async_error_handler(int, int rc) {
  // A peer lost while this task stops the job was ended by the stop.
  if (roq::stopping_job()) roq::_mp_stopall(roq::stop_fatal);
  if (rc == vorn::code(vorn::Err::peer_lost)) stop_after_peer_loss(rc);
  int handle = 0;
  int has_value = 0;
  std::int64_t value = ERR_NO_VALUE;
  if (rc == lost_connection) {
    int code = int(Err::communication_lost);
    call_errhandler(_fatal_error, &handle, &code, "communication subsystem", &has_value, &value);
  } else if (rc == int(tavo::Err::no_ready_receive)) {
    int code = int(Err::ready_send_unmatched);
    call_errhandler(_fatal_error, &handle, &code, "MPI_RSEND or MPI_IRSEND", &has_value, &value);
  }
  _tavo_error(rc);
}

void _dev_error(const char* text) {
  if (!_mpi_msgs_stopped) print_text_message(int(Err::internal_failure), text);
}

int _mpi_thread_warn_count = 0;

void _do_warn(int, int code, std::int64_t value) {
  if (code != int(Err::thread_warning))
    _exit_error(int(Err::internal_failure), __LINE__, __FILE__, code);
  if (_mpi_thread_warn_count++ == 0) _print_message(code, routine_name(), 1, value);
}

}  // namespace mpi
