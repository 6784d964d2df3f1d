// The layer's own result codes, their texts, and the one fatal path.
//
// Calls of the layer return int codes: 0, one of the codes below, an errno value, or a transport
// code (400 to 900) passed through. Every unrecoverable failure goes through `giveup`, which hands
// the code to the error function given at connection (the MPI layer's, which ends the job).
// No lock guards this file's words: the error function and the debug vector are set once at
// start-up, and `tavo_error_string` shares one static text buffer between its callers.
#pragma once

#include <cstdint>
#include <source_location>

namespace [[gnu::visibility("hidden")]] tavo {

enum class Err : int {
  no_memory = 901,
  bad_argument = 902,
  unknown = 903,
  too_many_messages = 904,
  internal = 905,
  no_ready_receive = 906,
  init_after_finalize = 907,
  cannot_attach = 908,
  already_initialized = 909,
  not_initializing = 910,
  not_connected = 911,
  no_buffer_space = 912,
  already_waited = 913,
  service_threads_alive = 914,
  callback_threads_alive = 915,
  compiled_at = 916,
  eager_limit_reduced = 917,
  restart_with_more_memory = 918,
  buffer_mem_changed = 919,
  transport_error = 920,
  copy_send_reduced = 921,
  corrupted = 922,
  back_level_transport = 923,
  last_reserved = 932,
};

inline constexpr int rc(Err e) { return static_cast<int>(e); }
inline constexpr int first_code = rc(Err::no_memory);
inline constexpr int last_code = rc(Err::last_reserved);

// Codes not of the layer's own that it returns.
inline constexpr int out_of_memory_errno = 12;  // ENOMEM: the per-peer arrays
inline constexpr int finalize_reentered = 16;   // EBUSY

// The fallback text of a code of the layer (901 to 932), used when the catalog cannot be opened.
const char* fallback_text(int code);
// The catalog id of a code of the layer: "TAVO-901" ... "TAVO-922", then the reserve names.
const char* catalog_id(int code);

// The MPI layer's error function: (context id or header byte, code); giveup returns its result.
using error_function_t = int (*)(int context, int code);

// Debug bits of MP_S_DEBUG (masks): print fatal reports, wait for a debugger, dump core.
inline constexpr std::uint32_t debug_print = 1;
inline constexpr std::uint32_t debug_wait = 2;
inline constexpr std::uint32_t debug_core = 4;
extern std::uint32_t mps_debug_vec;

void set_error_function(error_function_t f);
error_function_t error_function();
// An error function that takes four words; the layer itself reports through the two-word one.
using error_function4_t = int (*)(int a, int b, int c, int d);
void set_error_function4(error_function4_t f);
extern int callingErrorFunction;

// Text of any code: errno text, the transport's text, the catalog's or the fallback. The result
// is a static buffer overwritten by the next call. `catalog` is an open catalog handle or null.
const char* tavo_error_string(int code, void* catalog = nullptr);

int callErrorFunction(int context, int code);
int callErrorFunction4(int a, int b, int c, int d);

// The fatal path: the debug report, then the error function; returns only if that returns.
int giveup(int code, std::source_location where = std::source_location::current());
void tavo_debug_func(int code, std::source_location where = std::source_location::current());
void tavo_debug_func(int code, const char* file, int line);

// The transport's asynchronous error handler.
void vorn_asyn_err_hndlr(int* handle, int* code, int* type, int* task, int* source);

// Interrupt control for the job-control calls.
int tavo_queryintr();
int tavo_enableintr();
int tavo_disableintr();
int tavo_setintrdelay(int delay);
int tavo_queryintrdelay();

}  // namespace gnu::visibility("hidden")]]tavo
