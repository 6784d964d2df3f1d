// Stopping the whole job, and telling the launcher that this task has finalised.
#pragma once

namespace roq {

// The status of a job stopped after a fatal error, of one stopped by MPI_Abort(code), and of one
// stopped on error `code` by a handler that ends the job with the code. The job's exit status is
// the low byte of each (never 0); the ranges tell the launcher which of them it was.
inline constexpr int stop_fatal = 192;
inline constexpr int stop_abort_base = 256;
inline constexpr int stop_error_base = 512;
constexpr int stop_abort(int code) {
  constexpr int low_byte = 255;
  return stop_abort_base + (code & low_byte);
}
// Error codes are positive and far below INT_MAX - stop_error_base.
constexpr int stop_on_error(int code) { return stop_error_base + code; }

// Stops every task of the job with `status` and never returns. Works from any thread, under any
// lock: it flushes the standard streams and runs no exit handlers.
[[noreturn]] void _mp_stopall(int status);

// MPI_Finalize has set the finalized flag: from now on this task may leave with any status
// without stopping the others. Does not block.
void _mp_finalize_req();

}  // namespace roq
