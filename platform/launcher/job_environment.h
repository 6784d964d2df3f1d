// The environment of a job's tasks. A task of a node here inherits mpiexec's environment through
// its daemon; a task of a host reached through the remote shell would inherit that login's. Every
// daemon therefore takes mpiexec's environment for its tasks, keeping of its own only the variables
// that describe its login on its host: the terminal, the display, the session, the remote-shell
// connection, the shell's state, and what the login sets from the host's user database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace roq::launcher {

// Whether `name` describes one login on one host, so that another host's value means nothing.
bool describes_the_login(std::string_view name);

// The "NAME=value" settings of `environment` (null-terminated, as environ) that every task gets:
// all but those that describe mpiexec's login.
std::vector<std::string> job_environment(const char* const* environment);

// Makes this process's environment, which its tasks inherit, the job's: its own login's variables
// stay, every other one gives way to `settings`.
void adopt_job_environment(const std::vector<std::string>& settings);

}  // namespace roq::launcher
