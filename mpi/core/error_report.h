// Reporting errors: to the error handler of the object concerned, or, for failures that cannot be
// returned (exhausted memory, a failing thread call, a transport failure), by one message and a
// stop of the whole job. The texts come from the catalog; the library passes numbers and values.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>

#include "mpi/core/errhandler_record.h"

namespace mpi {

// The catalog ids of messages 1 to 950, entry n - 1 for message n, for opening "qarvo.cat".
std::span<const char* const> mpi_names();

// The transport's asynchronous error callback, given to the transport at connection; a launcher
// may replace it before start-up.
using async_error_fn = int (*)(int handle, int rc);
extern async_error_fn _error_handler;
int _async_error_handler(int handle, int rc);

// A transport failure the library cannot return: message 171 with the transport's text, and the
// job stops.
[[noreturn]] void _tavo_error(int rc);

// Hands `code` to the communicator's error handler and returns. The global lock is released
// before the handler runs when the caller holds it, and taken again only when `relock` is not 0.
// Before MPI_Init has finished every error is fatal.
int _do_error(int comm, int code, std::int64_t value, int relock);

// Prints one error message: code, routine, the value when there is one, and the task.
void _print_message(int code, const char* routine, int has_value, std::int64_t value);

// The predefined handlers: print and stop the job (192); return, printing only at develop level
// 3; print and go on.
// Each is an errh_fn_t: (handle*, code*, routine, has_value*, value*).
void _fatal_error(int* handle, int* code, ...);
void _return_error(int* handle, int* code, ...);
void _warn_error(int* handle, int* code, ...);

// The predefined handler that turns errors into C++ exceptions; the C++ bindings fill
// `_cpp_throw_error`, and without them it acts as the fatal handler.
void _exception_error(int* handle, int* code, ...);
extern errh_fn_t _cpp_throw_error;

// A fatal internal failure: code 114 names the source file, line and value; any other code prints
// its own message. The job stops with status 192.
[[noreturn]] void _exit_error(int code, int line, const char* file, long value);

// Message 114 with `text`, without stopping: for diagnostics outside the library's own paths.
void _dev_error(const char* text);

// Warning 252 with `value`, printed once per process; any other code is an internal failure.
void _do_warn(int comm, int code, std::int64_t value);

// Stops the job when a thread-library call failed, naming the place of the call:
//   thread_call(pthread_mutex_lock(&m));
inline void thread_call(int rc, std::source_location where = std::source_location::current()) {
  if (rc != 0) _exit_error(114, int(where.line()), where.file_name(), rc);
}

// Once the exit handler has run no error or warning is printed.
extern int _mpi_msgs_stopped;

// How C++ error handlers are called; the C++ bindings fill it.
using cpp_err_call_t = void (*)(errh_fn_t function, int* handle, int* code, const char* routine,
                                int* has_value, std::int64_t* value);

// Calls a handler with the library's arguments.
inline void call_errhandler(errh_fn_t function, int* handle, int* code, const char* routine,
                            int* has_value, std::int64_t* value) {
  function(handle, code, routine, has_value, value);
}
extern cpp_err_call_t _do_cpp_comm_err;

}  // namespace mpi
