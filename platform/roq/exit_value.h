// The task's exit value. The library's exit handler sets it when a task leaves without
// finalising (exit_unfinalized), and that value then becomes the status the process really
// exits with, so that the launcher sees the failure. A process forked from a task exits with its
// own status.
#pragma once

#include <atomic>

namespace roq {

inline constexpr int exit_value_unset = -1;
inline constexpr int exit_unfinalized = 193;

// exit_value_unset until someone sets it. Any thread may read or set it.
std::atomic<int>& pm_exit_value();

}  // namespace roq
