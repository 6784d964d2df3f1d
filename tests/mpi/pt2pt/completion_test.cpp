// The completion calls at their edges: a truncated receive and the requests completed beside it,
// a completion looked at before it is collected, cancelled sends and wildcard receives, and the
// exchange that replaces a buffer whose data start past its lower bound.
#include <gmock/gmock.h>
#include <pthread.h>

#include <cstdint>

#include <vector>

#include "mpi.h"
#include "tests/harness/mpi_helpers.h"
#include "tests/harness/trace_tool.h"

namespace {

using harness::class_of;

using harness::Ring;

std::vector<int> block(int from, int length) {
  std::vector<int> b(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) b[std::size_t(i)] = from * 1000 + i;
  return b;
}

class Completion : public testing::Test {
 protected:
  void SetUp() override { MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN); }
  void TearDown() override { MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL); }
  const Ring ring;
};

// The call that meets the truncation reports it and leaves the request; the next completion call
// reports it again, with the same status, and releases it.
using Collects = int (*)(MPI_Request*, MPI_Status*);
struct Collector {
  const char* name;
  Collects collect;
};
void PrintTo(const Collector& c, std::ostream* os) { *os << c.name; }

// Each call that meets a truncation reports it once to the communicator's handler.
int truncations_reported = 0;
void count_truncation(MPI_Comm*, int* code, ...) {
  if (class_of(*code) == MPI_ERR_TRUNCATE) ++truncations_reported;
}

class Truncation : public Completion, public testing::WithParamInterface<Collector> {};

TEST_P(Truncation, IsReportedAgainByTheNextCompletionCall) {
  MPI_Errhandler counting;
  MPI_Comm_create_errhandler(count_truncation, &counting);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, counting);
  truncations_reported = 0;
  const std::vector<int> out = block(ring.me, 100);
  std::vector<int> in(10, -1);
  MPI_Request r;
  MPI_Irecv(in.data(), 10, MPI_INT, ring.left(), 21, MPI_COMM_WORLD, &r);
  MPI_Send(out.data(), 100, MPI_INT, ring.right(), 21, MPI_COMM_WORLD);
  MPI_Status first{}, again{};
  EXPECT_EQ(class_of(GetParam().collect(&r, &first)), MPI_ERR_TRUNCATE);
  EXPECT_EQ(truncations_reported, 1);
  ASSERT_NE(r, MPI_REQUEST_NULL);
  EXPECT_EQ(first.MPI_SOURCE, ring.left());
  EXPECT_EQ(first.MPI_TAG, 21);
  EXPECT_EQ(class_of(MPI_Wait(&r, &again)), MPI_ERR_TRUNCATE);
  EXPECT_EQ(truncations_reported, 2);
  EXPECT_EQ(r, MPI_REQUEST_NULL);
  EXPECT_EQ(again.MPI_SOURCE, ring.left());
  EXPECT_EQ(again.MPI_TAG, 21);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Errhandler_free(&counting);
}

INSTANTIATE_TEST_SUITE_P(Calls, Truncation,
                         testing::Values(Collector{"wait", MPI_Wait},
                                         Collector{"test",
                                                   [](MPI_Request* r, MPI_Status* s) {
                                                     int flag = 0, rc = MPI_SUCCESS;
                                                     while (rc == MPI_SUCCESS && !flag)
                                                       rc = MPI_Test(r, &flag, s);
                                                     return rc;
                                                   }},
                                         Collector{"get_status",
                                                   [](MPI_Request* r, MPI_Status* s) {
                                                     int flag = 0, rc = MPI_SUCCESS;
                                                     while (rc == MPI_SUCCESS && !flag)
                                                       rc = MPI_Request_get_status(*r, &flag, s);
                                                     return rc;
                                                   }},
                                         Collector{"waitany", [](MPI_Request* r, MPI_Status* s) {
                                                     int index = -1;
                                                     const int rc = MPI_Waitany(1, r, &index, s);
                                                     return index == 0 ? rc : MPI_ERR_OTHER;
                                                   }}));

// A send cancelled after it left: the wait tells whether the message was withdrawn before it was
// received. A small nonblocking send leaves inside its call, so the cancel goes by its envelope;
// one to the null peer has nothing to withdraw.
struct SendCancel {
  const char* name;
  bool received_first;
  bool to_null_peer;
  int cancelled;
};
void PrintTo(const SendCancel& c, std::ostream* os) { *os << c.name; }

class CancelledSend : public Completion, public testing::WithParamInterface<SendCancel> {};

TEST_P(CancelledSend, TheWaitTellsWhetherTheMessageWasWithdrawn) {
  const SendCancel c = GetParam();
  const int out = ring.me;
  int in = -1;
  MPI_Request r;
  ASSERT_EQ(MPI_Isend(&out, 1, MPI_INT, c.to_null_peer ? MPI_PROC_NULL : ring.right(), 70,
                      MPI_COMM_WORLD, &r),
            MPI_SUCCESS);
  if (c.received_first) {
    MPI_Recv(&in, 1, MPI_INT, ring.left(), 70, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    EXPECT_EQ(in, ring.left());
  }
  MPI_Barrier(MPI_COMM_WORLD);
  ASSERT_EQ(MPI_Cancel(&r), MPI_SUCCESS);
  MPI_Status status;
  ASSERT_EQ(MPI_Wait(&r, &status), MPI_SUCCESS);
  int cancelled = -1;
  MPI_Test_cancelled(&status, &cancelled);
  EXPECT_EQ(cancelled, c.cancelled);
  MPI_Barrier(MPI_COMM_WORLD);
  int waiting = 1;
  MPI_Iprobe(MPI_ANY_SOURCE, 70, MPI_COMM_WORLD, &waiting, MPI_STATUS_IGNORE);
  EXPECT_EQ(waiting, 0);
  MPI_Barrier(MPI_COMM_WORLD);  // no task sends the next case's message before every probe
}

INSTANTIATE_TEST_SUITE_P(Cases, CancelledSend,
                         testing::Values(SendCancel{"unreceived", false, false, 1},
                                         SendCancel{"received", true, false, 0},
                                         SendCancel{"null_peer", false, true, 0}));

// What MPI_Request_get_status kept of one round of a persistent send is not the next round's:
// that one, which the transport may finish inside MPI_Start, is reported afresh.
class RestartedSend : public Completion, public testing::WithParamInterface<Collector> {};

TEST_P(RestartedSend, IsReportedAfresh) {
  const int out = ring.me;
  MPI_Request r;
  ASSERT_EQ(MPI_Send_init(&out, 1, MPI_INT, ring.right(), 71, MPI_COMM_WORLD, &r), MPI_SUCCESS);
  MPI_Start(&r);
  MPI_Cancel(&r);
  int flag = 0, cancelled = 0;
  MPI_Status seen;
  while (!flag) MPI_Request_get_status(r, &flag, &seen);
  MPI_Test_cancelled(&seen, &cancelled);
  ASSERT_EQ(cancelled, 1);
  ASSERT_EQ(MPI_Wait(&r, MPI_STATUS_IGNORE), MPI_SUCCESS);
  MPI_Barrier(MPI_COMM_WORLD);  // every first round is withdrawn

  int in = -1;
  MPI_Request got;
  MPI_Irecv(&in, 1, MPI_INT, ring.left(), 71, MPI_COMM_WORLD, &got);
  MPI_Start(&r);
  MPI_Status status;
  ASSERT_EQ(GetParam().collect(&r, &status), MPI_SUCCESS);
  MPI_Test_cancelled(&status, &cancelled);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(status.count, sizeof(int));
  MPI_Wait(&got, MPI_STATUS_IGNORE);
  EXPECT_EQ(in, ring.left());
  MPI_Request_free(&r);
}

INSTANTIATE_TEST_SUITE_P(Calls, RestartedSend,
                         testing::Values(Collector{"wait", MPI_Wait},
                                         Collector{"waitall",
                                                   [](MPI_Request* r, MPI_Status* s) {
                                                     return MPI_Waitall(1, r, s);
                                                   }},
                                         Collector{"test", [](MPI_Request* r, MPI_Status* s) {
                                                     int flag = 0, rc = MPI_SUCCESS;
                                                     while (rc == MPI_SUCCESS && !flag)
                                                       rc = MPI_Test(r, &flag, s);
                                                     return rc;
                                                   }}));

TEST_F(Completion, ATruncatedReceiveMayBeFreed) {
  const std::vector<int> out = block(ring.me, 50);
  std::vector<int> in(5);
  MPI_Request r;
  MPI_Irecv(in.data(), 5, MPI_INT, ring.left(), 22, MPI_COMM_WORLD, &r);
  MPI_Send(out.data(), 50, MPI_INT, ring.right(), 22, MPI_COMM_WORLD);
  EXPECT_EQ(class_of(MPI_Wait(&r, MPI_STATUS_IGNORE)), MPI_ERR_TRUNCATE);
  EXPECT_EQ(MPI_Request_free(&r), MPI_SUCCESS);
  EXPECT_EQ(r, MPI_REQUEST_NULL);
}

// One truncated receive among several: the others complete, arrive whole and are released.
TEST_F(Completion, WaitallFinishesEveryRequestBesideATruncatedOne) {
  constexpr int tags = 4;
  std::vector<std::vector<int>> in(tags, std::vector<int>(8, -1));
  std::vector<MPI_Request> r(tags);
  for (int k = 0; k < tags; ++k)
    MPI_Irecv(in[std::size_t(k)].data(), 8, MPI_INT, ring.left(), 30 + k, MPI_COMM_WORLD,
              &r[std::size_t(k)]);
  const std::vector<int> out = block(ring.me, 16);
  for (int k = 0; k < tags; ++k)
    MPI_Send(out.data(), k == 1 ? 16 : 8, MPI_INT, ring.right(), 30 + k, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);

  std::vector<MPI_Status> statuses(tags);
  EXPECT_EQ(class_of(MPI_Waitall(tags, r.data(), statuses.data())), MPI_ERR_IN_STATUS);
  for (int k = 0; k < tags; ++k) {
    SCOPED_TRACE(k);
    const auto i = std::size_t(k);
    if (k == 1) {
      EXPECT_EQ(class_of(statuses[i].MPI_ERROR), MPI_ERR_TRUNCATE);
      EXPECT_NE(r[i], MPI_REQUEST_NULL);
    } else {
      EXPECT_EQ(statuses[i].MPI_ERROR, MPI_SUCCESS);
      EXPECT_EQ(r[i], MPI_REQUEST_NULL);
      EXPECT_EQ(statuses[i].MPI_TAG, 30 + k);
      EXPECT_EQ(in[i], std::vector<int>(block(ring.left(), 8)));
    }
  }
  EXPECT_EQ(class_of(MPI_Wait(&r[1], MPI_STATUS_IGNORE)), MPI_ERR_TRUNCATE);
  EXPECT_EQ(r[1], MPI_REQUEST_NULL);
}

// A receive whose completion MPI_Request_get_status saw is still reported as a receive.
TEST_F(Completion, AReceiveSeenByGetStatusKeepsItsEnvelope) {
  int in[3] = {-1, -1, -1};
  MPI_Request r[2];
  MPI_Irecv(in, 3, MPI_INT, MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &r[0]);
  const std::vector<int> out = block(ring.me, 2);
  MPI_Isend(out.data(), 2, MPI_INT, ring.right(), 40 + ring.me, MPI_COMM_WORLD, &r[1]);
  int flag = 0;
  MPI_Status peek;
  while (!flag) MPI_Request_get_status(r[0], &flag, &peek);
  MPI_Status statuses[2];
  ASSERT_EQ(MPI_Waitall(2, r, statuses), MPI_SUCCESS);
  EXPECT_EQ(statuses[0].MPI_SOURCE, ring.left());
  EXPECT_EQ(statuses[0].MPI_TAG, 40 + ring.left());
  int count = -1;
  MPI_Get_count(&statuses[0], MPI_INT, &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(peek.MPI_SOURCE, ring.left());
}

TEST_F(Completion, ACancelledWildcardReceiveNamesNoSource) {
  int x = 0;
  MPI_Request r;
  MPI_Irecv(&x, 1, MPI_INT, MPI_ANY_SOURCE, 98, MPI_COMM_WORLD, &r);
  MPI_Cancel(&r);
  MPI_Status status;
  ASSERT_EQ(MPI_Wait(&r, &status), MPI_SUCCESS);
  int cancelled = 0;
  MPI_Test_cancelled(&status, &cancelled);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(status.MPI_SOURCE, MPI_ANY_SOURCE);
}

// A truncated exchange reports the truncation and leaves nothing of its own behind: the same
// exchange runs many times over.
TEST_F(Completion, ATruncatedSendrecvReleasesItsReceive) {
  const std::vector<int> out = block(ring.me, 8);
  std::vector<int> in(4);
  for (int round = 0; round < 200; ++round) {
    MPI_Status status;
    ASSERT_EQ(class_of(MPI_Sendrecv(out.data(), 8, MPI_INT, ring.right(), 50, in.data(), 4, MPI_INT,
                                    ring.left(), 50, MPI_COMM_WORLD, &status)),
              MPI_ERR_TRUNCATE);
    ASSERT_EQ(status.MPI_SOURCE, ring.left());
  }
}

// Data that start 16 bytes past the lower bound: the copy set aside for sending and the received
// data both begin there, and nothing before them is touched.
TEST_F(Completion, SendrecvReplaceHonoursTheTrueLowerBound) {
  MPI_Aint at = 16;
  int length = 3;
  MPI_Datatype late;
  MPI_Type_create_hindexed(1, &length, &at, MPI_INT, &late);
  MPI_Type_commit(&late);
  std::vector<int> buf(8, -1);
  for (int i = 0; i < 3; ++i) buf[std::size_t(4 + i)] = ring.me * 100 + i;
  ASSERT_EQ(MPI_Sendrecv_replace(buf.data(), 1, late, ring.right(), 6, ring.left(), 6,
                                 MPI_COMM_WORLD, MPI_STATUS_IGNORE),
            MPI_SUCCESS);
  const int l = ring.left() * 100;
  EXPECT_EQ(buf, (std::vector<int>{-1, -1, -1, -1, l, l + 1, l + 2, -1}));
  MPI_Type_free(&late);
}

// A tool tracing the calls on one request learns the request's kind and its communicator's
// context, also from a wait that completes the request and frees it.
TEST_F(Completion, TracedRequestCallsNameTheKindAndTheContext) {
  trace_rec_t record{};
  TraceTool tool(&record);
  constexpr trace_rec_t blank{-1, 0, -1, 0};

  const int out = ring.me;
  int in = -1;
  MPI_Request r[2];
  MPI_Recv_init(&in, 1, MPI_INT, ring.left(), 80, MPI_COMM_WORLD, &r[0]);
  MPI_Isend(&out, 1, MPI_INT, ring.right(), 80, MPI_COMM_WORLD, &r[1]);
  const std::int32_t world = record.context_id;
  record = blank;
  MPI_Start(&r[0]);
  const trace_rec_t started = record;
  record = blank;
  MPI_Status status;
  MPI_Wait(&r[1], &status);
  const trace_rec_t sent = record;
  record = blank;
  int flag = 0;
  while (!flag) MPI_Test(&r[0], &flag, MPI_STATUS_IGNORE);
  const trace_rec_t received = record;
  record = blank;
  MPI_Request_free(&r[0]);
  const trace_rec_t freed = record;

  tool.off();
  constexpr std::int32_t send_kind = 0, recv_kind = 5;
  EXPECT_EQ(in, ring.left());
  EXPECT_EQ(started.kind, recv_kind);
  EXPECT_EQ(started.context_id, world);
  EXPECT_EQ(sent.kind, send_kind);
  EXPECT_EQ(sent.context_id, world);
  EXPECT_EQ(sent.sequence, std::uint32_t(status.transport_word));
  EXPECT_EQ(received.kind, recv_kind);
  EXPECT_EQ(freed.kind, recv_kind);
  EXPECT_EQ(freed.context_id, world);
}

// The some-calls pack their completed statuses at the front, yet a tracing tool gets the transport
// word of every status in the array, one entry per request, also of those the call left alone.
TEST_F(Completion, TracedSomeCallsGiveEveryStatusItsWord) {
  using Some = int (*)(int, MPI_Request*, int*, int*, MPI_Status*);
  const Some calls[] = {MPI_Waitsome, [](int n, MPI_Request* r, int* done, int* i, MPI_Status* s) {
                          int rc = MPI_SUCCESS;
                          for (*done = 0; rc == MPI_SUCCESS && *done == 0;)
                            rc = MPI_Testsome(n, r, done, i, s);
                          return rc;
                        }};
  pthread_key_t key;
  ASSERT_EQ(pthread_key_create(&key, nullptr), 0);
  _trc_key = key;
  for (const Some some : calls) {
    const int out = ring.me;
    int in = -1;
    MPI_Request r[3] = {MPI_REQUEST_NULL, MPI_REQUEST_NULL, MPI_REQUEST_NULL};
    MPI_Irecv(&in, 1, MPI_INT, ring.left(), 81, MPI_COMM_WORLD, &r[1]);
    MPI_Send(&out, 1, MPI_INT, ring.right(), 81, MPI_COMM_WORLD);
    MPI_Status statuses[3];
    for (int k = 0; k < 3; ++k) statuses[k].transport_word = 70 + k;
    trace_rec_t records[3] = {};
    ASSERT_EQ(pthread_setspecific(key, records), 0);
    _trc_enabled = 1;
    int done = 0, indices[3] = {-1, -1, -1};
    const int rc = some(3, r, &done, indices, statuses);
    _trc_enabled = 0;
    ASSERT_EQ(rc, MPI_SUCCESS);
    ASSERT_EQ(done, 1);
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(in, ring.left());
    // Slot 1 took the last null request's inactive status; slot 2 kept what it held.
    EXPECT_EQ(statuses[2].transport_word, 72);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(records[k].sequence, std::uint32_t(statuses[k].transport_word)) << "entry " << k;
  }
  pthread_key_delete(key);
}

}  // namespace
