// The job link as every task of a real job sees it, and as a program started alone sees it.

#include <sys/mman.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "platform/roq/job.h"

namespace {

using testing::ElementsAreArray;

std::string setting(const char* name) {
  // getenv gives null for a name that is not set, and a std::string must not be built from null.
  // Unset and empty therefore look alike to the callers.
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Every task's contribution, gathered through the launcher.
template <typename T>
std::vector<T> gather(const T& mine) {
  // The gather is collective: every task must reach it, in the same order as its other gathers.
  // Element t of the result comes from task t. T travels as raw bytes, so it must be trivially
  // copyable.
  std::vector<T> all(static_cast<std::size_t>(roq::place().tasks));
  EXPECT_EQ(
      roq::allgather(std::as_bytes(std::span{&mine, 1}), std::as_writable_bytes(std::span{all})),
      0);
  return all;
}

TEST(JobLink, PlaceAgreesWithTheEnvironmentAndTheOtherTasks) {
  const roq::Place& place = roq::place();
  ASSERT_GE(place.task, 0);
  ASSERT_LT(place.task, place.tasks);
  ASSERT_EQ(place.node_of.size(), static_cast<std::size_t>(place.tasks));
  EXPECT_EQ(place.node_of[place.task], place.node);
  std::vector<int> here;
  for (int t = 0; t < place.tasks; ++t)
    if (place.node_of[t] == place.node) here.push_back(t);
  EXPECT_THAT(place.node_tasks, ElementsAreArray(here));

  // The variable holds the number of tasks on this node and then their numbers, with colons
  // between: tasks 0 and 2 give "2:0:2".
  std::string common = std::to_string(here.size());
  for (int t : here) common += ":" + std::to_string(t);
  EXPECT_EQ(setting("MP_COMMON_TASKS"), common);
  // Compares up to and including the colon and leaves open what follows it. The colon matters:
  // without it, an address would also match a longer one that begins with the same characters.
  EXPECT_EQ(setting("MP_CHILD_INET_ADDR").substr(0, std::strlen(roq::node_address()) + 1),
            std::string{roq::node_address()} + ":");

  // Every task sees the same job.
  struct View {
    int tasks, nodes, node;
  };
  const std::vector<View> views = gather(View{place.tasks, place.nodes, place.node});
  for (int t = 0; t < place.tasks; ++t) {
    EXPECT_EQ(views[t].tasks, place.tasks);
    EXPECT_EQ(views[t].nodes, place.nodes);
    // Holds this task's table against what task t says of itself, so a table that is wrong on just
    // one task shows up there.
    EXPECT_EQ(views[t].node, place.node_of[t]) << "task " << t;
  }
}

TEST(JobLink, AllgatherKeepsTaskOrderAcrossRounds) {
  const int task = roq::place().task;
  for (int round = 0; round < 3; ++round) {
    // The rounds send 1, 501 and 1001 numbers from each task, so the size changes between calls.
    // The values name both sender and round: task 3 sends 3002 in round 2.
    std::vector<long> mine(static_cast<std::size_t>(1 + round * 500), task * 1000L + round);
    std::vector<long> all(mine.size() * static_cast<std::size_t>(roq::place().tasks));
    ASSERT_EQ(
        roq::allgather(std::as_bytes(std::span{mine}), std::as_writable_bytes(std::span{all})), 0);
    for (std::size_t i = 0; i < all.size(); ++i)
      ASSERT_EQ(all[i], static_cast<long>(i / mine.size()) * 1000L + round) << "at " << i;
  }
}

TEST(JobLink, TasksShareOneSecretThatIsNotInTheEnvironment) {
  std::array<std::byte, roq::secret_bytes> mine;
  std::copy(roq::secret().begin(), roq::secret().end(), mine.begin());
  EXPECT_TRUE(std::any_of(mine.begin(), mine.end(), [](std::byte b) { return b != std::byte{0}; }));
  for (const auto& theirs : gather(mine)) EXPECT_EQ(theirs, mine);
}

TEST(JobLink, NodeMemoryIsSharedByTheNodeAlone) {
  const roq::Place& place = roq::place();
  const int fd = roq::node_memory();
  ASSERT_GE(fd, 0);
  // There is a slot for every task of the job, not only for those of this node, so that a write
  // arriving from another node would be seen.
  const std::size_t bytes = static_cast<std::size_t>(place.tasks) * sizeof(int);
  // The node's tasks all set the same length, so a late call does not erase slots that others have
  // already written. Bytes added by the call read as zero.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  int* slots = static_cast<int*>(mapped);
  // One is added so that the mark of task 0 differs from the zero of an unwritten slot.
  slots[place.task] = place.task + 1;
  gather(0);  // every task has written
  for (int t = 0; t < place.tasks; ++t)
    EXPECT_EQ(slots[t], place.node_of[t] == place.node ? t + 1 : 0) << "slot " << t;
  gather(0);  // every task has read
  ::munmap(mapped, bytes);
}

TEST(JobLink, AProgramStartedAloneIsAJobOfOne) {
  const roq::Place& place = roq::place();
  if (place.launched) GTEST_SKIP() << "started by mpiexec";
  EXPECT_EQ(place.tasks, 1);
  EXPECT_EQ(place.nodes, 1);
  EXPECT_THAT(place.node_tasks, ElementsAreArray({0}));
  EXPECT_EQ(setting("MP_COMMON_TASKS"), "1:0");
  EXPECT_EQ(setting("MP_CHILD_INET_ADDR"), "127.0.0.1:lo");
  EXPECT_EQ(setting("MP_I_PMD_PID"), std::to_string(::getpid()));
}

}  // namespace
