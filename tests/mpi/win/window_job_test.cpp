// One-sided operations as a real job over predefined datatypes, with the library linked in: puts,
// gets and accumulates under the three synchronisations against a model, to the own task and to
// the others, with the batching cache on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "mpi.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/entry.h"
#include "mpi/datatype/type_calls.h"
#include "tests/harness/task_reporter.h"

namespace {

int me() { return mpi::group_of(mpi::MPI_COMM_WORLD_HANDLE).my_rank; }
int tasks() { return mpi::group_of(mpi::MPI_COMM_WORLD_HANDLE).size; }

constexpr int window_ints = 16384;  // room for operations past the batching limit

enum class Sync { fence, pscw, lock };

class WindowJob : public ::testing::TestWithParam<Sync> {};

// Each task writes only its own slice of every window, so the model needs no order between tasks.
TEST_P(WindowJob, RandomOperationsMatchTheModel) {
  const Sync sync = GetParam();
  const int rank = me(), n = tasks();
  std::vector<int> mem(window_ints, 0);
  MPI_Win win;
  ASSERT_EQ(MPI_Win_create(mem.data(), window_ints * sizeof(int), sizeof(int), MPI_INFO_NULL,
                           MPI_COMM_WORLD, &win),
            MPI_SUCCESS);
  MPI_Group world;
  MPI_Win_get_group(win, &world);
  const int slice = window_ints / n;
  std::vector<std::vector<int>> model(std::size_t(n), std::vector<int>(std::size_t(slice), 0));
  std::vector<int> origin(window_ints);
  for (int k = 0; k < window_ints; ++k) origin[std::size_t(k)] = 1000 * (rank + 1) + k;

  auto open = [&] {
    if (sync == Sync::fence) MPI_Win_fence(0, win);
    if (sync == Sync::pscw) {
      MPI_Win_post(world, 0, win);
      MPI_Win_start(world, 0, win);
    }
  };
  auto close = [&] {
    if (sync == Sync::fence) MPI_Win_fence(0, win);
    if (sync == Sync::pscw) {
      MPI_Win_complete(win);
      MPI_Win_wait(win);
    }
  };
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::mt19937 rng(seed * 7919u + unsigned(rank));
    // Operations of one epoch are unordered: no put overlaps anything else of its epoch, while
    // accumulates may overlap each other.
    enum Touch : char { none, by_put, by_accumulate };
    std::vector<std::vector<char>> touched(std::size_t(n),
                                           std::vector<char>(std::size_t(slice), none));
    open();
    for (int k = 0; k < 60; ++k) {
      const int t = int(rng() % unsigned(n));
      const int count = 1 + int(rng() % 1500);
      const int disp = int(rng() % unsigned(slice - count));
      const bool accumulate = rng() % 2;
      auto& mark = touched[std::size_t(t)];
      const bool clash = std::any_of(mark.begin() + disp, mark.begin() + disp + count, [&](char c) {
        return c == by_put || (c == by_accumulate && !accumulate);
      });
      if (clash) continue;
      std::fill(mark.begin() + disp, mark.begin() + disp + count,
                accumulate ? by_accumulate : by_put);
      if (sync == Sync::lock) MPI_Win_lock(MPI_LOCK_SHARED, t, 0, win);
      std::vector<int>& m = model[std::size_t(t)];
      if (accumulate) {
        ASSERT_EQ(MPI_Accumulate(origin.data() + k, count, MPI_INT, t, rank * slice + disp, count,
                                 MPI_INT, MPI_SUM, win),
                  MPI_SUCCESS);
        for (int j = 0; j < count; ++j) m[std::size_t(disp + j)] += origin[std::size_t(k + j)];
      } else {
        ASSERT_EQ(
            MPI_Put(origin.data() + k, count, MPI_INT, t, rank * slice + disp, count, MPI_INT, win),
            MPI_SUCCESS);
        for (int j = 0; j < count; ++j) m[std::size_t(disp + j)] = origin[std::size_t(k + j)];
      }
      if (sync == Sync::lock) MPI_Win_unlock(t, win);
    }
    close();
    MPI_Barrier(MPI_COMM_WORLD);

    std::vector<std::vector<int>> got(std::size_t(n), std::vector<int>(std::size_t(slice), -1));
    open();
    for (int t = 0; t < n; ++t) {
      if (sync == Sync::lock) MPI_Win_lock(MPI_LOCK_SHARED, t, 0, win);
      ASSERT_EQ(
          MPI_Get(got[std::size_t(t)].data(), slice, MPI_INT, t, rank * slice, slice, MPI_INT, win),
          MPI_SUCCESS);
      if (sync == Sync::lock) MPI_Win_unlock(t, win);
    }
    close();
    for (int t = 0; t < n; ++t) {
      const auto& g = got[std::size_t(t)];
      const auto& m = model[std::size_t(t)];
      const auto [at, _] = std::mismatch(g.begin(), g.end(), m.begin());
      ASSERT_EQ(at, g.end()) << "seed " << seed << " target " << t << " first difference at "
                             << (at - g.begin()) << ": " << *at << " for " << m[at - g.begin()];
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  EXPECT_EQ(MPI_Win_free(&win), MPI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Syncs, WindowJob, ::testing::Values(Sync::fence, Sync::pscw, Sync::lock));

// Every task adds 1 to task 0's counter under an exclusive lock while task 0 makes no call.
TEST(WindowJobLock, CounterIsExact) {
  const int n = tasks();
  long counter = 0;
  MPI_Win win;
  MPI_Win_create(&counter, sizeof counter, sizeof counter, MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  const long one = 1;
  for (int k = 0; k < 100; ++k) {
    MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, win);
    MPI_Accumulate(&one, 1, MPI_LONG, 0, 0, 1, MPI_LONG, MPI_SUM, win);
    MPI_Win_unlock(0, win);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (me() == 0) {
    EXPECT_EQ(counter, 100L * n);
  }
  MPI_Win_free(&win);
}

// An access outside the target's window gives its error and writes nothing; names and the
// predefined attributes.
TEST(WindowJobChecks, OutsideTheWindow) {
  const int n = tasks();
  std::vector<int> mem(16, 7);
  MPI_Win win;
  MPI_Win_create(mem.data(), 16 * sizeof(int), sizeof(int), MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  MPI_Win_set_errhandler(win, MPI_ERRORS_RETURN);
  MPI_Win_fence(0, win);
  const int target = (me() + 1) % n;
  int data[4] = {1, 2, 3, 4};
  struct {
    int disp, target_count, code;
  } cases[] = {{13, 4, 438}, {0, 3, 436}, {-1, 4, 432}};
  for (const auto& c : cases)
    EXPECT_EQ(MPI_Put(data, 4, MPI_INT, target, c.disp, c.target_count, MPI_INT, win), c.code);
  EXPECT_EQ(MPI_Put(data, 4, MPI_INT, n, 0, 4, MPI_INT, win), 431);
  int room[2];
  EXPECT_EQ(MPI_Get(room, 2, MPI_INT, target, 0, 3, MPI_INT, win), 435);
  MPI_Win_fence(0, win);
  for (int v : mem) EXPECT_EQ(v, 7);
  MPI_Barrier(MPI_COMM_WORLD);  // every task has looked before the next epoch writes
  // An epoch with operations cannot turn into a post-start one.
  EXPECT_EQ(MPI_Put(data, 1, MPI_INT, target, 15, 1, MPI_INT, win), MPI_SUCCESS);
  EXPECT_EQ(MPI_Win_start(MPI_GROUP_EMPTY, 0, win), 449);
  MPI_Win_fence(0, win);
  EXPECT_EQ(mem[15], 1);

  char name[MPI_MAX_OBJECT_NAME];
  int length = -1;
  MPI_Win_get_name(win, name, &length);
  EXPECT_EQ(length, 0);
  MPI_Win_set_name(win, "counts   ");
  MPI_Win_get_name(win, name, &length);
  EXPECT_STREQ(name, "counts");
  void* base = nullptr;
  int flag = 0;
  MPI_Win_get_attr(win, MPI_WIN_BASE, &base, &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(MPI_Win_set_attr(win, MPI_WIN_BASE, nullptr), 124);
  MPI_Win_fence(0, win);
  EXPECT_EQ(MPI_Win_free(&win), MPI_SUCCESS);
  EXPECT_EQ(win, -1);
}

// Derived datatypes made through the library's own calls, under its lock.
MPI_Datatype committed(auto make) {
  mpi::Entry call{"test"};
  MPI_Datatype t = MPI_DATATYPE_NULL;
  make(&t);
  mpi::type_commit(&t);
  return t;
}

// Layouts of the two sides that must not be flattened: data past the batching limit go unbatched,
// so each travels in its own message.
TEST(WindowJobLayouts, StridedAndOffsetSidesKeepTheirGaps) {
  const int n = tasks(), rank = me();
  constexpr int big = 1100;  // 4400 bytes
  const int target = (rank + 1) % n, origin_rank = (rank + n - 1) % n;
  std::vector<int> mem(8 * big, -1);
  MPI_Win win;
  MPI_Win_create(mem.data(), mem.size() * sizeof(int), sizeof(int), MPI_INFO_NULL, MPI_COMM_WORLD,
                 &win);
  // One int with the extent of two; one block of `big` ints at byte 8; two ints every 16 bytes.
  const MPI_Datatype strided =
      committed([](int* t) { mpi::type_create_resized(MPI_INT, 0, 8, t); });
  const MPI_Datatype offset = committed([](int* t) {
    const int len = big;
    const std::int64_t at = 8;
    mpi::type_create_hindexed(1, &len, &at, MPI_INT, t);
  });
  const MPI_Datatype pairs = committed([](int* t) {
    int pair;
    mpi::type_contiguous(2, MPI_INT, &pair);
    mpi::type_create_resized(pair, 0, 16, t);
    mpi::type_free(&pair);
  });
  std::vector<int> src(2 * big + 2);
  for (std::size_t k = 0; k < src.size(); ++k) src[k] = 100000 * (rank + 1) + int(k);
  std::vector<int> got(2 * big, -1);

  MPI_Win_fence(0, win);
  MPI_Put(src.data(), 1, offset, target, 0, big, MPI_INT, win);           // region 0
  MPI_Put(src.data(), big, MPI_INT, target, 2 * big, big, MPI_INT, win);  // region 1
  MPI_Put(src.data(), big, MPI_INT, target, 4 * big, big, strided, win);  // regions 2, 3
  MPI_Put(src.data(), 3, MPI_INT, target, 7 * big, 2, pairs, win);        // region 7
  MPI_Win_fence(0, win);
  MPI_Get(got.data(), big, strided, target, 2 * big, big, MPI_INT, win);
  MPI_Win_fence(0, win);

  const int from = 100000 * (origin_rank + 1);
  for (int k = 0; k < big; ++k) {
    ASSERT_EQ(mem[std::size_t(k)], from + 2 + k) << "offset origin, item " << k;
    ASSERT_EQ(mem[std::size_t(2 * big + k)], from + k);
    ASSERT_EQ(mem[std::size_t(4 * big + 2 * k)], from + k) << "strided target, item " << k;
    ASSERT_EQ(mem[std::size_t(4 * big + 2 * k + 1)], -1) << "strided target gap " << k;
    // The target's region 1 holds what this task put there.
    ASSERT_EQ(got[std::size_t(2 * k)], 100000 * (rank + 1) + k)
        << "get into a strided origin, item " << k;
    ASSERT_EQ(got[std::size_t(2 * k + 1)], -1) << "strided origin gap " << k;
  }
  const int pair_expect[6] = {from, from + 1, -1, -1, from + 2, -1};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(mem[std::size_t(7 * big + k)], pair_expect[k]) << k;
  MPI_Win_fence(0, win);
  EXPECT_EQ(MPI_Win_free(&win), MPI_SUCCESS);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  MPI_Init(&argc, &argv);
  const int status = harness::run_tests_as_task(me());
  MPI_Finalize();
  return status;
}
