// The daemon's hold on every process its tasks leave behind. The daemon is a child subreaper:
// a process whose parent dies is adopted by it rather than by init, so all of a job's processes on
// the node stay its descendants and can be ended with the job.
#pragma once

#include <optional>
#include <string>

namespace roq::launcher {

// Sends SIGKILL to every child of this process, its own and adopted ones.
void kill_descendants();

// Kills and reaps children until none is left or `milliseconds` have passed; a killed child's
// children become this process's children in turn.
void reap_children(int milliseconds);

// Opens /dev/null on any of descriptors 0 to 2 that is closed, so that no pipe the process makes
// later is taken for its standard input or output.
void open_standard_descriptors();

// The file that execvp would run for `program` under the current PATH and working directory.
// Empty, with `error` set, when there is none.
std::optional<std::string> find_program(const std::string& program, std::string& error);

}  // namespace roq::launcher
