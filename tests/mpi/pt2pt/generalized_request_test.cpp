// Generalized requests as real jobs: the application completes them, and the ordinary completion,
// status, free and cancel calls run their callbacks, which keep a log the tests read back.
#include <gmock/gmock.h>
#include <pthread.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "mpi.h"
#include "tests/harness/mpi_helpers.h"
#include "tests/harness/trace_tool.h"

namespace {

using harness::class_of;

// What the callbacks of one request did, and what they are to answer.
struct Log {
  std::string calls;  // one letter a call: q(uery), f(ree), c(ancel) with the complete flag
  int query_result = MPI_SUCCESS;
  int free_result = MPI_SUCCESS;
};

int query(void* state, MPI_Status* status) {
  auto& log = *static_cast<Log*>(state);
  log.calls += 'q';
  status->MPI_SOURCE = 4;
  status->MPI_TAG = 9;
  MPI_Status_set_elements(status, MPI_INT, 3);
  MPI_Status_set_cancelled(status, 0);
  return log.query_result;
}

int free_state(void* state) {
  auto& log = *static_cast<Log*>(state);
  log.calls += 'f';
  return log.free_result;
}

int cancel(void* state, int complete) {
  static_cast<Log*>(state)->calls += complete ? "C" : "c";
  return MPI_SUCCESS;
}

// The errors reported on MPI_COMM_WORLD while a test runs, with their values; the calls return.
struct Reported {
  int code;
  long long value;
};
std::vector<Reported> reported;

void note_error(MPI_Comm*, int* code, ...) {
  va_list rest;
  va_start(rest, code);
  va_arg(rest, const char*);
  const int has_value = *va_arg(rest, int*);
  const long long value = *va_arg(rest, long long*);
  va_end(rest);
  reported.push_back({*code, has_value ? value : -1});
}

class Generalized : public testing::Test {
 protected:
  void SetUp() override {
    reported.clear();
    MPI_Comm_create_errhandler(note_error, &noting_);
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, noting_);
  }
  void TearDown() override {
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
    MPI_Errhandler_free(&noting_);
  }
  MPI_Request start(Log& log) {
    MPI_Request r = MPI_REQUEST_NULL;
    EXPECT_EQ(MPI_Grequest_start(query, free_state, cancel, &log, &r), MPI_SUCCESS);
    return r;
  }
  // The test's one reported error: a callback that failed with `code`, which is its value.
  static void expect_callback_failure(int code) {
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(class_of(reported[0].code), MPI_ERR_OTHER);
    EXPECT_EQ(reported[0].value, code);
  }
  MPI_Errhandler noting_ = MPI_ERRHANDLER_NULL;
};

// Each way to complete one request runs the query, then the free callback, once.
using Completes = int (*)(MPI_Request*, MPI_Status*);
struct Completion {
  const char* name;
  Completes complete;
};
void PrintTo(const Completion& c, std::ostream* os) { *os << c.name; }

class GeneralizedCompletion : public Generalized, public testing::WithParamInterface<Completion> {};

TEST_P(GeneralizedCompletion, RunsQueryThenFreeOnceAndFillsTheStatus) {
  Log log;
  MPI_Request r = start(log);
  int flag = -1;
  MPI_Status status{};
  ASSERT_EQ(MPI_Request_get_status(r, &flag, &status), MPI_SUCCESS);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(log.calls, "");

  ASSERT_EQ(MPI_Grequest_complete(r), MPI_SUCCESS);
  ASSERT_EQ(MPI_Request_get_status(r, &flag, &status), MPI_SUCCESS);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(log.calls, "q") << "a status query runs the query callback alone";

  status = MPI_Status{};
  ASSERT_EQ(GetParam().complete(&r, &status), MPI_SUCCESS);
  EXPECT_EQ(r, MPI_REQUEST_NULL);
  EXPECT_EQ(log.calls, "qqf");
  EXPECT_EQ(status.MPI_SOURCE, 4);
  EXPECT_EQ(status.MPI_TAG, 9);
  int count = -1;
  MPI_Get_count(&status, MPI_INT, &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(status.count, 12);
  EXPECT_TRUE(reported.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, GeneralizedCompletion,
    testing::Values(Completion{"wait", MPI_Wait},
                    Completion{"test",
                               [](MPI_Request* r, MPI_Status* s) {
                                 int flag = 0, rc = MPI_SUCCESS;
                                 while (rc == MPI_SUCCESS && !flag) rc = MPI_Test(r, &flag, s);
                                 return rc;
                               }},
                    Completion{"waitall",
                               [](MPI_Request* r, MPI_Status* s) { return MPI_Waitall(1, r, s); }},
                    Completion{"waitany",
                               [](MPI_Request* r, MPI_Status* s) {
                                 int index = -1;
                                 const int rc = MPI_Waitany(1, r, &index, s);
                                 return index == 0 ? rc : MPI_ERR_OTHER;
                               }},
                    Completion{"testall",
                               [](MPI_Request* r, MPI_Status* s) {
                                 int flag = 0;
                                 const int rc = MPI_Testall(1, r, &flag, s);
                                 return flag ? rc : MPI_ERR_OTHER;
                               }},
                    Completion{"waitsome", [](MPI_Request* r, MPI_Status* s) {
                                 int done = 0, index = -1;
                                 const int rc = MPI_Waitsome(1, r, &done, &index, s);
                                 return done == 1 && index == 0 ? rc : MPI_ERR_OTHER;
                               }}));

TEST_F(Generalized, WithoutCallbacksTheStatusIsLeftAlone) {
  MPI_Request r = MPI_REQUEST_NULL;
  ASSERT_EQ(MPI_Grequest_start(nullptr, nullptr, nullptr, nullptr, &r), MPI_SUCCESS);
  MPI_Grequest_complete(r);
  MPI_Status status{};
  status.MPI_SOURCE = -77;
  status.MPI_TAG = -78;
  ASSERT_EQ(MPI_Wait(&r, &status), MPI_SUCCESS);
  EXPECT_EQ(r, MPI_REQUEST_NULL);
  EXPECT_EQ(status.MPI_SOURCE, -77);
  EXPECT_EQ(status.MPI_TAG, -78);
}

TEST_F(Generalized, FreedBeforeItCompletesRunsFreeInsideTheCompletion) {
  Log log;
  MPI_Request r = start(log);
  const MPI_Request kept = r;
  ASSERT_EQ(MPI_Request_free(&r), MPI_SUCCESS);
  EXPECT_EQ(r, MPI_REQUEST_NULL);
  EXPECT_EQ(log.calls, "");
  ASSERT_EQ(MPI_Grequest_complete(kept), MPI_SUCCESS);
  EXPECT_EQ(log.calls, "f");
}

// Nobody holds the handle of a request freed early, so a failing free callback inside the
// completion still releases it: the handle is no request any more.
TEST_F(Generalized, FreedEarlyWithAFailingFreeIsReleasedAndReported) {
  Log log;
  log.free_result = 8;
  MPI_Request r = start(log);
  const MPI_Request kept = r;
  ASSERT_EQ(MPI_Request_free(&r), MPI_SUCCESS);
  EXPECT_EQ(MPI_Grequest_complete(kept), 8);
  EXPECT_EQ(log.calls, "f");
  expect_callback_failure(8);
  EXPECT_EQ(class_of(MPI_Grequest_complete(kept)), MPI_ERR_REQUEST);
  EXPECT_EQ(log.calls, "f");
}

TEST_F(Generalized, FreedAfterItCompletedRunsFreeAlone) {
  Log log;
  MPI_Request r = start(log);
  MPI_Grequest_complete(r);
  ASSERT_EQ(MPI_Request_free(&r), MPI_SUCCESS);
  EXPECT_EQ(r, MPI_REQUEST_NULL);
  EXPECT_EQ(log.calls, "f");
}

// The completing thread is not the waiting one; the waiter sleeps without the global lock.
TEST_F(Generalized, AWaiterWakesWhenAnotherThreadCompletes) {
  Log log;
  MPI_Request r = start(log);
  std::thread completer([r] { MPI_Grequest_complete(r); });
  MPI_Status status{};
  EXPECT_EQ(MPI_Wait(&r, &status), MPI_SUCCESS);
  completer.join();
  EXPECT_EQ(r, MPI_REQUEST_NULL);
  EXPECT_EQ(log.calls, "qf");
  EXPECT_EQ(status.MPI_TAG, 9);
}

// MPI_Waitany and MPI_Waitsome test their requests pass after pass and give the global lock up
// between passes: another thread gets its turn for many calls, the last of which completes the
// request they wait for.
TEST_F(Generalized, TheAnyAndSomeWaitsLetOtherThreadsIn) {
  using Waits = int (*)(MPI_Request*);
  const Waits waits[] = {[](MPI_Request* r) {
                           int index = -1;
                           return MPI_Waitany(1, r, &index, MPI_STATUS_IGNORE);
                         },
                         [](MPI_Request* r) {
                           int done = 0, index = -1;
                           return MPI_Waitsome(1, r, &done, &index, MPI_STATUSES_IGNORE);
                         }};
  for (const Waits wait : waits) {
    Log log;
    MPI_Request r = start(log);
    int calls = 0;
    std::thread other([r, &calls] {
      for (int rank = 0; calls < 2000; ++calls) MPI_Comm_rank(MPI_COMM_WORLD, &rank);
      MPI_Grequest_complete(r);
    });
    EXPECT_EQ(wait(&r), MPI_SUCCESS);
    other.join();
    EXPECT_EQ(calls, 2000);
    EXPECT_EQ(r, MPI_REQUEST_NULL);
    EXPECT_EQ(log.calls, "qf");
  }
}

// A failing callback is reported with its own code as the value, and the call returns that code.
// Once the free callback has run, the request it leaves behind runs no callback again.
TEST_F(Generalized, AFailedQueryKeepsTheRequestButNoCallbackRunsAfterFree) {
  Log log;
  log.query_result = 5;
  MPI_Request r = start(log);
  MPI_Grequest_complete(r);
  MPI_Status status{};
  EXPECT_EQ(MPI_Wait(&r, &status), 5);
  EXPECT_NE(r, MPI_REQUEST_NULL);
  EXPECT_EQ(log.calls, "qf");
  expect_callback_failure(5);

  EXPECT_EQ(MPI_Cancel(&r), MPI_SUCCESS);
  EXPECT_EQ(MPI_Wait(&r, &status), MPI_SUCCESS);
  EXPECT_EQ(r, MPI_REQUEST_NULL);
  EXPECT_EQ(log.calls, "qf");
}

TEST_F(Generalized, AFailedFreeKeepsTheRequestForOneMoreFree) {
  Log log;
  log.free_result = 6;
  MPI_Request r = start(log);
  MPI_Grequest_complete(r);
  EXPECT_EQ(MPI_Request_free(&r), 6);
  EXPECT_NE(r, MPI_REQUEST_NULL);
  expect_callback_failure(6);
  EXPECT_EQ(MPI_Request_free(&r), MPI_SUCCESS);
  EXPECT_EQ(r, MPI_REQUEST_NULL);
  EXPECT_EQ(log.calls, "f");
}

// A test releases the request before it looks at the callbacks' results.
TEST_F(Generalized, AFailedQueryUnderTestStillReleases) {
  Log log;
  log.query_result = 7;
  MPI_Request r = start(log);
  MPI_Grequest_complete(r);
  int flag = 0;
  EXPECT_EQ(MPI_Test(&r, &flag, MPI_STATUS_IGNORE), 7);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(r, MPI_REQUEST_NULL);
  EXPECT_EQ(log.calls, "qf");
}

TEST_F(Generalized, CancelTellsTheCallbackWhetherItCompleted) {
  Log log;
  MPI_Request r = start(log);
  EXPECT_EQ(MPI_Cancel(&r), MPI_SUCCESS);
  MPI_Grequest_complete(r);
  EXPECT_EQ(MPI_Cancel(&r), MPI_SUCCESS);
  EXPECT_EQ(log.calls, "cC");
  MPI_Wait(&r, MPI_STATUS_IGNORE);
}

// Without a communicator of its own, a generalized request is traced with MPI_COMM_WORLD's
// context, by the single-request calls and by the array calls alike.
TEST_F(Generalized, TracedCallsNameTheWorldsContext) {
  constexpr trace_rec_t blank{-1, 0, -1, 0};
  trace_rec_t records[2] = {blank, blank};
  TraceTool tool(records);
  int flag = 0;
  MPI_Iprobe(MPI_ANY_SOURCE, 0, MPI_COMM_WORLD, &flag, MPI_STATUS_IGNORE);
  const std::int32_t world = records[0].context_id;

  Log log;
  MPI_Request one = start(log);
  records[0] = blank;
  MPI_Cancel(&one);
  const trace_rec_t cancelled = records[0];
  MPI_Grequest_complete(one);
  records[0] = blank;
  MPI_Wait(&one, MPI_STATUS_IGNORE);
  const trace_rec_t waited = records[0];
  MPI_Request two[2] = {start(log), start(log)};
  MPI_Grequest_complete(two[0]);
  MPI_Grequest_complete(two[1]);
  records[0] = records[1] = blank;
  MPI_Waitall(2, two, MPI_STATUSES_IGNORE);
  const trace_rec_t all[2] = {records[0], records[1]};
  tool.off();

  ASSERT_NE(world, blank.context_id);
  constexpr std::int32_t generalized_kind = 9;
  for (const trace_rec_t& t : {cancelled, waited, all[0], all[1]}) {
    EXPECT_EQ(t.kind, generalized_kind);
    EXPECT_EQ(t.context_id, world);
  }
}

TEST_F(Generalized, BadArgumentsGiveTheirCodes) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Request ordinary = MPI_REQUEST_NULL;
  int cell = 0;
  MPI_Irecv(&cell, 1, MPI_INT, rank, 31, MPI_COMM_WORLD, &ordinary);
  EXPECT_EQ(class_of(MPI_Grequest_complete(ordinary)), MPI_ERR_REQUEST);
  EXPECT_EQ(class_of(MPI_Grequest_complete(MPI_REQUEST_NULL)), MPI_ERR_REQUEST);
  MPI_Cancel(&ordinary);
  MPI_Wait(&ordinary, MPI_STATUS_IGNORE);

  MPI_Status status{};
  EXPECT_EQ(MPI_Status_set_elements(&status, MPI_INT, 3), MPI_SUCCESS);
  EXPECT_EQ(status.count, 12);
  EXPECT_EQ(class_of(MPI_Status_set_elements(&status, MPI_INT, -1)), MPI_ERR_COUNT);
  EXPECT_EQ(class_of(MPI_Status_set_elements(MPI_STATUS_IGNORE, MPI_INT, 3)), MPI_ERR_ARG);
  EXPECT_EQ(class_of(MPI_Status_set_cancelled(MPI_STATUS_IGNORE, 1)), MPI_ERR_ARG);

  // A generalized request has no communicator: a single completion given the status-array
  // constant reports on MPI_COMM_WORLD.
  Log log;
  MPI_Request r = start(log);
  int flag = 0;
  EXPECT_EQ(class_of(MPI_Wait(&r, MPI_STATUSES_IGNORE)), MPI_ERR_ARG);
  EXPECT_EQ(class_of(MPI_Test(&r, &flag, MPI_STATUSES_IGNORE)), MPI_ERR_ARG);
  EXPECT_EQ(class_of(MPI_Request_get_status(r, &flag, MPI_STATUSES_IGNORE)), MPI_ERR_ARG);
  EXPECT_EQ(reported.size(), 8u);
  EXPECT_EQ(log.calls, "");
  MPI_Grequest_complete(r);
  EXPECT_EQ(MPI_Wait(&r, MPI_STATUS_IGNORE), MPI_SUCCESS);
}

}  // namespace
