// A segment for threads standing in for the tasks of one node: a shared anonymous mapping with a
// few blocks, formatted as a node's first task formats the real one.
#pragma once

#include <cstdint>
#include <functional>

#include "mpi/coll/shm/segment.h"

namespace mpi::coll::shm::testing {

class NodeMemory {
 public:
  NodeMemory(std::int32_t blocks, std::int64_t buf_size);
  ~NodeMemory();
  NodeMemory(const NodeMemory&) = delete;
  NodeMemory& operator=(const NodeMemory&) = delete;
  const Segment& segment() const { return segment_; }

 private:
  Segment segment_;
  std::size_t bytes_;
};

// Runs body(i) on n threads at once and joins them.
void on_tasks(int n, const std::function<void(int)>& body);

}  // namespace mpi::coll::shm::testing
