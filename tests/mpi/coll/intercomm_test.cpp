// Every family's intercommunicator form through its driver, on groups of unequal sides: each
// task gets what the other group contributed.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "mpi/coll/allgather.h"
#include "mpi/coll/allreduce.h"
#include "mpi/coll/alltoall.h"
#include "mpi/coll/barrier.h"
#include "mpi/coll/bcast.h"
#include "mpi/coll/cost_model.h"
#include "mpi/coll/gather.h"
#include "mpi/coll/reduce.h"
#include "mpi/coll/reduce_scatter.h"
#include "mpi/coll/scan.h"
#include "mpi/coll/scatter.h"
#include "tests/mpi/coll/fake_records.h"

namespace mpi::coll {
namespace {

constexpr int sum = static_cast<int>(Op::sum);
constexpr int comm = fake::comm_handle;
constexpr int int_t = fake::int_type;

struct Sides {
  int a, b;
};

class Intercomm : public testing::TestWithParam<Sides> {
 protected:
  void SetUp() override {
    settings = Settings{};
    fake::Job::set_develop_level(1);
    records.inter(GetParam().a, GetParam().b);
  }
  int a() const { return GetParam().a; }
  int b() const { return GetParam().b; }
  bool first(int task) const { return task < a(); }
  int rank(int task) const { return first(task) ? task : task - a(); }
  int remote_size(int task) const { return first(task) ? b() : a(); }
  int remote_task(int task, int r) const { return first(task) ? a() + r : r; }
  // The value a task contributes: its task id and an element index.
  static int value(int task, int e) { return task * 100 + e; }
  fake::Job job;
  fake::Records records;
};

TEST_P(Intercomm, BarrierAndReductions) {
  const int n = a() + b();
  job.run(n, [&](int task) {
    EXPECT_EQ(_mpi_barrier(comm, nullptr, 0), 0);
    // Allreduce: the sum over the other group.
    std::vector<int> mine(3), out(3, -1), expected(3, 0);
    for (int e = 0; e < 3; ++e) mine[e] = value(task, e);
    for (int r = 0; r < remote_size(task); ++r) {
      for (int e = 0; e < 3; ++e) expected[e] += value(remote_task(task, r), e);
    }
    EXPECT_EQ(_mpi_allreduce(mine.data(), out.data(), 3, int_t, sum, comm, nullptr, 0), 0);
    EXPECT_EQ(out, expected);
    // Reduce to task 0 of the first group: the others of the first group pass MPI_PROC_NULL.
    std::fill(out.begin(), out.end(), -1);
    const int root = task == 0 ? MPI_ROOT_RANK : first(task) ? MPI_PROC_NULL_RANK : 0;
    EXPECT_EQ(_mpi_reduce(mine.data(), out.data(), 3, int_t, sum, root, comm, nullptr, 0), 0);
    if (task == 0) {
      EXPECT_EQ(out, expected);
    }
    // Reduce-scatter: both sides reduce vectors of a x b elements; each task's part holds the
    // other side's sum of its range. Groups of 6 and 1 post 5 scatter sends from a group whose
    // remote side has one task.
    const int local = first(task) ? a() : b();
    const int each = first(task) ? b() : a();
    std::vector<int> counts(local, each), vec(a() * b()), part(each, -1), want(each, 0);
    for (int e = 0; e < a() * b(); ++e) vec[e] = value(task, e);
    EXPECT_EQ(
        _mpi_reduce_scatter(vec.data(), part.data(), counts.data(), int_t, sum, comm, nullptr, 0),
        0);
    for (int r = 0; r < remote_size(task); ++r) {
      for (int e = 0; e < each; ++e) want[e] += value(remote_task(task, r), rank(task) * each + e);
    }
    EXPECT_EQ(part, want);
    // Scans have no intercommunicator form.
    EXPECT_EQ(_mpi_scan(mine.data(), out.data(), 3, int_t, sum, comm, nullptr, 0), 129);
    EXPECT_EQ(_mpi_exscan(mine.data(), out.data(), 3, int_t, sum, comm, nullptr, 0), 129);
  });
}

TEST_P(Intercomm, RootedDataMovement) {
  const int n = a() + b();
  job.run(n, [&](int task) {
    const int root = task == 0 ? MPI_ROOT_RANK : first(task) ? MPI_PROC_NULL_RANK : 0;
    const int rs = remote_size(task);
    // Gather into task 0 from the second group, and gatherv with gaps.
    std::vector<int> mine = {value(task, 0), value(task, 1)}, all(2 * rs + 8, -1);
    EXPECT_EQ(_mpi_gather(mine.data(), 2, int_t, all.data(), 2, int_t, root, comm, nullptr, 0), 0);
    if (task == 0) {
      for (int r = 0; r < rs; ++r) EXPECT_EQ(all[2 * r + 1], value(remote_task(task, r), 1));
    }
    std::vector<int> counts(rs, 1), displs(rs);
    for (int r = 0; r < rs; ++r) displs[r] = 2 * r + 1;
    std::fill(all.begin(), all.end(), -1);
    EXPECT_EQ(_mpi_gatherv(mine.data(), 1, int_t, all.data(), counts.data(), displs.data(), int_t,
                           root, comm, nullptr, 0),
              0);
    if (task == 0) {
      for (int r = 0; r < rs; ++r) EXPECT_EQ(all[2 * r + 1], value(remote_task(task, r), 0));
    }
    // Scatter and scatterv from task 0 to the second group.
    std::vector<int> blocks(2 * rs), got(2, -1);
    std::iota(blocks.begin(), blocks.end(), 500);
    EXPECT_EQ(_mpi_scatter(blocks.data(), 2, int_t, got.data(), 2, int_t, root, comm, nullptr, 0),
              0);
    if (!first(task)) {
      EXPECT_EQ(got[1], 500 + 2 * rank(task) + 1);
    }
    EXPECT_EQ(_mpi_scatterv(blocks.data(), counts.data(), displs.data(), int_t, got.data(), 1,
                            int_t, root, comm, nullptr, 0),
              0);
    if (!first(task)) {
      EXPECT_EQ(got[0], 500 + 2 * rank(task) + 1);
    }
  });
}

TEST_P(Intercomm, AllToAllFamilies) {
  const int n = a() + b();
  job.run(n, [&](int task) {
    const int rs = remote_size(task);
    std::vector<int> mine = {value(task, 0)}, all(rs, -1);
    EXPECT_EQ(_mpi_allgather(mine.data(), 1, int_t, all.data(), 1, int_t, comm, nullptr, 0), 0);
    for (int r = 0; r < rs; ++r) EXPECT_EQ(all[r], value(remote_task(task, r), 0));
    std::vector<int> counts(rs, 1), displs(rs);
    for (int r = 0; r < rs; ++r) displs[r] = rs - 1 - r;
    std::fill(all.begin(), all.end(), -1);
    EXPECT_EQ(_mpi_allgatherv(mine.data(), 1, int_t, all.data(), counts.data(), displs.data(),
                              int_t, comm, nullptr, 0),
              0);
    for (int r = 0; r < rs; ++r) EXPECT_EQ(all[rs - 1 - r], value(remote_task(task, r), 0));
    // Block r goes to remote rank r; block r received comes from remote rank r.
    std::vector<int> out(rs), in(rs, -1);
    for (int r = 0; r < rs; ++r) out[r] = task * 1000 + r;
    const auto expect_from_remote = [&] {
      for (int r = 0; r < rs; ++r) EXPECT_EQ(in[r], remote_task(task, r) * 1000 + rank(task));
    };
    EXPECT_EQ(_mpi_alltoall(out.data(), 1, int_t, in.data(), 1, int_t, comm, nullptr, 0), 0);
    expect_from_remote();
    std::vector<int> d(rs);
    std::iota(d.begin(), d.end(), 0);
    std::fill(in.begin(), in.end(), -1);
    EXPECT_EQ(_mpi_alltoallv(out.data(), counts.data(), d.data(), int_t, in.data(), counts.data(),
                             d.data(), int_t, comm, nullptr, 0),
              0);
    expect_from_remote();
    std::vector<int> types(rs, int_t), bytes(rs);
    for (int r = 0; r < rs; ++r) bytes[r] = 4 * r;
    std::fill(in.begin(), in.end(), -1);
    EXPECT_EQ(_mpi_alltoallw(out.data(), counts.data(), bytes.data(), types.data(), in.data(),
                             counts.data(), bytes.data(), types.data(), comm, nullptr, 0),
              0);
    expect_from_remote();
  });
}

// At develop level 3 an intercommunicator has no cross-task check: a call with an argument error
// returns its code at once, before any algorithm sees the bad arguments, and the next call runs.
TEST_P(Intercomm, ArgumentErrorsAtLevelThreeReturnAtOnce) {
  fake::Job::set_develop_level(3);
  job.run(a() + b(), [&](int task) {
    std::vector<int> x(8, task), y(64, -1), counts(std::max(a(), b()), -1);
    EXPECT_EQ(_mpi_allreduce(x.data(), y.data(), -1, int_t, sum, comm, nullptr, 0), 103);
    EXPECT_EQ(_mpi_allgather(x.data(), -1, int_t, y.data(), 1, int_t, comm, nullptr, 0), 103);
    EXPECT_EQ(_mpi_alltoall(x.data(), 1, int_t, y.data(), -1, int_t, comm, nullptr, 0), 103);
    EXPECT_EQ(_mpi_reduce_scatter(x.data(), y.data(), counts.data(), int_t, sum, comm, nullptr, 0),
              103);
    EXPECT_EQ(_mpi_bcast(x.data(), 1, int_t, 1000000000, comm, nullptr, 0), 148);
    EXPECT_EQ(_mpi_allreduce(x.data(), y.data(), 1, int_t, sum, comm, nullptr, 0), 0);
    int other = 0;
    for (int r = 0; r < remote_size(task); ++r) other += remote_task(task, r);
    EXPECT_EQ(y[0], other);
  });
  fake::Job::set_develop_level(1);
  EXPECT_EQ(fake::Job::leftover(), 0u);
}

// Nonblocking collectives refuse intercommunicators, having reported 129 holding the lock.
TEST_P(Intercomm, NonblockingFormsAreRefused) {
  job.run(a() + b(), [&](int task) {
    int x = 0;
    ccl_sched_t s;
    ccl_call_t d;
    EXPECT_EQ(_mpi_ibarrier(comm, s, 0, d), 129);
    EXPECT_EQ(_mpi_iallreduce(&x, &x + 0, 0, int_t, sum, comm, s, 0, d), 129);
    std::vector<int> counts(std::max(a(), b()), 0);
    EXPECT_EQ(_mpi_ialltoallv(&x, counts.data(), counts.data(), int_t, &x, counts.data(),
                              counts.data(), int_t, comm, s, 0, d),
              129);
    (void)task;
  });
}

INSTANTIATE_TEST_SUITE_P(Sides, Intercomm,
                         testing::Values(Sides{1, 1}, Sides{2, 3}, Sides{3, 2}, Sides{3, 5},
                                         Sides{6, 1}, Sides{1, 4}));

}  // namespace
}  // namespace mpi::coll
