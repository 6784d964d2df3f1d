// Every task of a job tells where the launcher placed it and which tasks share its node, then the
// tasks agree on the sum of their numbers through one start-up exchange.
//
//   mpiexec -n 4 --hosts 127.0.0.1:2,127.0.0.2:2 --label build/examples/job_place

#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/roq/job.h"

int main() {
  const roq::Place& place = roq::place();
  std::printf("task %d of %d on node %d of %d (%s); node's tasks:", place.task, place.tasks,
              place.node, place.nodes, roq::node_address());
  for (int task : place.node_tasks) std::printf(" %d", task);
  std::printf("\n");

  std::vector<int> numbers(static_cast<std::size_t>(place.tasks));
  if (roq::allgather(std::as_bytes(std::span{&place.task, 1}),
                     std::as_writable_bytes(std::span{numbers})) != 0) {
    std::fprintf(stderr, "task %d: the exchange failed\n", place.task);
    return 1;
  }
  if (place.task == 0)
    std::printf("the tasks' numbers add up to %d\n",
                std::accumulate(numbers.begin(), numbers.end(), 0));
  return 0;
}
