// Point-to-point traffic between the tasks of a real job, compared with what each task can
// compute for itself: a block from task r of length n holds r * 1000 + i at index i.
#include <gmock/gmock.h>

#include <algorithm>
#include <numeric>
#include <thread>
#include <vector>

#include "mpi.h"
#include "tests/harness/mpi_helpers.h"

namespace {

// Calls return the library's own codes; the standard names their classes.
using harness::class_of;

int rank() { return harness::world_rank(); }
int size() { return harness::world_size(); }

std::vector<int> block_from(int task, int length) {
  std::vector<int> b(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) b[std::size_t(i)] = task * 1000 + i;
  return b;
}

using SendFn = int (*)(const void*, int, MPI_Datatype, int, int, MPI_Comm);

struct SendCase {
  const char* mode;
  SendFn send;
  int length;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.mode << "/" << c.length; }

class RingTraffic : public testing::TestWithParam<SendCase> {};

// Every task sends to its right neighbour and receives from its left one. Synchronous and
// buffered sends to the right would deadlock without the receive posted first, so it is.
TEST_P(RingTraffic, ArrivesWhole) {
  const auto [mode, send, length] = GetParam();
  const int me = rank(), n = size();
  const int right = (me + 1) % n, left = (me + n - 1) % n;
  std::vector<int> in(std::size_t(length), -1);
  std::vector<char> attached(std::size_t(length) * sizeof(int) + MPI_BSEND_OVERHEAD + 64);
  if (send == MPI_Bsend) MPI_Buffer_attach(attached.data(), int(attached.size()));

  MPI_Request r;
  ASSERT_EQ(MPI_Irecv(in.data(), length, MPI_INT, left, 7, MPI_COMM_WORLD, &r), MPI_SUCCESS);
  const std::vector<int> out = block_from(me, length);
  if (send == MPI_Rsend) MPI_Barrier(MPI_COMM_WORLD);  // every receive is posted by now
  ASSERT_EQ(send(out.data(), length, MPI_INT, right, 7, MPI_COMM_WORLD), MPI_SUCCESS);
  MPI_Status status;
  ASSERT_EQ(MPI_Wait(&r, &status), MPI_SUCCESS);
  EXPECT_EQ(r, MPI_REQUEST_NULL);
  EXPECT_EQ(status.MPI_SOURCE, left);
  EXPECT_EQ(status.MPI_TAG, 7);
  int count = -1;
  MPI_Get_count(&status, MPI_INT, &count);
  EXPECT_EQ(count, length);
  EXPECT_EQ(in, block_from(left, length));

  if (send == MPI_Bsend) {
    void* address = nullptr;
    int bytes = 0;
    MPI_Buffer_detach(&address, &bytes);
    EXPECT_EQ(address, attached.data());
  }
}

// Lengths around the eager limit and the light-weight limit, and one far past both.
INSTANTIATE_TEST_SUITE_P(
    Modes, RingTraffic,
    testing::Values(SendCase{"standard", MPI_Send, 0}, SendCase{"standard", MPI_Send, 1},
                    SendCase{"standard", MPI_Send, 64}, SendCase{"standard", MPI_Send, 8191},
                    SendCase{"standard", MPI_Send, 8193}, SendCase{"standard", MPI_Send, 300000},
                    SendCase{"synchronous", MPI_Ssend, 1},
                    SendCase{"synchronous", MPI_Ssend, 50000}, SendCase{"buffered", MPI_Bsend, 10},
                    SendCase{"buffered", MPI_Bsend, 40000}, SendCase{"ready", MPI_Rsend, 5},
                    SendCase{"ready", MPI_Rsend, 40000}));

TEST(PointToPoint, AnySourceReceivesEveryTaskOnceWithItsRank) {
  const int me = rank(), n = size();
  if (me != 0) {
    const std::vector<int> out = block_from(me, me + 1);
    MPI_Send(out.data(), me + 1, MPI_INT, 0, 3, MPI_COMM_WORLD);
    return;
  }
  std::vector<int> seen;
  for (int k = 1; k < n; ++k) {
    MPI_Status status;
    int length = 0;
    MPI_Probe(MPI_ANY_SOURCE, 3, MPI_COMM_WORLD, &status);
    MPI_Get_count(&status, MPI_INT, &length);
    EXPECT_EQ(length, status.MPI_SOURCE + 1);
    std::vector<int> in(static_cast<std::size_t>(length));
    MPI_Recv(in.data(), length, MPI_INT, status.MPI_SOURCE, 3, MPI_COMM_WORLD, &status);
    EXPECT_EQ(in, block_from(status.MPI_SOURCE, length));
    seen.push_back(status.MPI_SOURCE);
  }
  std::sort(seen.begin(), seen.end());
  std::vector<int> all(static_cast<std::size_t>(n - 1));
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(seen, all);
}

TEST(PointToPoint, MessagesBetweenTwoTasksKeepTheirOrder) {
  const int me = rank(), n = size();
  if (n < 2 || me > 1) return;
  constexpr int messages = 200;
  if (me == 0) {
    for (int i = 0; i < messages; ++i) MPI_Send(&i, 1, MPI_INT, 1, 9, MPI_COMM_WORLD);
  } else {
    for (int i = 0; i < messages; ++i) {
      int got = -1;
      MPI_Recv(&got, 1, MPI_INT, 0, 9, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      ASSERT_EQ(got, i);
    }
  }
}

// Data whose every word is a small count, as a link numbers its passes over a ring buffer,
// answered one message at a time, so that the receiver keeps catching up with the sender at
// places that held such data a pass before.
TEST(PointToPoint, DataThatLooksLikeLinkCountersArrivesWhole) {
  const int me = rank(), n = size();
  if (n < 2 || me > 1) return;
  constexpr int messages = 3000, counters = 9;
  std::vector<unsigned> data, got;
  for (int i = 0; i < messages; ++i) {
    data.assign(std::size_t(250 + i * 37 % 700), unsigned(i % counters + 1));
    if (me == 0) {
      ASSERT_EQ(MPI_Send(data.data(), int(data.size()), MPI_UNSIGNED, 1, 3, MPI_COMM_WORLD),
                MPI_SUCCESS);
      ASSERT_EQ(MPI_Recv(nullptr, 0, MPI_BYTE, 1, 4, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
                MPI_SUCCESS);
    } else {
      got.assign(data.size(), 0);
      ASSERT_EQ(MPI_Recv(got.data(), int(got.size()), MPI_UNSIGNED, 0, 3, MPI_COMM_WORLD,
                         MPI_STATUS_IGNORE),
                MPI_SUCCESS);
      ASSERT_EQ(got, data) << "message " << i;
      ASSERT_EQ(MPI_Send(nullptr, 0, MPI_BYTE, 0, 4, MPI_COMM_WORLD), MPI_SUCCESS);
    }
  }
}

// A small blocking send that must wait for its receiver (without an eager token, as with
// MP_EAGER_LIMIT=0) leaves the other threads of its task free to call the library: here the
// receive that lets the receiver get that far.
TEST(PointToPoint, ASmallSendThatWaitsLeavesOtherThreadsRunning) {
  const int me = rank();
  if (me > 1) return;
  int out = 7, in = 0, go = 1, got = 0;
  if (me == 0) {
    MPI_Send(&go, 1, MPI_INT, 1, 61, MPI_COMM_WORLD);
    MPI_Recv(&in, 1, MPI_INT, 1, 60, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    EXPECT_EQ(in, 7);
  } else {
    std::thread sender([&] { MPI_Send(&out, 1, MPI_INT, 0, 60, MPI_COMM_WORLD); });
    MPI_Recv(&got, 1, MPI_INT, 0, 61, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    sender.join();
    EXPECT_EQ(got, 1);
  }
}

TEST(PointToPoint, TruncationIsReportedWithTheFullLength) {
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  const int me = rank(), n = size();
  const int right = (me + 1) % n, left = (me + n - 1) % n;
  const std::vector<int> out = block_from(me, 100);
  std::vector<int> in(10);
  MPI_Request r;
  MPI_Irecv(in.data(), 10, MPI_INT, left, 11, MPI_COMM_WORLD, &r);
  MPI_Send(out.data(), 100, MPI_INT, right, 11, MPI_COMM_WORLD);
  MPI_Status status;
  EXPECT_EQ(class_of(MPI_Wait(&r, &status)), MPI_ERR_TRUNCATE);
  EXPECT_EQ(status.count, 400);
  MPI_Request_free(&r);

  // Every task sends before it receives: without eager sends only a nonblocking one gets by.
  MPI_Request sent;
  MPI_Isend(out.data(), 100, MPI_INT, right, 12, MPI_COMM_WORLD, &sent);
  EXPECT_EQ(class_of(MPI_Recv(in.data(), 10, MPI_INT, left, 12, MPI_COMM_WORLD, &status)),
            MPI_ERR_TRUNCATE);
  MPI_Wait(&sent, MPI_STATUS_IGNORE);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
}

TEST(PointToPoint, TheNullPeerCompletesAtOnce) {
  int x = 5;
  MPI_Status status;
  EXPECT_EQ(MPI_Send(&x, 1, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD), MPI_SUCCESS);
  EXPECT_EQ(MPI_Recv(&x, 1, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD, &status), MPI_SUCCESS);
  EXPECT_EQ(status.MPI_SOURCE, MPI_PROC_NULL);
  EXPECT_EQ(status.MPI_TAG, MPI_ANY_TAG);
  EXPECT_EQ(status.count, 0);
  EXPECT_EQ(MPI_Sendrecv(&x, 1, MPI_INT, MPI_PROC_NULL, 0, &x, 1, MPI_INT, MPI_PROC_NULL, 0,
                         MPI_COMM_WORLD, &status),
            MPI_SUCCESS);
  EXPECT_EQ(status.MPI_SOURCE, MPI_PROC_NULL);
}

TEST(Requests, WaitallOverManyRequestsAndTheArrayForms) {
  const int me = rank(), n = size();
  constexpr int per_peer = 24;  // with 2 tasks, 48 requests: past the stack-sized work arrays
  std::vector<MPI_Request> requests;
  std::vector<std::vector<int>> in(std::size_t(n * per_peer), std::vector<int>(3));
  std::vector<std::vector<int>> out(static_cast<std::size_t>(n * per_peer));
  for (int peer = 0; peer < n; ++peer)
    for (int k = 0; k < per_peer; ++k) {
      MPI_Request r;
      MPI_Irecv(in[std::size_t(peer * per_peer + k)].data(), 3, MPI_INT, peer, k, MPI_COMM_WORLD,
                &r);
      requests.push_back(r);
    }
  for (int peer = 0; peer < n; ++peer)
    for (int k = 0; k < per_peer; ++k) {
      auto& o = out[std::size_t(peer * per_peer + k)];
      o = {me, peer, k};
      MPI_Request r;
      MPI_Isend(o.data(), 3, MPI_INT, peer, k, MPI_COMM_WORLD, &r);
      requests.push_back(r);
    }
  std::vector<MPI_Status> statuses(requests.size());
  ASSERT_EQ(MPI_Waitall(int(requests.size()), requests.data(), statuses.data()), MPI_SUCCESS);
  for (MPI_Request r : requests) EXPECT_EQ(r, MPI_REQUEST_NULL);
  for (int peer = 0; peer < n; ++peer)
    for (int k = 0; k < per_peer; ++k)
      EXPECT_EQ(in[std::size_t(peer * per_peer + k)], (std::vector<int>{peer, me, k}));

  // Only null requests: index undefined, flag set, outcount undefined.
  int index = 0, flag = 0, outcount = 0, indices[2];
  MPI_Request none[2] = {MPI_REQUEST_NULL, MPI_REQUEST_NULL};
  EXPECT_EQ(MPI_Testany(2, none, &index, &flag, MPI_STATUS_IGNORE), MPI_SUCCESS);
  EXPECT_EQ(index, MPI_UNDEFINED);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(MPI_Waitsome(2, none, &outcount, indices, MPI_STATUSES_IGNORE), MPI_SUCCESS);
  EXPECT_EQ(outcount, MPI_UNDEFINED);
}

TEST(Requests, PersistentRequestsRunAgainAndAgain) {
  const int me = rank(), n = size();
  const int right = (me + 1) % n, left = (me + n - 1) % n;
  int out = 0, in = -1;
  MPI_Request both[2];
  MPI_Recv_init(&in, 1, MPI_INT, left, 4, MPI_COMM_WORLD, &both[0]);
  MPI_Send_init(&out, 1, MPI_INT, right, 4, MPI_COMM_WORLD, &both[1]);
  for (int round = 0; round < 5; ++round) {
    out = me * 10 + round;
    ASSERT_EQ(MPI_Startall(2, both), MPI_SUCCESS);
    MPI_Waitall(2, both, MPI_STATUSES_IGNORE);
    EXPECT_EQ(in, left * 10 + round);
    EXPECT_NE(both[0], MPI_REQUEST_NULL);
  }
  int flag = 0;
  MPI_Status status;
  MPI_Test(&both[0], &flag, &status);
  EXPECT_EQ(flag, 1);  // inactive
  EXPECT_EQ(status.MPI_SOURCE, MPI_ANY_SOURCE);
  MPI_Request_free(&both[0]);
  MPI_Request_free(&both[1]);
  EXPECT_EQ(both[0], MPI_REQUEST_NULL);
}

using SendInitFn = int (*)(const void*, int, MPI_Datatype, int, int, MPI_Comm, MPI_Request*);

struct PersistentCase {
  const char* mode;
  SendInitFn init;
};

void PrintTo(const PersistentCase& c, std::ostream* os) { *os << c.mode; }

class PersistentSends : public testing::TestWithParam<PersistentCase> {};

// Each round posts the receive and passes a barrier before the send starts, which a ready send
// needs; the buffered send draws on an attached buffer that detaching must find empty again.
TEST_P(PersistentSends, EveryModeRunsAgainWithTheBufferAsItIsAtStart) {
  const PersistentCase c = GetParam();
  const int me = rank(), n = size();
  const int right = (me + 1) % n, left = (me + n - 1) % n;
  constexpr int length = 300;
  std::vector<char> attached(length * sizeof(int) + MPI_BSEND_OVERHEAD);
  ASSERT_EQ(MPI_Buffer_attach(attached.data(), int(attached.size())), MPI_SUCCESS);
  std::vector<int> out(length), in(length);
  MPI_Request recv, send;
  ASSERT_EQ(MPI_Recv_init(in.data(), length, MPI_INT, left, 6, MPI_COMM_WORLD, &recv), 0);
  ASSERT_EQ(c.init(out.data(), length, MPI_INT, right, 6, MPI_COMM_WORLD, &send), 0);
  for (int round = 0; round < 3; ++round) {
    std::ranges::fill(in, -1);
    for (int i = 0; i < length; ++i) out[std::size_t(i)] = me * 100000 + round * 1000 + i;
    ASSERT_EQ(MPI_Start(&recv), MPI_SUCCESS);
    MPI_Barrier(MPI_COMM_WORLD);
    ASSERT_EQ(MPI_Start(&send), MPI_SUCCESS);
    MPI_Status status;
    ASSERT_EQ(MPI_Wait(&send, MPI_STATUS_IGNORE), MPI_SUCCESS);
    ASSERT_EQ(MPI_Wait(&recv, &status), MPI_SUCCESS);
    EXPECT_EQ(status.MPI_SOURCE, left);
    for (int i = 0; i < length; ++i)
      ASSERT_EQ(in[std::size_t(i)], left * 100000 + round * 1000 + i) << "round " << round;
    MPI_Barrier(MPI_COMM_WORLD);
  }
  MPI_Request_free(&recv);
  MPI_Request_free(&send);
  void* detached = nullptr;
  int detached_size = 0;
  ASSERT_EQ(MPI_Buffer_detach(&detached, &detached_size), MPI_SUCCESS);
  EXPECT_EQ(detached, attached.data());
  EXPECT_EQ(detached_size, int(attached.size()));
}

INSTANTIATE_TEST_SUITE_P(Modes, PersistentSends,
                         testing::Values(PersistentCase{"standard", MPI_Send_init},
                                         PersistentCase{"buffered", MPI_Bsend_init},
                                         PersistentCase{"synchronous", MPI_Ssend_init},
                                         PersistentCase{"ready", MPI_Rsend_init}));

// A completed buffered send leaves its handle for the library to give back: more of them than the
// transport has room for complete without running out, whichever call collects them.
struct Collector {
  const char* name;
  int (*collect)(MPI_Request*);
};
void PrintTo(const Collector& c, std::ostream* os) { *os << c.name; }

class BufferedSends : public testing::TestWithParam<Collector> {};

TEST_P(BufferedSends, GiveTheirHandlesBack) {
  constexpr int sends = 500000;
  const int x = 1;
  for (int i = 0; i < sends; ++i) {
    MPI_Request r;
    ASSERT_EQ(MPI_Ibsend(&x, 1, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD, &r), MPI_SUCCESS);
    ASSERT_EQ(GetParam().collect(&r), MPI_SUCCESS);
    ASSERT_EQ(r, MPI_REQUEST_NULL);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, BufferedSends,
                         testing::Values(Collector{"wait",
                                                   [](MPI_Request* r) {
                                                     return MPI_Wait(r, MPI_STATUS_IGNORE);
                                                   }},
                                         Collector{"test",
                                                   [](MPI_Request* r) {
                                                     int flag = 0, rc = MPI_SUCCESS;
                                                     while (rc == MPI_SUCCESS && !flag)
                                                       rc = MPI_Test(r, &flag, MPI_STATUS_IGNORE);
                                                     return rc;
                                                   }},
                                         Collector{"waitall", [](MPI_Request* r) {
                                                     return MPI_Waitall(1, r, MPI_STATUSES_IGNORE);
                                                   }}));

// A buffered send that finds no room fails on MPI_COMM_WORLD and leaves nothing behind: the
// nonblocking one no request, and the buffer takes the next send that fits.
TEST(Requests, ABufferedSendWithoutRoomFailsCleanly) {
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  const int me = rank(), n = size();
  const int right = (me + 1) % n, left = (me + n - 1) % n;
  constexpr int fits = 64, too_many = 1000;
  std::vector<char> attached(fits * sizeof(int) + MPI_BSEND_OVERHEAD);
  ASSERT_EQ(MPI_Buffer_attach(attached.data(), int(attached.size())), MPI_SUCCESS);
  const std::vector<int> out = block_from(me, too_many);
  MPI_Request r;
  EXPECT_EQ(class_of(MPI_Ibsend(out.data(), too_many, MPI_INT, right, 13, MPI_COMM_WORLD, &r)),
            MPI_ERR_OTHER);
  EXPECT_EQ(r, MPI_REQUEST_NULL);
  EXPECT_EQ(class_of(MPI_Bsend(out.data(), too_many, MPI_INT, right, 13, MPI_COMM_WORLD)),
            MPI_ERR_OTHER);

  std::vector<int> in(fits, -1);
  MPI_Request got;
  MPI_Irecv(in.data(), fits, MPI_INT, left, 14, MPI_COMM_WORLD, &got);
  EXPECT_EQ(MPI_Bsend(out.data(), fits, MPI_INT, right, 14, MPI_COMM_WORLD), MPI_SUCCESS);
  EXPECT_EQ(MPI_Wait(&got, MPI_STATUS_IGNORE), MPI_SUCCESS);
  EXPECT_EQ(in, block_from(left, fits));
  void* detached = nullptr;
  int detached_size = 0;
  EXPECT_EQ(MPI_Buffer_detach(&detached, &detached_size), MPI_SUCCESS);
  EXPECT_EQ(detached, attached.data());
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
}

TEST(Requests, AReceiveThatNeverMatchesCanBeCancelled) {
  int x = 0;
  MPI_Request r;
  MPI_Irecv(&x, 1, MPI_INT, rank(), 99, MPI_COMM_WORLD, &r);
  MPI_Cancel(&r);
  MPI_Status status;
  MPI_Wait(&r, &status);
  int cancelled = 0;
  MPI_Test_cancelled(&status, &cancelled);
  EXPECT_EQ(cancelled, 1);
}

TEST(SendReceive, ReplaceKeepsANonContiguousLayout) {
  const int me = rank(), n = size();
  const int right = (me + 1) % n, left = (me + n - 1) % n;
  MPI_Datatype every_other;
  MPI_Type_vector(4, 1, 2, MPI_INT, &every_other);
  MPI_Type_commit(&every_other);
  std::vector<int> buf(8, -1);
  for (int i = 0; i < 4; ++i) buf[std::size_t(2 * i)] = me * 100 + i;
  MPI_Sendrecv_replace(buf.data(), 1, every_other, right, 5, left, 5, MPI_COMM_WORLD,
                       MPI_STATUS_IGNORE);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(buf[std::size_t(2 * i)], left * 100 + i);
    EXPECT_EQ(buf[std::size_t(2 * i + 1)], -1);
  }
  MPI_Type_free(&every_other);
}

// The send count and datatype are checked before the communicator: beside one that names
// nothing, their errors go to MPI_COMM_WORLD's handler.
TEST(SendReceive, ASendArgumentErrorBesideABadCommunicatorGoesToTheWorld) {
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  const auto nothing = MPI_Comm(1 << 20);
  int x[2] = {0, 0};
  EXPECT_EQ(class_of(MPI_Sendrecv(x, -1, MPI_INT, 0, 0, x + 1, 1, MPI_INT, 0, 0, nothing,
                                  MPI_STATUS_IGNORE)),
            MPI_ERR_COUNT);
  EXPECT_EQ(class_of(MPI_Sendrecv(x, 1, MPI_DATATYPE_NULL, 0, 0, x + 1, 1, MPI_INT, 0, 0, nothing,
                                  MPI_STATUS_IGNORE)),
            MPI_ERR_TYPE);
  EXPECT_EQ(class_of(MPI_Sendrecv_replace(x, -1, MPI_INT, 0, 0, 0, 0, nothing, MPI_STATUS_IGNORE)),
            MPI_ERR_COUNT);
  EXPECT_EQ(class_of(MPI_Sendrecv_replace(x, 1, MPI_Datatype(1 << 20), 0, 0, 0, 0, nothing,
                                          MPI_STATUS_IGNORE)),
            MPI_ERR_TYPE);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
}

// A small send that has to wait for its receiver (always, when every message goes by rendezvous)
// must not keep another thread of the same task from posting that receive.
TEST(Threads, ASmallSendWaitingForItsReceiverLetsAnotherThreadReceive) {
  const int me = rank();
  for (int round = 0; round < 20; ++round) {
    const double sent = me * 100.0 + round;
    double got = -1;
    std::thread receiver([&] {
      EXPECT_EQ(MPI_Recv(&got, 1, MPI_DOUBLE, me, round, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
                MPI_SUCCESS);
    });
    EXPECT_EQ(MPI_Send(&sent, 1, MPI_DOUBLE, me, round, MPI_COMM_WORLD), MPI_SUCCESS);
    receiver.join();
    EXPECT_EQ(got, sent);
  }
}

}  // namespace
