// One-sided operations as a real job, against a plain model: seeded random puts, gets and
// accumulates under fence, post/start/complete/wait and lock/unlock, with contiguous and strided
// datatypes, to the own task and to the others, small enough to be batched and past the batching
// limit; a locked counter; accesses outside the window.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "mpi.h"
#include "mpi/core/trace_hook.h"

namespace {

int rank_() {
  int r;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size_() {
  int n;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

constexpr int window_ints = 1024;  // 4096 bytes

enum class Sync { fence, pscw, lock };

struct Step {
  int kind;  // 0 put, 1 get, 2 accumulate
  int target, disp, count;
  bool strided;  // every other int of the origin buffer
};

// The same steps on every task, from one seed: task r works on target (r + 1) mod n.
std::vector<Step> steps(unsigned seed, int n) {
  std::mt19937 rng(seed);
  std::vector<Step> out;
  for (int k = 0; k < 40; ++k) {
    Step s;
    s.kind = int(rng() % 3);
    s.count = 1 + int(rng() % 64);
    s.disp = int(rng() % (window_ints - s.count));
    s.strided = rng() % 2;
    s.target = int(rng() % n);
    out.push_back(s);
  }
  return out;
}

class OneSided : public ::testing::TestWithParam<std::tuple<Sync, bool>> {};

// Each task owns the disjoint slice of each target's window that it alone writes, so the model
// needs no order between tasks: a put or accumulate lands where only this task looks.
TEST_P(OneSided, RandomOperationsMatchTheModel) {
  const auto [sync, cache] = GetParam();
  const int me = rank_(), n = size_();
  MPI_Info info;
  MPI_Info_create(&info);
  if (!cache) MPI_Info_set(info, "ORVEK_win_cache", "0");
  std::vector<int> mem(window_ints, 0);
  MPI_Win win;
  ASSERT_EQ(MPI_Win_create(mem.data(), window_ints * sizeof(int), sizeof(int), info, MPI_COMM_WORLD,
                           &win),
            MPI_SUCCESS);
  // One int with the extent of two: a count of them is every other int.
  MPI_Datatype one_strided;
  MPI_Type_create_resized(MPI_INT, 0, 2 * sizeof(int), &one_strided);
  MPI_Type_commit(&one_strided);

  const int slice = window_ints / n;
  std::vector<std::vector<int>> model(std::size_t(n), std::vector<int>(window_ints, 0));
  std::vector<int> origin(2 * window_ints);
  std::iota(origin.begin(), origin.end(), 1000 * (me + 1));

  MPI_Group world;
  MPI_Comm_group(MPI_COMM_WORLD, &world);
  for (unsigned seed = 1; seed <= 3; ++seed) {
    if (sync == Sync::fence) MPI_Win_fence(0, win);
    if (sync == Sync::pscw) {
      MPI_Win_post(world, 0, win);
      MPI_Win_start(world, 0, win);
    }
    // Operations of one fence or post epoch are unordered: no two of them may touch the same int.
    // Each lock epoch holds one operation, so there they may.
    const std::size_t tasks = std::size_t(n);
    std::vector<std::vector<bool>> touched(tasks, std::vector<bool>(window_ints));
    for (Step s : steps(seed + 100u * unsigned(me), n)) {
      const int disp = me * slice + s.disp % (slice - s.count);
      if (sync != Sync::lock && s.kind != 1) {
        auto& t = touched[std::size_t(s.target)];
        const auto from = t.begin() + disp, to = from + s.count;
        if (std::find(from, to, true) != to) continue;
        std::fill(from, to, true);
      }
      if (sync == Sync::lock) MPI_Win_lock(MPI_LOCK_SHARED, s.target, 0, win);
      const int stride = s.strided ? 2 : 1;
      const MPI_Datatype otype = s.strided ? one_strided : MPI_INT;
      std::vector<int>& m = model[std::size_t(s.target)];
      if (s.kind == 0) {
        MPI_Put(origin.data(), s.count, otype, s.target, disp, s.count, MPI_INT, win);
        for (int k = 0; k < s.count; ++k)
          m[std::size_t(disp + k)] = origin[std::size_t(k * stride)];
      } else if (s.kind == 2) {
        MPI_Accumulate(origin.data(), s.count, otype, s.target, disp, s.count, MPI_INT, MPI_SUM,
                       win);
        for (int k = 0; k < s.count; ++k)
          m[std::size_t(disp + k)] += origin[std::size_t(k * stride)];
      } else {
        // A get reads what this task wrote in an earlier epoch only.
        if (sync == Sync::lock) MPI_Win_unlock(s.target, win);
        continue;
      }
      if (sync == Sync::lock) MPI_Win_unlock(s.target, win);
    }
    if (sync == Sync::fence) MPI_Win_fence(0, win);
    if (sync == Sync::pscw) {
      MPI_Win_complete(win);
      MPI_Win_wait(win);
    }
    MPI_Barrier(MPI_COMM_WORLD);

    // Read this task's slice of every window back with gets into a strided origin.
    constexpr int items = 64;
    std::vector<std::vector<int>> got(std::size_t(n), std::vector<int>(2 * items, -1));
    if (sync == Sync::fence) MPI_Win_fence(0, win);
    if (sync == Sync::pscw) {
      MPI_Win_post(world, 0, win);
      MPI_Win_start(world, 0, win);
    }
    for (int t = 0; t < n; ++t) {
      if (sync == Sync::lock) MPI_Win_lock(MPI_LOCK_SHARED, t, 0, win);
      MPI_Get(got[std::size_t(t)].data(), items, one_strided, t, me * slice, items, MPI_INT, win);
      if (sync == Sync::lock) MPI_Win_unlock(t, win);
    }
    if (sync == Sync::fence) MPI_Win_fence(0, win);
    if (sync == Sync::pscw) {
      MPI_Win_complete(win);
      MPI_Win_wait(win);
    }
    for (int t = 0; t < n; ++t) {
      for (int k = 0; k < items; ++k) {
        EXPECT_EQ(got[std::size_t(t)][std::size_t(2 * k)],
                  model[std::size_t(t)][std::size_t(me * slice + k)])
            << "seed " << seed << " target " << t << " item " << k;
        EXPECT_EQ(got[std::size_t(t)][std::size_t(2 * k + 1)], -1) << "a gap was filled";
      }
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  MPI_Group_free(&world);
  MPI_Type_free(&one_strided);
  MPI_Info_free(&info);
  EXPECT_EQ(MPI_Win_free(&win), MPI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Syncs, OneSided,
                         ::testing::Combine(::testing::Values(Sync::fence, Sync::pscw, Sync::lock),
                                            ::testing::Bool()));

// Operations past the batching limit, up to 1500 ints each, over predefined types: each travels
// in messages of its own. Accumulates of one epoch may overlap each other; nothing else may.
class OneSidedLarge : public ::testing::TestWithParam<std::tuple<Sync, bool>> {};

TEST_P(OneSidedLarge, RandomOperationsMatchTheModel) {
  const auto [sync, cache] = GetParam();
  constexpr int large_window_ints = 16384;
  const int rank = rank_(), n = size_();
  MPI_Info info;
  MPI_Info_create(&info);
  if (!cache) MPI_Info_set(info, "ORVEK_win_cache", "0");
  std::vector<int> mem(large_window_ints, 0);
  MPI_Win win;
  ASSERT_EQ(MPI_Win_create(mem.data(), large_window_ints * sizeof(int), sizeof(int), info,
                           MPI_COMM_WORLD, &win),
            MPI_SUCCESS);
  MPI_Info_free(&info);
  MPI_Group world;
  MPI_Win_get_group(win, &world);
  const int slice = large_window_ints / n;
  std::vector<std::vector<int>> model(std::size_t(n), std::vector<int>(std::size_t(slice), 0));
  std::vector<int> origin(large_window_ints);
  for (int k = 0; k < large_window_ints; ++k) origin[std::size_t(k)] = 1000 * (rank + 1) + k;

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
  MPI_Group_free(&world);
  EXPECT_EQ(MPI_Win_free(&win), MPI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Syncs, OneSidedLarge,
                         ::testing::Combine(::testing::Values(Sync::fence, Sync::pscw, Sync::lock),
                                            ::testing::Bool()));

// Every task adds 1 to task 0's counter 200 times under an exclusive lock, while task 0 only
// computes: the transport's own threads serve the locks.
TEST(OneSidedLock, CounterIsExactWhileItsOwnerComputes) {
  const int me = rank_(), n = size_();
  long counter = 0;
  MPI_Win win;
  MPI_Win_create(&counter, sizeof counter, sizeof counter, MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  const long one = 1;
  for (int k = 0; k < 200; ++k) {
    MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, win);
    MPI_Accumulate(&one, 1, MPI_LONG, 0, 0, 1, MPI_LONG, MPI_SUM, win);
    MPI_Win_unlock(0, win);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (me == 0) {
    MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, win);
    EXPECT_EQ(counter, 200L * n);
    MPI_Win_unlock(0, win);
  }
  MPI_Win_free(&win);
}

// An access outside the target's window gives its error and writes nothing; an epoch with
// operations cannot turn into a post-start one; names and the predefined attributes.
TEST(OneSidedChecks, OutsideTheWindow) {
  const int n = size_();
  std::vector<int> mem(16, 7);
  MPI_Win win;
  MPI_Win_create(mem.data(), 16 * sizeof(int), sizeof(int), MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  MPI_Win_set_errhandler(win, MPI_ERRORS_RETURN);
  MPI_Win_fence(0, win);
  const int target = (rank_() + 1) % n;
  int data[4] = {1, 2, 3, 4};
  const struct {
    int disp, target_count, code, error_class;
  } cases[] = {
      {13, 4, 438, MPI_ERR_TRUNCATE},  // ends past the window
      {0, 3, 436, MPI_ERR_TRUNCATE},   // the target area holds less
      {-1, 4, 432, MPI_ERR_ARG},       // a negative displacement
  };
  for (const auto& c : cases) {
    const int code = MPI_Put(data, 4, MPI_INT, target, c.disp, c.target_count, MPI_INT, win);
    EXPECT_EQ(code, c.code) << "displacement " << c.disp;
    int error_class = -1;
    MPI_Error_class(code, &error_class);
    EXPECT_EQ(error_class, c.error_class) << "displacement " << c.disp;
  }
  EXPECT_EQ(MPI_Put(data, 4, MPI_INT, n, 0, 4, MPI_INT, win), 431);
  // Past 2^31 - 1 bytes on either side an operation is refused for its length; a negative count
  // for its sign. Neither touches the buffers.
  MPI_Datatype block;  // 4 MiB
  MPI_Type_contiguous(1 << 20, MPI_INT, &block);
  MPI_Type_commit(&block);
  const struct {
    int origin_count;
    MPI_Datatype origin_type;
    int target_count;
    MPI_Datatype target_type;
    int code;
  } counts[] = {
      {512, block, 512, block, 472},   // 2 GiB
      {1, MPI_INT, 513, block, 472},   // only the target side is long
      {-1, MPI_INT, 1, MPI_INT, 429},  // a negative origin count
      {1, MPI_INT, -1, MPI_INT, 433},  // a negative target count
  };
  for (const auto& c : counts) {
    const int code =
        MPI_Put(data, c.origin_count, c.origin_type, target, 0, c.target_count, c.target_type, win);
    EXPECT_EQ(code, c.code) << c.origin_count << " to " << c.target_count;
    int error_class = -1;
    MPI_Error_class(code, &error_class);
    EXPECT_EQ(error_class, MPI_ERR_COUNT);
  }
  char text[MPI_MAX_ERROR_STRING];
  int text_length = 0;
  MPI_Error_string(472, text, &text_length);
  EXPECT_STREQ(text, "One-sided operation longer than 2147483647 bytes");
  MPI_Type_free(&block);
  int room[2];
  EXPECT_EQ(MPI_Get(room, 2, MPI_INT, target, 0, 3, MPI_INT, win), 435);
  MPI_Win_fence(0, win);
  for (int v : mem) EXPECT_EQ(v, 7);
  MPI_Barrier(MPI_COMM_WORLD);  // every task has looked before the next epoch writes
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
  EXPECT_EQ(base, mem.data());
  EXPECT_EQ(MPI_Win_set_attr(win, MPI_WIN_BASE, nullptr), 124);
  MPI_Win_fence(0, win);
  EXPECT_EQ(MPI_Win_free(&win), MPI_SUCCESS);
  EXPECT_EQ(win, MPI_WIN_NULL);
}

// Layouts of the two sides that must not be flattened, with data past the batching limit: each
// travels in its own message.
TEST(OneSidedLarge, StridedAndOffsetSidesKeepTheirGaps) {
  const int n = size_(), rank = rank_();
  constexpr int big = 1100;  // 4400 bytes
  const int target = (rank + 1) % n, origin_rank = (rank + n - 1) % n;
  std::vector<int> mem(8 * big, -1);
  MPI_Win win;
  MPI_Win_create(mem.data(), MPI_Aint(mem.size() * sizeof(int)), sizeof(int), MPI_INFO_NULL,
                 MPI_COMM_WORLD, &win);
  // One int with the extent of two; one block of `big` ints at byte 8; two ints every 16 bytes.
  MPI_Datatype strided, offset, pair, pairs;
  MPI_Type_create_resized(MPI_INT, 0, 8, &strided);
  const int length = big;
  const MPI_Aint at = 8;
  MPI_Type_create_hindexed(1, &length, &at, MPI_INT, &offset);
  MPI_Type_contiguous(2, MPI_INT, &pair);
  MPI_Type_create_resized(pair, 0, 16, &pairs);
  MPI_Type_free(&pair);
  for (MPI_Datatype* t : {&strided, &offset, &pairs}) MPI_Type_commit(t);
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
  for (MPI_Datatype* t : {&strided, &offset, &pairs}) MPI_Type_free(t);
  EXPECT_EQ(MPI_Win_free(&win), MPI_SUCCESS);
}

// A tracing tool follows the collective window calls by the window's private context id, which the
// creation names beside the communicator it was given, and sees the sequence word move on.
TEST(OneSidedTrace, CollectiveCallsNameThePrivateContext) {
  trace_rec_t record{};
  const pthread_key_t tool_key = _trc_key;
  ASSERT_EQ(pthread_key_create(&_trc_key, nullptr), 0);
  ASSERT_EQ(pthread_setspecific(_trc_key, &record), 0);
  _trc_enabled = 1;
  MPI_Barrier(MPI_COMM_WORLD);
  const std::int32_t world = record.context_id;

  int cell = 0;
  MPI_Win win;
  MPI_Win_create(&cell, sizeof cell, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  EXPECT_EQ(record.context_id, world);
  const std::int32_t own = record.kind;
  EXPECT_NE(own, world);
  EXPECT_NE(own, 0);
  MPI_Win_fence(0, win);
  EXPECT_EQ(record.context_id, own);
  const std::uint32_t first = record.sequence;
  MPI_Win_fence(0, win);
  EXPECT_EQ(record.context_id, own);
  EXPECT_NE(record.sequence, first);
  record = {};
  MPI_Win_free(&win);
  EXPECT_EQ(record.context_id, own);
  EXPECT_NE(record.sequence, 0u);

  _trc_enabled = 0;
  pthread_key_delete(_trc_key);
  _trc_key = tool_key;
}

}  // namespace
