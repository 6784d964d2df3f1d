// mpiexec's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/launcher/host_list.h"

namespace roq::launcher {

inline constexpr const char* usage_text =
    "usage: mpiexec -n N [--hosts H[:count],...] [--hostfile F] [--remote-shell CMD] [--label]\n"
    "               program [arguments...]\n"
    "  -n, -np N            start N tasks (1 by default)\n"
    "  --hosts LIST         hosts to deal the tasks to, count at a time (local host by default)\n"
    "  --hostfile F         read the host list from file F\n"
    "  --remote-shell CMD   start remote daemons as 'CMD host daemon' (ssh by default)\n"
    "  --label              begin each output line with the number of the task that wrote it\n"
    "  --help               show this text\n";

struct Options {
  int tasks = 1;
  std::vector<HostEntry> hosts;  // empty: all tasks on the local host
  std::vector<std::string> remote_shell{"ssh"};
  bool label = false;
  bool help = false;
  std::vector<std::string> command;  // the program and its arguments
};

// Empty, with `error` set to one line, when the command line is not usable.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);

}  // namespace roq::launcher
