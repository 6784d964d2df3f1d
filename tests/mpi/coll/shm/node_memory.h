// A segment for threads standing in for the tasks of one node: a shared anonymous mapping with a
// few blocks, formatted as a node's first task formats the real one.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "mpi/coll/shm/reduce_shm.h"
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

// A node whose `tasks` tasks hold one control block each, in task order, all initialised: what a
// communicator over the whole node gets.
class NodeInOrder {
 public:
  NodeInOrder(int tasks, std::int64_t buf_size);
  const Segment& segment() const { return memory_.segment(); }
  // Task `task`'s view of the blocks.
  NodeBlocks blocks(int task) const;
  // Task `task`'s view of the node for a call rooted at task `root`; without `with_blocks` the
  // communicator got no control blocks.
  RootedNode rooted(int task, int root, bool with_blocks = true) const;

 private:
  NodeMemory memory_;
  std::vector<std::int32_t> in_order_;  // the chain of blocks, and the node's tasks
};

// Runs body(i) on n threads at once and joins them.
void on_tasks(int n, const std::function<void(int)>& body);

}  // namespace mpi::coll::shm::testing
