#include "tests/mpi/coll/shm/node_memory.h"

#include <sys/mman.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace mpi::coll::shm::testing {

NodeMemory::NodeMemory(std::int32_t blocks, std::int64_t buf_size) {
  segment_.max_ctrl = blocks;
  segment_.buf_size = buf_size;
  bytes_ = sizeof(shmcc_segment_t) + std::size_t(blocks) * std::size_t(list_entry_bytes) +
           std::size_t(blocks) * std::size_t(segment_.block_stride());
  void* at = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::runtime_error("mmap");
  segment_.base = static_cast<std::byte*>(at);
  segment_.format();
}

NodeMemory::~NodeMemory() { munmap(segment_.base, bytes_); }

void on_tasks(int n, const std::function<void(int)>& body) {
  std::vector<std::jthread> tasks;
  for (int i = 0; i < n; ++i) tasks.emplace_back(body, i);
}

}  // namespace mpi::coll::shm::testing
