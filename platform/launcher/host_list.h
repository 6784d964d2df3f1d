// The hosts a job runs on and how its tasks are dealt to them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roq::launcher {

struct HostEntry {
  std::string host;
  int count = 1;  // tasks given to the host each time the list comes round to it
};

// "host[:count],..." as --hosts takes it. Empty, with `error` set, when it is malformed.
std::optional<std::vector<HostEntry>> parse_hosts(std::string_view text, std::string& error);
// A host file: entries as --hosts takes them, separated by commas, blanks or line ends; a '#'
// starts a comment that runs to the end of its line.
std::optional<std::vector<HostEntry>> read_host_file(const std::string& path, std::string& error);

struct Placement {
  std::vector<std::string> node_host;  // by node, in the order the list first names them
  std::vector<int> node_of;            // by task
};

// Deals `tasks` tasks to the entries in order, `count` at a time, going round the list until
// all are placed. Each distinct host is one node.
Placement deal(const std::vector<HostEntry>& hosts, int tasks);

}  // namespace roq::launcher
