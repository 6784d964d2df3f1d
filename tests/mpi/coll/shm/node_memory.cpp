/*
 * Maps and formats a shared segment for tests, builds each task's view of it, and runs the tasks
 * as threads. NodeInOrder gives task i block i, so one list serves as both block chain and task
 * list.
 */
#include "tests/mpi/coll/shm/node_memory.h"

#include <sys/mman.h>

#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mpi::coll::shm::testing {

NodeMemory::NodeMemory(std::int32_t blocks, std::int64_t buf_size) {
  segment_.max_ctrl = blocks;
  segment_.buf_size = buf_size;
  // Room for the header, one list entry per block and the blocks themselves; buf_size is set
  // before the stride is asked for.
  bytes_ = sizeof(shmcc_segment_t) + std::size_t(blocks) * std::size_t(list_entry_bytes) +
           std::size_t(blocks) * std::size_t(segment_.block_stride());
  void* at = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::runtime_error("mmap");
  segment_.base = static_cast<std::byte*>(at);
  segment_.format();
}

NodeMemory::~NodeMemory() { munmap(segment_.base, bytes_); }

NodeInOrder::NodeInOrder(int tasks, std::int64_t buf_size)
    : memory_(tasks, buf_size), in_order_(std::size_t(tasks)) {
  std::iota(in_order_.begin(), in_order_.end(), 0);
  for (int i = 0; i < tasks; ++i) memory_.segment().init_block(i);
}

NodeBlocks NodeInOrder::blocks(int task) const {
  return NodeBlocks{&memory_.segment(), in_order_.data(), task, std::int32_t(in_order_.size())};
}

RootedNode NodeInOrder::rooted(int task, int root, bool with_blocks) const {
  RootedNode node;
  node.blocks = blocks(task);
  if (!with_blocks) {
    node.blocks.segment = nullptr;
    node.blocks.blocks = nullptr;
  }
  node.tasks = in_order_.data();
  // Tasks are listed in order, so the root's position equals its task number.
  node.state.leader = root;
  node.state.root_pos = root;
  return node;
}

void on_tasks(int n, const std::function<void(int)>& body) {
  std::vector<std::jthread> tasks;
  // The jthreads join when the vector is destroyed, so the call returns only after every body has
  // ended.
  for (int i = 0; i < n; ++i) tasks.emplace_back(body, i);
}

}  // namespace mpi::coll::shm::testing
