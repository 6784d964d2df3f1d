// Stopping the whole job, and telling the launcher that this task has finalised.
#pragma once

namespace roq {

// The status of a job stopped after a fatal error, and of one stopped by MPI_Abort(code).
inline constexpr int stop_fatal = 192;
constexpr int stop_abort(int code) {
  constexpr int abort_base = 256;
  constexpr int low_byte = 255;
  return abort_base + (code & low_byte);
}

// Stops every task of the job with `status` and never returns. Works from any thread, under any
// lock: it flushes the standard streams and runs no exit handlers.
[[noreturn]] void _mp_stopall(int status);

// MPI_Finalize has set the finalized flag: from now on this task may leave with any status
// without stopping the others. Does not block.
void _mp_finalize_req();

}  // namespace roq
