#include "tests/platform/roq/job_double.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>

namespace roq {
namespace test {
namespace {

constexpr std::array<int, 1> one_node{0};
constexpr std::array<int, 1> task_zero{0};
std::atomic<bool> finalizing{false};

}  // namespace

Place& job_place() {
  static Place p{.node_of = one_node, .node_tasks = task_zero};
  return p;
}

bool finalizing_noted() { return finalizing.load(); }

}  // namespace test

[[gnu::weak]] const Place& place() { return test::job_place(); }

[[gnu::weak]] std::span<const std::byte, secret_bytes> secret() {
  static const std::array<std::byte, secret_bytes> none{};
  return none;
}

[[gnu::weak]] const char* node_address() { return "127.0.0.1"; }

[[gnu::weak]] int allgather(std::span<const std::byte>, std::span<std::byte>) { return -1; }

[[gnu::weak]] int node_memory() { return -1; }

[[gnu::weak]] void note_started() {}

[[gnu::weak]] void note_finalizing() { test::finalizing.store(true); }

// What the real link does for a job of one task: flush, and leave without exit handlers.
[[gnu::weak]] void stop_job(int status) {
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace roq
