// Every driver under each setting of its selector (forcing the first algorithm, the second, or
// leaving the choice to the model), blocking and nonblocking, on groups spread over nodes.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "mpi/coll/allgather.h"
#include "mpi/coll/allreduce.h"
#include "mpi/coll/alltoall.h"
#include "mpi/coll/cost_model.h"
#include "mpi/coll/driver.h"
#include "mpi/coll/gather.h"
#include "mpi/coll/reduce.h"
#include "mpi/coll/reduce_scatter.h"
#include "mpi/coll/scan.h"
#include "mpi/coll/scatter.h"
#include "tests/mpi/coll/fake_records.h"

namespace mpi::coll {
namespace {

constexpr int comm = fake::comm_handle;
constexpr int int_t = fake::int_type;
constexpr int sum = static_cast<int>(Op::sum);

// Takes a nonblocking driver through its whole life: build the schedule, start it, wait, then
// fetch the collective's own result. An error from building or starting returns at once, without
// waiting. Both records live on this frame until the wait is over, so the schedule can keep using
// them while it runs.
template <class Build>
int nonblocking(Build&& build) {
  ccl_sched_t s;
  ccl_call_t d;
  if (int rc = build(s, d)) return rc;
  if (int rc = start_unlocked(s)) return rc;
  wait_done(s);
  return collective_result(s);
}

// Distinct ranks differ by multiples of 1000 at the same element, which gives the sums below
// simple closed forms.
int value(int rank, int e) { return rank * 1000 + e; }

class Selectors : public testing::TestWithParam<std::tuple<int, int, bool>> {};

TEST_P(Selectors, EveryDriverMatchesItsModel) {
  const auto [n, selector, nb] = GetParam();
  fake::Job job;
  fake::Records records;
  // The level is static state of the fake job, shared by other tests, so it is set to suit the
  // form under test and put back to 1 at the end.
  fake::Job::set_develop_level(nb ? 3 : 1);
  for (int per_node : {1, 3}) {
    settings = Settings{};
    // One selector value goes to all these drivers at once, after a reset that clears whatever the
    // previous pass left.
    settings.reduce_alg = settings.allreduce_alg = settings.allgather_alg = selector;
    settings.allgatherv_alg = settings.scatter_alg = settings.gather_alg = selector;
    settings.alltoall_alg = settings.bcast_alg = selector;
    const fake::Group g(n, true, per_node, true);
    // The drivers are given only the communicator handle, so the records have to describe this
    // group before the tasks start.
    records.intra(g);
    for (int count : {0, 5, 3000}) {
      job.run(n, [&](int task) {
        const int rank = g.rank_of[task];
        const int root = n / 2;
        // At least one element per task keeps the output storage nonempty when `count` is 0. The
        // contributions are never negative, so a -1 that survives shows a result that was not
        // written.
        std::vector<int> mine(count), out(n * std::max(count, 1), -1), want(count, 0);
        for (int e = 0; e < count; ++e) mine[e] = value(rank, e);
        for (int r = 0; r < n; ++r) {
          // For n = 4 and e = 2 the ranks add 2, 1002, 2002 and 3002, which makes 6008.
          for (int e = 0; e < count; ++e) want[e] += value(r, e);
        }
        // Receives both forms of a call but invokes just one. The blocking form captures all it
        // needs, while the builder is handed the schedule and call record that `nonblocking` owns.
        const auto run = [&](auto blocking, auto builder) {
          return nb ? nonblocking(builder) : blocking();
        };
        // Allreduce and reduce.
        int rc = run(
            [&] {
              return _mpi_allreduce(mine.data(), out.data(), count, int_t, sum, comm, nullptr, 0);
            },
            [&](ccl_sched_t& s, ccl_call_t& d) {
              return _mpi_iallreduce(mine.data(), out.data(), count, int_t, sum, comm, s, 0, d);
            });
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + count), want) << "allreduce";
        // Wipes the allreduce result, which equals the one expected from reduce and would
        // otherwise hide a reduce that wrote nothing.
        std::fill(out.begin(), out.end(), -1);
        rc = run(
            [&] {
              return _mpi_reduce(mine.data(), out.data(), count, int_t, sum, root, comm, nullptr,
                                 0);
            },
            [&](ccl_sched_t& s, ccl_call_t& d) {
              return _mpi_ireduce(mine.data(), out.data(), count, int_t, sum, root, comm, s, 0, d);
            });
        ASSERT_EQ(rc, 0);
        if (rank == root) {
          EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + count), want) << "reduce";
        }
        // Allgather, gather and scatter of `count` ints a task.
        std::fill(out.begin(), out.end(), -1);
        rc = run(
            [&] {
              return _mpi_allgather(mine.data(), count, int_t, out.data(), count, int_t, comm,
                                    nullptr, 0);
            },
            [&](ccl_sched_t& s, ccl_call_t& d) {
              return _mpi_iallgather(mine.data(), count, int_t, out.data(), count, int_t, comm, s,
                                     0, d);
            });
        ASSERT_EQ(rc, 0);
        // Checks the last element of each rank's block; the `count > 0` in the loop condition
        // keeps the index from going below the block when it is empty.
        for (int r = 0; r < n && count > 0; ++r)
          EXPECT_EQ(out[r * count + count - 1], value(r, count - 1));
        std::fill(out.begin(), out.end(), -1);
        rc = run(
            [&] {
              return _mpi_gather(mine.data(), count, int_t, out.data(), count, int_t, root, comm,
                                 nullptr, 0);
            },
            [&](ccl_sched_t& s, ccl_call_t& d) {
              return _mpi_igather(mine.data(), count, int_t, out.data(), count, int_t, root, comm,
                                  s, 0, d);
            });
        ASSERT_EQ(rc, 0);
        if (rank == root) {
          for (int r = 0; r < n && count > 0; ++r) EXPECT_EQ(out[r * count], value(r, 0));
        }
        std::vector<int> blocks(n * std::max(count, 1)), got(std::max(count, 1), -1);
        // The blocks hold 7, 8, 9 and so on, so a rank's block starts at 7 + rank * count: 17 for
        // rank 2 with count 5. Every task fills the same values, though only the root's are
        // scattered.
        std::iota(blocks.begin(), blocks.end(), 7);
        rc = run(
            [&] {
              return _mpi_scatter(blocks.data(), count, int_t, got.data(), count, int_t, root, comm,
                                  nullptr, 0);
            },
            [&](ccl_sched_t& s, ccl_call_t& d) {
              return _mpi_iscatter(blocks.data(), count, int_t, got.data(), count, int_t, root,
                                   comm, s, 0, d);
            });
        ASSERT_EQ(rc, 0);
        if (count > 0) {
          EXPECT_EQ(got[0], 7 + rank * count);
        }
        // Alltoall: block r of the result came from rank r.
        std::vector<int> blocks_out(n * std::max(count, 1)), blocks_in(n * std::max(count, 1), -1);
        for (int r = 0; r < n; ++r) {
          // Each value names its sender, its receiver and its position modulo 100: rank 1 sends
          // 100205 to rank 2 as element 105. The receiver checks with the two ranks swapped, so a
          // misplaced block shows.
          for (int e = 0; e < count; ++e)
            blocks_out[r * count + e] = rank * 100000 + r * 100 + e % 100;
        }
        rc = run(
            [&] {
              return _mpi_alltoall(blocks_out.data(), count, int_t, blocks_in.data(), count, int_t,
                                   comm, nullptr, 0);
            },
            [&](ccl_sched_t& s, ccl_call_t& d) {
              return _mpi_ialltoall(blocks_out.data(), count, int_t, blocks_in.data(), count, int_t,
                                    comm, s, 0, d);
            });
        ASSERT_EQ(rc, 0);
        for (int r = 0; r < n && count > 0; ++r) {
          EXPECT_EQ(blocks_in[r * count + count - 1], r * 100000 + rank * 100 + (count - 1) % 100);
        }
        // Scan and reduce-scatter, whose choices only the model makes.
        std::fill(out.begin(), out.end(), -1);
        rc = run(
            [&] { return _mpi_scan(mine.data(), out.data(), count, int_t, sum, comm, nullptr, 0); },
            [&](ccl_sched_t& s, ccl_call_t& d) {
              return _mpi_iscan(mine.data(), out.data(), count, int_t, sum, comm, s, 0, d);
            });
        ASSERT_EQ(rc, 0);
        if (count > 0) {
          // Closed form of the sum over ranks 0 to `rank` of r * 1000 + count - 1. Rank 2 with
          // count 5 expects 3 * (1000 + 4) = 3012, which is 4 + 1004 + 2004.
          EXPECT_EQ(out[count - 1], (rank + 1) * (rank * 500 + count - 1));
        }
        // All parts are equal and the division's remainder is dropped: 5 elements over 3 tasks
        // give parts of 1 and a vector of 3. With more tasks than elements the parts are empty;
        // the call is still made, but there is no value to check.
        std::vector<int> parts(n, count / std::max(n, 1)), vec(n * (count / std::max(n, 1)));
        for (std::size_t e = 0; e < vec.size(); ++e) vec[e] = value(rank, static_cast<int>(e));
        std::fill(out.begin(), out.end(), -1);
        rc = run(
            [&] {
              return _mpi_reduce_scatter(vec.data(), out.data(), parts.data(), int_t, sum, comm,
                                         nullptr, 0);
            },
            [&](ccl_sched_t& s, ccl_call_t& d) {
              return _mpi_ireduce_scatter(vec.data(), out.data(), parts.data(), int_t, sum, comm, s,
                                          0, d);
            });
        ASSERT_EQ(rc, 0);
        if (parts[0] > 0) {
          int w = 0;
          // This rank's part begins at element rank * parts[0] of every contribution. With three
          // tasks and parts of 1, rank 1 expects 1 + 1001 + 2001 = 3003.
          for (int r = 0; r < n; ++r) w += value(r, rank * parts[0]);
          EXPECT_EQ(out[0], w);
        }
      });
      ASSERT_EQ(fake::Job::leftover(), 0u);
    }
  }
  fake::Job::set_develop_level(1);
}

INSTANTIATE_TEST_SUITE_P(All, Selectors,
                         testing::Combine(testing::Range(1, fake::most_tasks + 1),
                                          testing::Values(-1, 0, 1), testing::Bool()));

}  // namespace
}  // namespace mpi::coll
