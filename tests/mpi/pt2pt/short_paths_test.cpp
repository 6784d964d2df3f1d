// The short ways through the library: nonblocking transfers of predefined datatypes, which the
// transport sees as plain bytes when the type is one dense block, and small blocking transfers on
// MPI_COMM_WORLD, which end without taking the global lock back. Both must deliver exactly what
// the layouts say and leave the lock as every other call does, from several threads at once.
#include <gmock/gmock.h>

#include <cstring>
#include <thread>
#include <vector>

#include "mpi.h"
#include "tests/harness/mpi_helpers.h"

namespace {

using harness::class_of;

using harness::Ring;

// What task `from` sends: `count` items of `extent` bytes, each item's data bytes a function of
// the sender, the item and the byte; a pair type's gap is left 0 on both sides, as it never
// travels.
struct TypeCase {
  const char* name;
  MPI_Datatype type;
  int first_bytes;  // a dense type's size, or the first member of a pair
  int int_at;       // a pair's int member's offset, or -1
  int count;
  int data_bytes() const { return first_bytes + (int_at < 0 ? 0 : 4); }
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name << "x" << c.count; }

std::vector<unsigned char> items(const TypeCase& c, int from, MPI_Aint extent) {
  std::vector<unsigned char> b(std::size_t(c.count) * std::size_t(extent), 0);
  for (int i = 0; i < c.count; ++i) {
    unsigned char* item = b.data() + std::size_t(i) * std::size_t(extent);
    for (int k = 0; k < c.first_bytes; ++k) item[k] = static_cast<unsigned char>(from + i + k + 1);
    if (c.int_at >= 0)
      for (int k = 0; k < 4; ++k)
        item[c.int_at + k] = static_cast<unsigned char>(from * 3 + i + k + 2);
  }
  return b;
}

class PredefinedNonblocking : public testing::TestWithParam<TypeCase> {};

// Dense types may travel as bytes; the pair types, whose extent exceeds their data, must not.
// Counts on both sides of the eager and copy-send limits.
TEST_P(PredefinedNonblocking, ArriveByTheirLayoutWithTheirCount) {
  const TypeCase c = GetParam();
  const Ring ring;
  MPI_Aint lb = 0, extent = 0;
  MPI_Type_get_extent(c.type, &lb, &extent);
  const std::vector<unsigned char> out = items(c, ring.me, extent);
  const std::vector<unsigned char> want = items(c, ring.left(), extent);
  std::vector<unsigned char> in(out.size(), 0);
  MPI_Request requests[2];
  MPI_Irecv(in.data(), c.count, c.type, ring.left(), 21, MPI_COMM_WORLD, &requests[0]);
  MPI_Isend(out.data(), c.count, c.type, ring.right(), 21, MPI_COMM_WORLD, &requests[1]);
  MPI_Status statuses[2];
  ASSERT_EQ(MPI_Waitall(2, requests, statuses), MPI_SUCCESS);
  EXPECT_EQ(std::memcmp(in.data(), want.data(), in.size()), 0);
  int got = -1;
  MPI_Get_count(&statuses[0], c.type, &got);
  EXPECT_EQ(got, c.count);
  EXPECT_EQ(statuses[0].MPI_SOURCE, ring.left());
  EXPECT_EQ(statuses[0].count, std::int64_t(c.count) * c.data_bytes());
}

INSTANTIATE_TEST_SUITE_P(Types, PredefinedNonblocking,
                         testing::Values(TypeCase{"char", MPI_CHAR, 1, -1, 1},
                                         TypeCase{"char", MPI_CHAR, 1, -1, 70000},
                                         TypeCase{"int", MPI_INT, 4, -1, 3},
                                         TypeCase{"int", MPI_INT, 4, -1, 20000},
                                         TypeCase{"double", MPI_DOUBLE, 8, -1, 1},
                                         TypeCase{"double", MPI_DOUBLE, 8, -1, 9000},
                                         TypeCase{"double_int", MPI_DOUBLE_INT, 8, 8, 5},
                                         TypeCase{"double_int", MPI_DOUBLE_INT, 8, 8, 5000},
                                         TypeCase{"short_int", MPI_SHORT_INT, 2, 4, 7}));

// A message sent as a dense predefined type lands in a strided receive by the receive's layout,
// and a strided send lands in a dense receive, both nonblocking.
TEST(PredefinedNonblocking, MeetAStridedLayoutOnTheOtherSide) {
  const Ring ring;
  constexpr int n = 50;
  MPI_Datatype every_other;
  MPI_Type_vector(n, 1, 2, MPI_INT, &every_other);
  MPI_Type_commit(&every_other);

  std::vector<int> dense(n), strided(2 * n, -1);
  for (int i = 0; i < n; ++i) dense[std::size_t(i)] = ring.me * 1000 + i;
  MPI_Request requests[2];
  MPI_Irecv(strided.data(), 1, every_other, ring.left(), 22, MPI_COMM_WORLD, &requests[0]);
  MPI_Isend(dense.data(), n, MPI_INT, ring.right(), 22, MPI_COMM_WORLD, &requests[1]);
  MPI_Waitall(2, requests, MPI_STATUSES_IGNORE);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(strided[std::size_t(2 * i)], ring.left() * 1000 + i) << i;
    EXPECT_EQ(strided[std::size_t(2 * i + 1)], -1) << i;
  }

  std::vector<int> back(n, -1);
  MPI_Irecv(back.data(), n, MPI_INT, ring.right(), 23, MPI_COMM_WORLD, &requests[0]);
  MPI_Isend(strided.data(), 1, every_other, ring.left(), 23, MPI_COMM_WORLD, &requests[1]);
  MPI_Waitall(2, requests, MPI_STATUSES_IGNORE);
  // The right neighbour passes back what it got from this task.
  for (int i = 0; i < n; ++i) EXPECT_EQ(back[std::size_t(i)], ring.me * 1000 + i) << i;
  MPI_Type_free(&every_other);
}

// Pairs of tasks exchange small messages from several threads at once, each thread on its own
// tag, with a truncated receive every few rounds. A small transfer that left the global lock
// held would stop the other threads; one that released it twice would let two threads in at
// once, which the thread checker sees.
TEST(Threads, SmallTransfersFromManyThreadsKeepTheLockBalanced) {
  const Ring ring;
  // A task without a partner (the last of an odd number) only joins the collective at the end.
  const int partner = (ring.me ^ 1) < ring.n ? ring.me ^ 1 : -1;
  constexpr int threads = 4, rounds = 200, truncate_every = 16;
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  std::vector<int> wrong(threads, 0), truncations(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads && partner >= 0; ++t) {
    pool.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        const bool truncated = round % truncate_every == 0;
        const int out[2] = {ring.me * 100000 + t * 1000 + round, -round};
        int in[2] = {-1, -1};
        const int tag = 100 + t;
        MPI_Status status;
        int rc_recv = MPI_SUCCESS;
        auto receive = [&] {
          rc_recv = MPI_Recv(in, truncated ? 1 : 2, MPI_INT, partner, tag, MPI_COMM_WORLD, &status);
        };
        if (ring.me % 2 == 0) {
          MPI_Send(out, 2, MPI_INT, partner, tag, MPI_COMM_WORLD);
          receive();
        } else {
          receive();
          MPI_Send(out, 2, MPI_INT, partner, tag, MPI_COMM_WORLD);
        }
        if (truncated) {
          truncations[std::size_t(t)] += class_of(rc_recv) == MPI_ERR_TRUNCATE;
          // Nothing is delivered of a message that does not fit.
          wrong[std::size_t(t)] += in[0] != -1 || status.count != 8;
        } else {
          wrong[std::size_t(t)] += rc_recv != MPI_SUCCESS ||
                                   in[0] != partner * 100000 + t * 1000 + round ||
                                   in[1] != -round || status.MPI_SOURCE != partner;
        }
      }
    });
  }
  for (std::thread& th : pool) th.join();
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
  for (int t = 0; t < threads && partner >= 0; ++t) {
    EXPECT_EQ(wrong[std::size_t(t)], 0) << "thread " << t;
    EXPECT_EQ(truncations[std::size_t(t)], (rounds + truncate_every - 1) / truncate_every)
        << "thread " << t;
  }
  // The library is still whole: a collective over every task goes through.
  int one = 1, all = 0;
  EXPECT_EQ(MPI_Allreduce(&one, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD), MPI_SUCCESS);
  EXPECT_EQ(all, ring.n);
}

}  // namespace
