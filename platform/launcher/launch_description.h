// What mpiexec tells a node's daemon about the job: everything the daemon needs to start its
// tasks, so that nothing but the daemon's own path passes through a remote shell.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/roq/job_wire.h"

namespace roq::launcher {

struct LaunchDescription {
  int node = 0;
  int nodes = 1;
  std::vector<int> node_of;  // by task; its size is the job's task count
  std::string host;          // this node's host, as the host list names it
  std::string program;
  std::vector<std::string> arguments;    // after the program
  std::string directory;                 // mpiexec's working directory
  std::vector<std::string> environment;  // "NAME=value" settings that every task gets
  std::array<std::byte, secret_bytes> secret{};
  int partition = 0;  // the job's number
  bool oversubscribed = false;
  std::string io_task_list;  // MP_IOTASKLIST, empty when MP_IONODEFILE is not set
};

std::string encode(const LaunchDescription& description);
// Empty when the text is not a description that `encode` made.
std::optional<LaunchDescription> decode(std::string_view text);

}  // namespace roq::launcher
