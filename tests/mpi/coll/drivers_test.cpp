// The drivers end to end on the fake job: argument checks by develop level, the cross-task check,
// intercommunicators, and the nonblocking builders started as schedules.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <vector>

#include "mpi/coll/allreduce.h"
#include "mpi/coll/alltoall.h"
#include "mpi/coll/bcast.h"
#include "mpi/coll/cost_model.h"
#include "mpi/coll/driver.h"
#include "mpi/coll/gather.h"
#include "mpi/coll/reduce.h"
#include "mpi/coll/scatter.h"
#include "mpi/coll/short_sleep.h"
#include "tests/mpi/coll/buffers.h"
#include "tests/mpi/coll/fake_records.h"

namespace mpi::coll {
namespace {

class Drivers : public testing::Test {
 protected:
  void SetUp() override {
    settings = Settings{};
    fake::Job::set_develop_level(1);
  }
  void TearDown() override { fake::Job::set_develop_level(1); }
  std::vector<int> codes() {
    std::vector<int> c;
    for (auto& r : fake::Job::reported()) c.push_back(r.code);
    return c;
  }
  fake::Job job;
  fake::Records records;
};

// Runs a nonblocking builder the way MPE_I does: build, start, wait, then the request's result.
template <class Build>
int nonblocking(Build&& build) {
  ccl_sched_t s;
  ccl_call_t d;
  int rc = build(s, d);
  if (rc != 0) return rc;
  rc = start_unlocked(s);
  if (rc != 0) return rc;
  int done = 0;
  while (_ccl_test(s, &done, Waiting::no) == 0 && done == 0) {
  }
  return _ccl_test(s, &done, Waiting::interrupts);
}

constexpr int refused_post = 904, refused_post_code = 174;

int refuse_recv(void*, std::int64_t, const Layout*, int, int, int, Handle*, TransferStatus*,
                Completion, std::uint64_t, std::uint64_t) {
  return refused_post;
}

// The error handler the mapping runs may start a schedule of its own.
int map_starting_a_schedule(int rc) {
  ccl_sched_t nested;
  start(nested);
  return rc == refused_post ? refused_post_code : rc;
}

// A failed post ends its schedule with the code, whether the entry point made it or a callback
// that has no caller to return it to; the steps after it are skipped but for the releases. The
// error is mapped with the schedule mutex free.
TEST_F(Drivers, AFailedPostEndsItsSchedule) {
  ports.transport.recv = refuse_recv;
  ports.transport.map_error = map_starting_a_schedule;
  const Layout word = fake::contiguous(4);
  job.run(1, [&](int) {
    for (bool in_callback : {false, true}) {
      ccl_sched_t s;
      ccl_call_t d;
      d.tag = 4;
      int sent = 1, got = 0, copied = 0;
      if (in_callback) {
        append(s, d,
               {.opcode = StepOp::send_suspend,
                .peer_task = 0,
                .buf_a = &sent,
                .count = 1,
                .type_a = &word});
      }
      append(s, d,
             {.opcode = StepOp::recv, .peer_task = 0, .buf_a = &got, .count = 1, .type_a = &word});
      append_wait(s);
      append(s, d, {.opcode = StepOp::copy, .buf_a = &sent, .buf_b = &copied, .count = 4});
      append(s, d, {.opcode = StepOp::free_buf, .buf_a = std::malloc(8)});
      s.current = 0;
      EXPECT_EQ(start(s), in_callback ? 0 : refused_post_code);
      int done = 0;
      EXPECT_EQ(_ccl_test(s, &done, Waiting::interrupts), refused_post_code);
      EXPECT_EQ(copied, 0);
    }
  });
}

TEST_F(Drivers, TagsAdvanceByThreeAndRestartBeforeTheyWrap) {
  std::uint32_t seq = 3;
  EXPECT_EQ(next_tag(&seq), 4);
  EXPECT_EQ(next_tag(&seq), 7);
  seq = 0x7ffffffbu;  // tag word 2^31 - 4 still leaves room for the two after it
  EXPECT_EQ(next_tag(&seq), 0x7ffffffc);
  EXPECT_EQ(next_tag(&seq), 4);  // 2^31 - 1 would not
  seq = 0xfffffffeu;             // a wrapped word would give tag word 1, the wildcard's negation
  EXPECT_EQ(next_tag(&seq), 4);
  // A nested call on the node-leader communicator is handed its parent's tag unchanged, the
  // first and the last before the restart included.
  for (std::int32_t tag : {4, 7, 0x7ffffffc}) {
    seq = seq_before(tag);
    EXPECT_EQ(next_tag(&seq), tag);
  }
}

TEST_F(Drivers, BcastOnIntraAndIntercommunicators) {
  for (int n = 1; n <= 7; ++n) {
    for (int per_node : {1, 2}) {
      const fake::Group g(n, true, per_node);
      records.intra(g);
      for (int root = 0; root < n; root += 2) {
        for (bool nb : {false, true}) {
          job.run(n, [&](int task) {
            const int rank = g.rank_of[task];
            std::vector<int> buf(50, rank == root ? 1000 + root : -1);
            const int rc = nb ? nonblocking([&](ccl_sched_t& s, ccl_call_t& d) {
              return _mpi_ibcast(buf.data(), 50, fake::int_type, root, fake::comm_handle, s, 0, d);
            })
                              : _mpi_bcast(buf.data(), 50, fake::int_type, root, fake::comm_handle,
                                           nullptr, 0);
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(buf, std::vector<int>(50, 1000 + root));
          });
        }
      }
    }
  }
  // Groups of 2 and 3: task 1 of the first group is the root; task 0 passes MPI_PROC_NULL.
  records.inter(2, 3);
  job.run(5, [&](int task) {
    std::vector<int> buf(10, task == 1 ? 42 : -1);
    const int root = task == 1 ? MPI_ROOT_RANK : task == 0 ? MPI_PROC_NULL_RANK : 1;
    EXPECT_EQ(_mpi_bcast(buf.data(), 10, fake::int_type, root, fake::comm_handle, nullptr, 0), 0);
    EXPECT_EQ(buf[9], task == 0 ? -1 : 42);
    ccl_sched_t s;
    ccl_call_t d;
    EXPECT_EQ(_mpi_ibcast(buf.data(), 10, fake::int_type, root, fake::comm_handle, s, 0, d), 129);
  });
}

TEST_F(Drivers, BcastArgumentErrors) {
  const fake::Group g(2, false, 2);
  records.intra(g);
  const int uncommitted = records.type(fake::contiguous(4), false);
  struct Case {
    int count, type, root;
    void* buf;
    int code;
  } cases[] = {
      {1, fake::int_type, 1000000000, nullptr, 148},  // checked before node_pos[root] is read
      {1, fake::int_type, -1, nullptr, 148},
      {1, fake::int_type, 0, MPI_IN_PLACE_ADDR, 470},
      {-1, fake::int_type, 0, nullptr, 103},
      {1, -1, 0, nullptr, 123},
      {1, 0, 0, nullptr, 118},
      {1, 999, 0, nullptr, 138},
      {1, uncommitted, 0, nullptr, 109},
  };
  for (const Case& k : cases) {
    job.run(2, [&](int) {
      int buf = 0;
      void* b = k.buf != nullptr ? k.buf : &buf;
      EXPECT_EQ(_mpi_bcast(b, k.count, k.type, k.root, fake::comm_handle, nullptr, 0), k.code);
      EXPECT_EQ(codes(), std::vector<int>{k.code});
    });
  }
  // The receiving group of an intercommunicator broadcast has its type checked too.
  records.inter(1, 2);
  job.run(3, [&](int task) {
    int buf = 0;
    const int root = task == 0 ? MPI_ROOT_RANK : 0;
    const int type = task == 2 ? -1 : fake::int_type;
    const int rc = _mpi_bcast(&buf, 1, type, root, fake::comm_handle, nullptr, 0);
    // Task 1 forwards to the refused task 2 and does not wait for it, so nobody hangs.
    if (task == 2) {
      EXPECT_EQ(rc, 123);
    } else {
      EXPECT_EQ(rc, 0);
    }
  });
}

TEST_F(Drivers, CrossTaskCheckReportsOnEveryTask) {
  fake::Job::set_develop_level(3);
  const fake::Group g(3, false, 2, true);  // round-robin over two nodes: renumbering moves ranks
  records.intra(g);
  // Task 1 passes root 2, the others root 0: 1 and 2 see a different root from their left.
  job.run(3, [&](int task) {
    int buf = 5;
    const int root = task == 1 ? 2 : 0;
    const int rc = _mpi_bcast(&buf, 1, fake::int_type, root, fake::comm_handle, nullptr, 0);
    if (task == 0) {
      EXPECT_EQ(rc, 186);
    } else {
      EXPECT_EQ(rc, 128);
    }
  });
  // Task 0 passes a negative count: it reports 103, the others 185.
  job.run(3, [&](int task) {
    int buf = 5;
    const int rc =
        _mpi_bcast(&buf, task == 0 ? -1 : 1, fake::int_type, 0, fake::comm_handle, nullptr, 0);
    EXPECT_EQ(rc, task == 0 ? 103 : 185);
  });
  // The same through the nonblocking builder, mixed with a blocking call: 485 on the blocking
  // task whose neighbour is nonblocking.
  job.run(3, [&](int task) {
    int buf = 5;
    int rc;
    if (task == 1) {
      rc = _mpi_bcast(&buf, 1, fake::int_type, 0, fake::comm_handle, nullptr, 0);
    } else {
      rc = nonblocking([&](ccl_sched_t& s, ccl_call_t& d) {
        return _mpi_ibcast(&buf, 1, fake::int_type, 0, fake::comm_handle, s, 0, d);
      });
    }
    if (task == 1) {
      EXPECT_EQ(rc, 485);
    } else {
      EXPECT_NE(rc, 0);
    }
  });
  EXPECT_EQ(fake::Job::leftover(), 0u);
}

// Develop level 3: a task with an argument error only takes part in the check, whose steps (or
// exchange) end the call on every task; no algorithm runs on the bad arguments.
TEST_F(Drivers, ArgumentErrorsAtLevelThreeEndTheCallEverywhere) {
  fake::Job::set_develop_level(3);
  const fake::Group g(4, false, 2, true);  // two nodes, ranks dealt round them
  records.intra(g);
  constexpr int sum = static_cast<int>(Op::sum);
  job.run(4, [&](int task) {
    const int rank = g.rank_of[task];
    std::vector<int> a(8, rank), b(32, -1);
    // A negative count in MPE_Ireduce sizes no buffer.
    int rc = nonblocking([&](ccl_sched_t& s, ccl_call_t& d) {
      return _mpi_ireduce(a.data(), b.data(), rank == 0 ? -1 : 8, fake::int_type, sum, 0,
                          fake::comm_handle, s, 0, d);
    });
    EXPECT_EQ(rc, rank == 0 ? 103 : 185);
    // A root outside the group on every task: each reports its own 148, nothing reads task_of.
    rc = nonblocking([&](ccl_sched_t& s, ccl_call_t& d) {
      return _mpi_iscatter(a.data(), 2, fake::int_type, b.data(), 2, fake::int_type, 99,
                           fake::comm_handle, s, 0, d);
    });
    EXPECT_EQ(rc, 148);
    EXPECT_EQ(_mpi_reduce(a.data(), b.data(), 8, fake::int_type, sum, 1000000000, fake::comm_handle,
                          nullptr, 0),
              148);
    // A null operator on rank 1 only: the others' operator is commutative, so they renumber to
    // node order, yet the check pairs tasks in rank order and nobody hangs.
    const int op = rank == 1 ? -1 : sum;
    rc = _mpi_allreduce(a.data(), b.data(), 8, fake::int_type, op, fake::comm_handle, nullptr, 0);
    EXPECT_EQ(rc, rank == 1 ? 139 : 185);
    rc = nonblocking([&](ccl_sched_t& s, ccl_call_t& d) {
      return _mpi_iallreduce(a.data(), b.data(), 8, fake::int_type, op, fake::comm_handle, s, 0, d);
    });
    EXPECT_EQ(rc, rank == 1 ? 139 : 185);
    // Different roots: the tasks whose left neighbour disagrees report 128, the rest 186.
    const int root = rank == 2 ? 1 : 0;
    rc = _mpi_gather(a.data(), 2, fake::int_type, b.data(), 2, fake::int_type, root,
                     fake::comm_handle, nullptr, 0);
    EXPECT_EQ(rc, rank == 2 || rank == 3 ? 128 : 186);
    // And a call with matching arguments still runs.
    std::fill(b.begin(), b.end(), -1);
    EXPECT_EQ(
        _mpi_allreduce(a.data(), b.data(), 8, fake::int_type, sum, fake::comm_handle, nullptr, 0),
        0);
    EXPECT_EQ(b[0], 0 + 1 + 2 + 3);
  });
  EXPECT_EQ(fake::Job::leftover(), 0u);
}

// MPI_Alltoallw checks each per-peer type that carries data; an empty one needs no type.
TEST_F(Drivers, AlltoallwChecksTheTypesThatCarryData) {
  const fake::Group g(2);
  records.intra(g);
  job.run(2, [&](int task) {
    std::vector<int> out = {task, task}, in = {-1, -1};
    std::vector<int> counts = {1, 1}, zero = {0, 0}, displs = {0, 4};
    std::vector<int> types = {fake::int_type, -1}, nulls = {-1, -1};
    EXPECT_EQ(
        _mpi_alltoallw(out.data(), counts.data(), displs.data(), types.data(), in.data(),
                       counts.data(), displs.data(), types.data(), fake::comm_handle, nullptr, 0),
        123);
    EXPECT_EQ(
        _mpi_alltoallw(out.data(), zero.data(), displs.data(), nulls.data(), in.data(), zero.data(),
                       displs.data(), nulls.data(), fake::comm_handle, nullptr, 0),
        0);
  });
}

// The pauses of a polling wait narrow the waiting thread's timer slack, which is the
// program's: each gives it back as it found it, wide or already narrower.
TEST(ShortSleep, GivesTheThreadItsTimerSlackBack) {
  const long before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  for (const unsigned long slack : {250000UL, 500UL}) {
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0), 0);
    short_sleep(std::chrono::microseconds(15));
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), long(slack));
  }
  prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before), 0, 0, 0);
}

}  // namespace
}  // namespace mpi::coll
