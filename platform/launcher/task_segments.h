// The System V shared-memory segments a job's tasks made. A task removes its node's segment once
// every task of the node has attached, but one that dies before (or whose node's daemon dies
// before) leaves it in the machine's list, where only its creator's process id tells whose it is.
#pragma once

#include <sys/types.h>

#include <span>

namespace roq::launcher {

// Removes every segment of the machine whose creator is one of `tasks`, and each of `announced`
// (ids the tasks gave) whose creator is; an id whose creator is another process may have been
// reused since, and is left alone.
void remove_task_segments(std::span<const pid_t> tasks, std::span<const int> announced);

}  // namespace roq::launcher
