/*
 * Turns result codes into text and takes unrecoverable ones to the error function or to process
 * exit. The layer's texts enter the catalog at load time, and tavo_error_string reads them back
 * through the message service, falling back to the built-in table. The two fatal entries, giveup
 * and the asynchronous handler, first run the debug scheme, which may abort or hold the task. They
 * then call the error function or, when none is set, exit with status 1.
 */
#include "tavo/errors.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/roq/catalog.h"
#include "platform/roq/host.h"
#include "platform/roq/messages.h"
#include "platform/vorn/vorn.h"
#include "tavo/enviro.h"
#include "tavo/progress.h"

namespace [[gnu::visibility("hidden")]] tavo {

std::uint32_t mps_debug_vec = 0;
// 1 while either error function runs; it stays 1 if that function ends the job instead of
// returning.
int callingErrorFunction = 0;

namespace {

error_function_t errorFunction = nullptr;
error_function4_t errorFunction4 = nullptr;

// 932 - 901 + 1 = 32 entries; both tables below are indexed by code - first_code.
constexpr int code_count = last_code - first_code + 1;
// The C library's error count: codes below it are errno values.
constexpr int errno_count = 134;
constexpr std::size_t text_size = 160;
constexpr unsigned debugger_wait_seconds = 600;

// The order must follow Err, since the position is the only link to the code: 911 reads entry 10,
// the "not in connected state" text. A missing entry would still compile and leave a null pointer
// at the end.
constexpr std::array<const char*, code_count> tavo_errlist = {
    "Memory is exhausted.  ",
    "Incorrect argument.  ",
    "Unknown error.  ",
    "Too many outstanding messages.  ",
    "TAVO Internal error  ",
    "No receive posted for a ready send.  ",
    "Cannot call MPI_Init after MPI_Finalize.  ",
    "Cannot attach buffer now.  ",
    "MPI library has already been initialized.  ",
    "MPI library is not in initializing state.  ",
    "MPI library is not in connected state.  ",
    "Insufficient buffer space.  ",
    "Send/Receive Handle is already being waited for  ",
    "Service threads did not terminate.  ",
    "System callback thread did not terminated.  ",
    "TAVO shared object was compiled at  ",
    "ATTENTION: Due to memory limitation eager limit is reduced to  ",
    "Restart job after increasing MP_BUFFER_MEM to minimum value equals  ",
    "ATTENTION: Due to internal memory requirement, buffer_mem is changed to  ",
    "MPI internal call to VORN resulted in error condition.  ",
    "ATTENTION: MP_COPY_SEND_BUF_SIZE has been reduced to ",
    "Message is corrupted. ",
    "Back level of VORN library  ",
    "TAVO Err Reserve 08  ",
    "TAVO Err Reserve 07  ",
    "TAVO Err Reserve 06  ",
    "TAVO Err Reserve 05  ",
    "TAVO Err Reserve 04  ",
    "TAVO Err Reserve 03  ",
    "TAVO Err Reserve 02  ",
    "TAVO Err Reserve 01  ",
    "TAVO Err Reserve 00  ",
};

// Same order and length as the texts. Code 923 has a real text but still carries a reserve name as
// its id.
constexpr std::array<const char*, code_count> catalog_ids = {
    "TAVO-901",
    "TAVO-902",
    "TAVO-903",
    "TAVO-904",
    "TAVO-905",
    "TAVO-906",
    "TAVO-907",
    "TAVO-908",
    "TAVO-909",
    "TAVO-910",
    "TAVO-911",
    "TAVO-912",
    "TAVO-913",
    "TAVO-914",
    "TAVO-915",
    "TAVO-916",
    "TAVO-917",
    "TAVO-918",
    "TAVO-919",
    "TAVO-920",
    "TAVO-921",
    "TAVO-922",
    "TAVO_ERR_RESERVE_09",
    "TAVO_ERR_RESERVE_08",
    "TAVO_ERR_RESERVE_07",
    "TAVO_ERR_RESERVE_06",
    "TAVO_ERR_RESERVE_05",
    "TAVO_ERR_RESERVE_04",
    "TAVO_ERR_RESERVE_03",
    "TAVO_ERR_RESERVE_02",
    "TAVO_ERR_RESERVE_01",
    "TAVO_ERR_RESERVE_00",
};

// Pairs each text with its number at compile time, so the table is ready before the registration
// below runs during static initialization.
constexpr std::array<roq::CatalogText, code_count> catalog_table = [] {
  std::array<roq::CatalogText, code_count> t{};
  for (int i = 0; i < code_count; ++i) t[i] = {first_code + i, tavo_errlist[i]};
  return t;
}();

// The layer's texts are in the library's catalog from the moment it is loaded.
[[maybe_unused]] const bool registered = [] {
  // The catalog name must stay the same as the one tavo_error_string opens, or these texts would
  // not be found there.
  roq::add_texts("qarvo.cat", catalog_table);
  return true;
}();

char text_buffer[text_size];

// The ids of the library's messages: entry n - 1 names message n.
constexpr int id_entries = 950;
// One below first_code, so the branch that indexes catalog_ids starts at entry 0.
constexpr int last_launcher_id = 900;
// Built once, under call_once, on first use. Numbers 1 to 900 become "0032-001" to "0032-900", 901
// to 932 take the layer's ids, and 933 to 950 read "Reserved".
std::span<const char* const> message_ids() {
  static std::array<std::string, id_entries> names;
  static std::array<const char*, id_entries> ids;
  static std::once_flag made;
  std::call_once(made, [] {
    for (int n = 1; n <= id_entries; ++n) {
      char id[24];
      if (n <= last_launcher_id)
        std::snprintf(id, sizeof id, "0032-%03d", n);
      else if (n <= last_code)
        std::snprintf(id, sizeof id, "%s", catalog_ids[n - first_code]);
      else
        std::snprintf(id, sizeof id, "Reserved");
      names[n - 1] = id;
      // The pointer stays valid because names is a static array whose strings are not changed
      // after this pass.
      ids[n - 1] = names[n - 1].c_str();
    }
  });
  return ids;
}

// The catalog's text of a code, through the message service, into the text buffer.
bool catalog_text_of(int code, roq::CatalogHandle catalog) {
  // The destination is switched for this thread only and put back before the result is looked at,
  // so a failed lookup restores it too.
  const roq::Destination before =
      roq::setMessageDestination_noX(roq::Destination::buffer, roq::DestinationScope::thread);
  roq::setMessageBuffer(text_buffer, text_size);
  const int n = roq::_sayMessage_noX(roq::Severity::text, catalog, code);
  roq::setMessageDestination_noX(before, roq::DestinationScope::thread);
  if (n <= 0) return false;
  const std::size_t len = std::strlen(text_buffer);
  // Callers add their own punctuation and line end, so one trailing newline is dropped.
  if (len > 0 && text_buffer[len - 1] == '\n') text_buffer[len - 1] = 0;
  return true;
}

// Returns a pointer into path, not a copy: "tavo/errors.cpp" gives "errors.cpp", and a path
// without a slash comes back whole.
const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Reports can be made before the environment exists; the task then shows as 0.
int own_task() { return tavo_environment ? tavo_environment->task_id : 0; }

// Holds the failing task for a debugger or dumps core, as the debug bits ask; `report` prints.
template <class Report>
void debug_scheme(Report report) {
  // With none of the three bits set nothing is printed. The print bit alone reports and returns to
  // the caller.
  if ((mps_debug_vec & (debug_print | debug_wait | debug_core)) == 0) return;
  report();
  // Core is tested before wait, so with both bits set the task aborts and does not wait.
  if (mps_debug_vec & debug_core) {
    std::fputs("Generating core file...\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
  if (mps_debug_vec & debug_wait) {
    // This loop has no exit: the report is repeated every 600 seconds, and the caller's error
    // function is not reached.
    for (;;) {
      std::fputs("Attach debugger now...\n", stderr);
      std::fflush(stderr);
      sleep(debugger_wait_seconds);
      report();
    }
  }
}

}  // namespace

const char* fallback_text(int code) {
  // An outside code is mapped to 903, entry 2, so the index stays within the table.
  if (code < first_code || code > last_code) code = rc(Err::unknown);
  return tavo_errlist[code - first_code];
}

const char* catalog_id(int code) {
  if (code < first_code || code > last_code) return "Reserved";
  return catalog_ids[code - first_code];
}

void set_error_function(error_function_t f) { errorFunction = f; }
error_function_t error_function() { return errorFunction; }
void set_error_function4(error_function4_t f) { errorFunction4 = f; }

// Picks the source by range: 0 to 133 from strerror, 400 to 900 from the transport, 901 to 932
// from the catalog. What is left, such as 200 or -1, is shown as 903.
const char* tavo_error_string(int code, void* catalog) {
  if (code >= 0 && code < errno_count) {
    std::snprintf(text_buffer, text_size, "%s", std::strerror(code));
    return text_buffer;
  }
  if (code >= 400 && code <= 900) {
    if (vorn::VORN_Msg_string(code, text_buffer) != 0)
      std::snprintf(text_buffer, text_size, "Unknown error code:%d.\n", code);
    return text_buffer;
  }
  const int known = code >= first_code && code <= last_code ? code : rc(Err::unknown);
  // The pointer is not dereferenced; it carries the integer handle value. Null means that no
  // catalog is open and this call must open one.
  auto handle = static_cast<roq::CatalogHandle>(reinterpret_cast<std::intptr_t>(catalog));
  const bool own = catalog == nullptr;
  if (own) {
    // The message lock is held from opening to closing the catalog. With a caller's handle this
    // function neither locks nor closes.
    roq::LockMsg();
    handle = roq::initMessage_noX("qarvo.cat", roq::catalog_set, message_ids());
  }
  // A catalog that did not open and one that yields no text both end in the built-in text, so the
  // buffer is filled either way.
  if (handle == roq::catalog_closed || !catalog_text_of(known, handle))
    std::snprintf(text_buffer, text_size, "%s", fallback_text(known));
  if (own) {
    if (handle != roq::catalog_closed) roq::closeMessage_noX(handle);
    roq::UnlockMsg();
  }
  return text_buffer;
}

// Returns 0 when no function is set, which looks the same as a function that returned 0; giveup
// therefore tests the pointer itself first.
int callErrorFunction(int context, int code) {
  if (errorFunction == nullptr) return 0;
  callingErrorFunction = 1;
  const int result = errorFunction(context, code);
  callingErrorFunction = 0;
  return result;
}

int callErrorFunction4(int a, int b, int c, int d) {
  if (errorFunction4 == nullptr) return 0;
  callingErrorFunction = 1;
  const int result = errorFunction4(a, b, c, d);
  callingErrorFunction = 0;
  return result;
}

// The report is built only if a debug bit asks for it, so without one this call costs a single
// test.
void tavo_debug_func(int code, const char* file, int line) {
  debug_scheme([&] {
    char host[256] = "";
    roq::mpc_gethostname(host, sizeof host);
    std::fprintf(stderr, "TAVO non-recoverable error...[%s, %d], task %d on %s , pid=%d, rc=%d.\n",
                 base_name(file), line, own_task(), host, static_cast<int>(getpid()), code);
    std::fprintf(stderr, "\t%s.\n", tavo_error_string(code));
    std::fflush(stderr);
  });
}

void tavo_debug_func(int code, std::source_location where) {
  tavo_debug_func(code, where.file_name(), static_cast<int>(where.line()));
}

// The default argument records the caller's position, and it is passed on so that the report names
// the failing line and not this one.
int giveup(int code, std::source_location where) {
  tavo_debug_func(code, where);
  // The debug report comes first because the error function may not return. If it does, its result
  // becomes the result of giveup.
  if (errorFunction) return callErrorFunction(0, code);
  std::fprintf(stderr, "TAVO non-recoverable error...%s.\n", tavo_error_string(code));
  std::fflush(stderr);
  std::exit(1);
}

// Same sequence as giveup, but the transport hands over pointers, and the error function's result
// is dropped because a handler has nothing to return.
void vorn_asyn_err_hndlr(int* handle, int* code, int* type, int* task, int* source) {
  debug_scheme([&] {
    char host[256] = "";
    roq::mpc_gethostname(host, sizeof host);
    std::fprintf(stderr,
                 "VORN asynchronous  error...hndl=%d, err_code=%d, err_type=%d, "
                 "task_id=%d(%s,pid=%d), src=%d.\n",
                 *handle, *code, *type, *task, host, static_cast<int>(getpid()), *source);
    std::fprintf(stderr, "\t%s.\n", tavo_error_string(*code));
    std::fflush(stderr);
  });
  if (errorFunction) {
    callErrorFunction(0, *code);
    return;
  }
  std::exit(1);
}

// A failed query reads as 0, the same as interrupts being off.
int tavo_queryintr() {
  int on = 0;
  if (vorn::VORN_Qenv(tavo_vorn_hndl, vorn::Query::interrupt, &on) != 0) return 0;
  return on;
}

int tavo_enableintr() {
  // Without a connection there is no transport handle to set, so 911 is returned before the
  // transport is called.
  if (!connected()) return rc(Err::not_connected);
  return vorn::VORN_Senv(tavo_vorn_hndl, vorn::Setting::interrupt, 1);
}

int tavo_disableintr() {
  if (!connected()) return rc(Err::not_connected);
  return vorn::VORN_Senv(tavo_vorn_hndl, vorn::Setting::interrupt, 0);
}

// Only the sign is checked: -1 for a negative delay, otherwise 0. No value is kept, and the query
// below gives 0.
int tavo_setintrdelay(int delay) { return delay < 0 ? -1 : 0; }
int tavo_queryintrdelay() { return 0; }

}  // namespace gnu::visibility("hidden")]]tavo
