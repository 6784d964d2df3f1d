// The synchronisation calls where their order matters: promises made by asserts, a test loop that
// must make progress itself, a lock on the own window held by another task, and the attribute
// callbacks a window runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "mpi.h"

namespace {

struct Tasks {
  int me = 0, n = 1;
  Tasks() {
    MPI_Comm_rank(MPI_COMM_WORLD, &me);
    MPI_Comm_size(MPI_COMM_WORLD, &n);
  }
  int right() const { return (me + 1) % n; }
  int left() const { return (me + n - 1) % n; }
};

MPI_Group single(int rank) {
  MPI_Group world, g;
  MPI_Comm_group(MPI_COMM_WORLD, &world);
  MPI_Group_incl(world, 1, &rank, &g);
  MPI_Group_free(&world);
  return g;
}

// A window of `ints` ints, zero at first, on every task of the world.
struct IntWindow {
  std::vector<int> cells;
  MPI_Win win = MPI_WIN_NULL;
  explicit IntWindow(int ints) : cells(std::size_t(ints), 0) {
    MPI_Win_create(cells.data(), MPI_Aint(cells.size() * sizeof(int)), sizeof(int), MPI_INFO_NULL,
                   MPI_COMM_WORLD, &win);
  }
  ~IntWindow() { MPI_Win_free(&win); }
  IntWindow(const IntWindow&) = delete;
  IntWindow& operator=(const IntWindow&) = delete;
};

// The ring's neighbours as groups: an epoch accesses the task to the right and exposes to the
// one to the left.
struct Neighbours {
  MPI_Group to, from;
  explicit Neighbours(const Tasks& t) : to(single(t.right())), from(single(t.left())) {}
  ~Neighbours() {
    MPI_Group_free(&to);
    MPI_Group_free(&from);
  }
  Neighbours(const Neighbours&) = delete;
  Neighbours& operator=(const Neighbours&) = delete;
};

// A post that promises a start without checks sends no notice, so a later checked epoch waits
// for its own post: the target posts only after the origin has started and told it so.
TEST(OneSidedSync, ANoCheckPostLeavesNothingForTheNextStart) {
  const Tasks t;
  IntWindow w(8);
  const std::vector<int>& window = w.cells;
  const MPI_Win win = w.win;
  const Neighbours ring(t);
  MPI_Group to = ring.to, from = ring.from;

  MPI_Win_post(from, MPI_MODE_NOCHECK | MPI_MODE_NOSTORE, win);
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Win_start(to, MPI_MODE_NOCHECK, win);
  const int first = 10 + t.me;
  MPI_Put(&first, 1, MPI_INT, t.right(), 0, 1, MPI_INT, win);
  MPI_Win_complete(win);
  MPI_Win_wait(win);
  EXPECT_EQ(window[0], 10 + t.left());

  MPI_Request started;
  // The buffer of a pending receive is not the program's to send from.
  int token = 0;
  const int sent = 0;
  MPI_Irecv(&token, 1, MPI_INT, t.left(), 4, MPI_COMM_WORLD, &started);
  MPI_Win_start(to, 0, win);
  MPI_Send(&sent, 1, MPI_INT, t.right(), 4, MPI_COMM_WORLD);
  MPI_Wait(&started, MPI_STATUS_IGNORE);
  MPI_Win_post(from, 0, win);
  const int second = 20 + t.me;
  MPI_Put(&second, 1, MPI_INT, t.right(), 1, 1, MPI_INT, win);
  MPI_Win_complete(win);
  MPI_Win_wait(win);
  EXPECT_EQ(window[1], 20 + t.left());
}

// MPI_Win_test polls by itself: without interrupt mode a loop of tests still sees the complete.
TEST(OneSidedSync, ATestLoopEndsTheExposure) {
  const Tasks t;
  IntWindow w(4);
  const std::vector<int>& window = w.cells;
  const MPI_Win win = w.win;
  const Neighbours ring(t);
  MPI_Win_post(ring.from, 0, win);
  MPI_Win_start(ring.to, 0, win);
  const int value = 30 + t.me;
  MPI_Put(&value, 1, MPI_INT, t.right(), 2, 1, MPI_INT, win);
  MPI_Win_complete(win);
  int flag = 0, tests = 0;
  while (!flag) {
    ASSERT_EQ(MPI_Win_test(win, &flag), MPI_SUCCESS);
    ++tests;
  }
  EXPECT_GE(tests, 1);
  EXPECT_EQ(window[2], 30 + t.left());
}

// A fence that promised no epoch after it is remembered apart from the asserts of post and
// start: task 0 alone opening a post epoch on itself must not make it the only task that
// exchanges counts at the next fence.
TEST(OneSidedSync, APostOnTheOwnTaskKeepsTheFencePromise) {
  const Tasks t;
  IntWindow w(4);
  const std::vector<int>& window = w.cells;
  const MPI_Win win = w.win;
  MPI_Win_fence(0, win);
  MPI_Win_fence(MPI_MODE_NOSUCCEED, win);
  if (t.me == 0) {
    MPI_Group self = single(0);
    MPI_Win_post(self, MPI_MODE_NOSTORE, win);
    MPI_Win_start(self, 0, win);
    const int value = 41;
    MPI_Put(&value, 1, MPI_INT, 0, 3, 1, MPI_INT, win);
    MPI_Win_complete(win);
    MPI_Win_wait(win);
    MPI_Group_free(&self);
    EXPECT_EQ(window[3], 41);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Win_fence(0, win);
  const int value = 50 + t.me;
  MPI_Put(&value, 1, MPI_INT, t.right(), 0, 1, MPI_INT, win);
  MPI_Win_fence(0, win);
  EXPECT_EQ(window[0], 50 + t.left());
}

// The own window's lock is granted only when the other holder lets go: the owner then sees what
// the holder stored under it.
TEST(OneSidedSync, TheOwnLockWaitsForAnotherHolder) {
  const Tasks t;
  int cell = 0;
  // Unbatched, the put waits for the grant: the token leaves only once task 1 holds the lock.
  MPI_Info alone;
  MPI_Info_create(&alone);
  MPI_Info_set(alone, "ORVEK_win_cache", "0");
  MPI_Win win;
  MPI_Win_create(&cell, sizeof cell, sizeof cell, alone, MPI_COMM_WORLD, &win);
  MPI_Info_free(&alone);
  int token = 0;
  if (t.me == 1) {
    MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, win);
    const int value = 77;
    MPI_Put(&value, 1, MPI_INT, 0, 0, 1, MPI_INT, win);
    MPI_Send(&token, 1, MPI_INT, 0, 6, MPI_COMM_WORLD);
    MPI_Win_unlock(0, win);
  } else if (t.me == 0) {
    MPI_Recv(&token, 1, MPI_INT, 1, 6, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, win);
    EXPECT_EQ(cell, 77);
    cell = 78;
    MPI_Win_unlock(0, win);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (t.me == 1) {
    int seen = 0;
    MPI_Win_lock(MPI_LOCK_SHARED, 0, 0, win);
    MPI_Get(&seen, 1, MPI_INT, 0, 0, 1, MPI_INT, win);
    MPI_Win_unlock(0, win);
    EXPECT_EQ(seen, 78);
  }
  MPI_Win_free(&win);
}

// A window freed inside a fence epoch whose put has reached its target is refused on both sides,
// rather than left waiting for an unlock that will never come.
TEST(OneSidedSync, AFreeInsideAnOpenFenceEpochIsRefused) {
  const Tasks t;
  if (t.n < 2) GTEST_SKIP() << "needs an origin and a target";
  // A put this large leaves at once rather than waiting for the epoch's end in a batch.
  constexpr int ints = 4096;
  std::vector<int> cells(ints), values(ints, 5);
  MPI_Win win;
  MPI_Win_create(cells.data(), MPI_Aint(ints) * MPI_Aint(sizeof(int)), sizeof(int), MPI_INFO_NULL,
                 MPI_COMM_WORLD, &win);
  MPI_Win_set_errhandler(win, MPI_ERRORS_RETURN);
  MPI_Win_fence(0, win);
  int token = 0;
  if (t.me == 1) {
    MPI_Put(values.data(), ints, MPI_INT, 0, 0, ints, MPI_INT, win);
    MPI_Send(&token, 1, MPI_INT, 0, 7, MPI_COMM_WORLD);
  } else if (t.me == 0) {
    // Behind the put on the same stream: the put has been carried out once this arrives.
    MPI_Recv(&token, 1, MPI_INT, 1, 7, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  const int rc = MPI_Win_free(&win);
  if (t.me <= 1) {
    int cls = -1;
    MPI_Error_class(rc, &cls);
    EXPECT_EQ(cls, MPI_ERR_RMA_SYNC);
  }
}

// The own window cannot be locked while a post epoch exposes it.
TEST(OneSidedSync, TheOwnLockIsRefusedDuringAnExposure) {
  const Tasks t;
  int cell = 0;
  MPI_Win win;
  MPI_Win_create(&cell, sizeof cell, sizeof cell, MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  MPI_Win_set_errhandler(win, MPI_ERRORS_RETURN);
  MPI_Group self = single(t.me);
  MPI_Win_post(self, 0, win);
  int cls = -1;
  MPI_Error_class(MPI_Win_lock(MPI_LOCK_SHARED, t.me, 0, win), &cls);
  EXPECT_EQ(cls, MPI_ERR_RMA_SYNC);
  MPI_Win_start(self, 0, win);
  MPI_Win_complete(win);
  MPI_Win_wait(win);
  MPI_Group_free(&self);
  MPI_Win_free(&win);
}

// The owner watches its window as it would watch memory a device writes: the transport's threads
// store into it outside any lock this thread could share, so the thread checker looks away.
__attribute__((no_sanitize("thread"))) long watch(const volatile long& cell) { return cell; }

// The transport's own threads serve the locks and carry out the accumulates while the owner of
// the counter computes and makes no MPI call at all; without interrupt mode nobody would.
TEST(OneSidedLock, TheCounterGrowsWhileItsOwnerMakesNoCall) {
  const char* interrupts = std::getenv("MP_CSS_INTERRUPT");
  if (interrupts != nullptr && std::strcmp(interrupts, "no") == 0)
    GTEST_SKIP() << "progress without calls needs interrupt mode";
  const Tasks t;
  long counter = 0;
  MPI_Win win;
  MPI_Win_create(&counter, sizeof counter, sizeof counter, MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  // On one node an owner that makes no call is reached only at the transport's polling interval,
  // so the count is kept small.
  constexpr int adds = 25;
  const long expected = long(adds) * (t.n - 1);
  if (t.me == 0) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    double work = 1;
    while (watch(counter) < expected && std::chrono::steady_clock::now() < give_up)
      for (int k = 0; k < 1000; ++k) work = work * 1.0000001 + 1e-9;
    EXPECT_EQ(watch(counter), expected);
    EXPECT_GT(work, 0);
  } else {
    const long one = 1;
    for (int k = 0; k < adds; ++k) {
      MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, win);
      MPI_Accumulate(&one, 1, MPI_LONG, 0, 0, 1, MPI_LONG, MPI_SUM, win);
      MPI_Win_unlock(0, win);
    }
  }
  MPI_Win_free(&win);
}

// Two threads of each task issue operations on one window in the same fence epoch: enough of them
// that the message pools grow, and of two element sizes, so that each thread's accumulates keep
// flushing the other's batch.
TEST(OneSidedThreads, TwoThreadsShareAnEpoch) {
  const Tasks t;
  constexpr int per_thread = 300;
  std::vector<long> window(2 * per_thread, 0);
  MPI_Win win;
  MPI_Win_create(window.data(), MPI_Aint(window.size() * sizeof(long)), sizeof(long), MPI_INFO_NULL,
                 MPI_COMM_WORLD, &win);
  // The origin data live until the closing fence, which is when batched operations read them.
  std::vector<long> puts(per_thread);
  std::vector<int> adds(per_thread);
  for (int k = 0; k < per_thread; ++k) {
    puts[std::size_t(k)] = 1000L * (t.me + 1) + k;
    adds[std::size_t(k)] = k;
  }
  MPI_Win_fence(0, win);
  auto issue = [&](int thread) {
    for (int k = 0; k < per_thread; ++k) {
      const int at = thread * per_thread + k;
      if (thread == 0) {
        MPI_Put(&puts[std::size_t(k)], 1, MPI_LONG, t.right(), at, 1, MPI_LONG, win);
      } else {
        // The low half of a long that starts as 0.
        MPI_Accumulate(&adds[std::size_t(k)], 1, MPI_INT, t.right(), at, 1, MPI_INT, MPI_SUM, win);
      }
    }
  };
  std::thread other(issue, 1);
  issue(0);
  other.join();
  MPI_Win_fence(0, win);
  for (int k = 0; k < per_thread; ++k) {
    EXPECT_EQ(window[std::size_t(k)], 1000L * (t.left() + 1) + k) << k;
    int low;
    std::memcpy(&low, &window[std::size_t(per_thread + k)], sizeof low);
    EXPECT_EQ(low, k) << k;
  }
  MPI_Win_free(&win);
}

// Fences of two threads on two windows overlap: each switches interrupts off while it waits, and
// the interrupt setting afterwards is the one from before, whichever fence ended last.
TEST(OneSidedThreads, OverlappingFencesRestoreTheInterruptSetting) {
  const Tasks t;
  long cells[2] = {0, 0};
  MPI_Win wins[2];
  for (int w = 0; w < 2; ++w)
    MPI_Win_create(&cells[w], sizeof(long), sizeof(long), MPI_INFO_NULL, MPI_COMM_WORLD, &wins[w]);
  const int before = mpc_queryintr();
  auto fences = [&](int w) {
    for (int k = 0; k < 200; ++k) {
      MPI_Win_fence(0, wins[w]);
      const long one = 1;
      MPI_Accumulate(&one, 1, MPI_LONG, t.right(), 0, 1, MPI_LONG, MPI_SUM, wins[w]);
      MPI_Win_fence(0, wins[w]);
    }
  };
  std::thread other(fences, 1);
  fences(0);
  other.join();
  EXPECT_EQ(mpc_queryintr(), before);
  EXPECT_EQ(cells[0], 200);
  EXPECT_EQ(cells[1], 200);
  for (MPI_Win& w : wins) MPI_Win_free(&w);
}

// What the delete callbacks saw.
std::vector<MPI_Win> deleted_on;
MPI_Win other_window = MPI_WIN_NULL;

int note_delete(MPI_Win win, int, void*, void*) {
  deleted_on.push_back(win);
  return MPI_SUCCESS;
}

// A delete callback may call the library on other windows, here by freeing one.
int free_the_other(MPI_Win win, int, void*, void*) {
  deleted_on.push_back(win);
  return MPI_Win_free(&other_window);
}

TEST(OneSidedAttributes, ReplacingAValueDeletesTheOldOneOnTheWindow) {
  int cell = 0;
  MPI_Win win;
  MPI_Win_create(&cell, sizeof cell, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  int key;
  MPI_Win_create_keyval(MPI_WIN_NULL_COPY_FN, note_delete, &key, nullptr);
  deleted_on.clear();
  int first = 1, second = 2;
  MPI_Win_set_attr(win, key, &first);
  MPI_Win_set_attr(win, key, &second);
  ASSERT_EQ(deleted_on.size(), 1u);
  EXPECT_EQ(deleted_on[0], win);
  void* value = nullptr;
  int flag = 0;
  MPI_Win_get_attr(win, key, &value, &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(value, &second);
  const MPI_Win freed = win;
  MPI_Win_free(&win);
  ASSERT_EQ(deleted_on.size(), 2u);
  EXPECT_EQ(deleted_on[1], freed);
  MPI_Win_free_keyval(&key);
}

TEST(OneSidedAttributes, DeletingAnAttributeRunsItsCallbackOnceAndLeavesItUnset) {
  int cell = 0;
  MPI_Win win;
  MPI_Win_create(&cell, sizeof cell, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  int key;
  MPI_Win_create_keyval(MPI_WIN_NULL_COPY_FN, note_delete, &key, nullptr);
  deleted_on.clear();
  int value = 7;
  MPI_Win_set_attr(win, key, &value);
  EXPECT_EQ(MPI_Win_delete_attr(win, key), MPI_SUCCESS);
  EXPECT_EQ(deleted_on, std::vector<MPI_Win>{win});
  void* found = nullptr;
  int flag = 1;
  MPI_Win_get_attr(win, key, &found, &flag);
  EXPECT_EQ(flag, 0);
  MPI_Win_free(&win);
  EXPECT_EQ(deleted_on.size(), 1u) << "a deleted attribute is not deleted again at the free";
  MPI_Win_free_keyval(&key);
}

int window_errors = 0;
void count_window_error(MPI_Win*, int*, ...) { ++window_errors; }

TEST(OneSidedErrors, AWindowKeepsTheHandlerItWasGiven) {
  int cell = 0;
  MPI_Win win;
  MPI_Win_create(&cell, sizeof cell, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  MPI_Errhandler h = MPI_ERRHANDLER_NULL;
  ASSERT_EQ(MPI_Win_get_errhandler(win, &h), MPI_SUCCESS);
  EXPECT_EQ(h, MPI_ERRORS_ARE_FATAL) << "a new window's default";
  ASSERT_EQ(MPI_Win_create_errhandler(count_window_error, &h), MPI_SUCCESS);
  MPI_Win_set_errhandler(win, h);
  MPI_Errhandler fetched = MPI_ERRHANDLER_NULL;
  ASSERT_EQ(MPI_Win_get_errhandler(win, &fetched), MPI_SUCCESS);
  MPI_Errhandler_free(&h);
  window_errors = 0;
  EXPECT_EQ(MPI_Win_call_errhandler(win, MPI_ERR_RMA_SYNC), MPI_SUCCESS);
  EXPECT_EQ(window_errors, 1);
  MPI_Win_set_errhandler(win, MPI_ERRORS_RETURN);
  MPI_Win_set_errhandler(win, fetched);
  MPI_Errhandler_free(&fetched);
  EXPECT_EQ(MPI_Win_call_errhandler(win, MPI_ERR_RMA_SYNC), MPI_SUCCESS);
  EXPECT_EQ(window_errors, 2) << "the fetched handle names the same handler";
  MPI_Win_free(&win);
}

TEST(OneSidedAttributes, ADeleteCallbackMayFreeAnotherWindow) {
  int a = 0, b = 0;
  MPI_Win win;
  MPI_Win_create(&a, sizeof a, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  MPI_Win_create(&b, sizeof b, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &other_window);
  int key;
  MPI_Win_create_keyval(MPI_WIN_NULL_COPY_FN, free_the_other, &key, nullptr);
  MPI_Win_set_attr(win, key, nullptr);
  deleted_on.clear();
  const MPI_Win freed = win;
  EXPECT_EQ(MPI_Win_free(&win), MPI_SUCCESS);
  EXPECT_EQ(win, MPI_WIN_NULL);
  EXPECT_EQ(other_window, MPI_WIN_NULL);
  EXPECT_EQ(deleted_on, std::vector<MPI_Win>{freed});
  MPI_Win_free_keyval(&key);
}

}  // namespace
