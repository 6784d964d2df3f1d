// The launcher's start-up functions for the benchmark's two forked tasks: places, a secret, node
// addresses, node memory and an allgather through memory shared before the fork.
#pragma once

#include <functional>

namespace vorn_bench {

// Forks two tasks, on one node or on two, and runs body(task) in each; returns when both ended.
void run_pair(bool two_nodes, const std::function<void(int task)>& body);

}  // namespace vorn_bench
