// The task's host, and the adapter details that the environment report can show.
#pragma once

namespace roq {

// Writes the host name of the task's node into `buffer` (`length` bytes, the terminator
// included), cut to fit. 0, or -1 when there is no room or no name.
int mpc_gethostname(char* buffer, int length);

// Which network variable the details are wanted for.
enum class AdapterSource : int { library = 1, transport = 2 };

enum UsInfoResult : int { us_info_ok = 0, us_info_not_available = 1 };

// The striping details of the user-space adapters, a text that the caller frees. Our transport
// runs over shared memory and TCP, which have no such adapters, so the answer is always "not
// available" and `details` is left alone.
UsInfoResult _us_info(AdapterSource source, char** details);

}  // namespace roq
