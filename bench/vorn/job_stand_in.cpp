/*
 * Forks two processes that act as the tasks of a launched job and answers their start-up questions
 * from globals. run_pair makes the shared mapping, the memory file and the secret before it forks,
 * so both children inherit the same ones; each child then fills in its own place, address and
 * memory descriptor before body runs. The roq functions read those globals, so they belong inside
 * body.
 */
#include "bench/vorn/job_stand_in.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/roq/job.h"

namespace vorn_bench {
namespace {

constexpr int tasks = 2;
constexpr std::size_t max_contribution = 64;

struct Exchange {
  // Starts at zero, as an anonymous mapping is zero-filled, and is not reset: it serves one
  // allgather per pair.
  std::atomic<int> arrived;
  std::byte slot[tasks][max_contribution];
};

Exchange* exchange = nullptr;
roq::Place place_of_task;
std::vector<int> node_of_task, tasks_on_node;
std::byte job_secret[roq::secret_bytes];
std::string address;
int memory_fd = -1;

}  // namespace

void run_pair(bool two_nodes, const std::function<void(int task)>& body) {
  void* shared =
      mmap(nullptr, sizeof(Exchange), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  const int memory = memfd_create("vorn-bench-node", MFD_CLOEXEC);
  std::random_device random;
  for (std::byte& b : job_secret) b = std::byte(random());
  std::vector<pid_t> children;
  for (int task = 0; task < tasks; ++task) {
    const pid_t pid = fork();
    if (pid == 0) {
      // A killed parent takes its tasks along, so none is left spinning.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      exchange = static_cast<Exchange*>(shared);
      node_of_task = two_nodes ? std::vector<int>{0, 1} : std::vector<int>{0, 0};
      const int node = node_of_task[std::size_t(task)];
      for (int i = 0; i < tasks; ++i)
        if (node_of_task[std::size_t(i)] == node) tasks_on_node.push_back(i);
      place_of_task = roq::Place{.task = task,
                                 .tasks = tasks,
                                 .node = node,
                                 .nodes = two_nodes ? 2 : 1,
                                 .node_of = node_of_task,
                                 .node_tasks = tasks_on_node,
                                 .launched = true};
      // Two nodes on one machine get distinct loopback addresses.
      address = "127.0.0." + std::to_string(node + 1);
      memory_fd = two_nodes ? -1 : memory;
      body(task);
      // Skips the exit handlers and stream flushing inherited from the parent; body flushes its
      // own output.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  close(memory);
  munmap(shared, sizeof(Exchange));
}

}  // namespace vorn_bench

namespace roq {

const Place& place() { return vorn_bench::place_of_task; }
std::span<const std::byte, secret_bytes> secret() {
  return std::span<const std::byte, secret_bytes>(vorn_bench::job_secret, secret_bytes);
}
const char* node_address() { return vorn_bench::address.c_str(); }
int allgather(std::span<const std::byte> mine, std::span<std::byte> all) {
  using namespace vorn_bench;
  // A contribution must fit its slot, and both tasks must pass the same size.
  std::memcpy(exchange->slot[place_of_task.task], mine.data(), mine.size());
  // Counted after the copy, so whoever sees the full count also sees both slots.
  exchange->arrived.fetch_add(1, std::memory_order_acq_rel);
  while (exchange->arrived.load(std::memory_order_acquire) < tasks) std::this_thread::yield();
  for (int i = 0; i < tasks; ++i)
    std::memcpy(all.data() + std::size_t(i) * mine.size(), exchange->slot[i], mine.size());
  return 0;
}
int node_memory() { return vorn_bench::memory_fd; }

}  // namespace roq
