// Real tasks over the transport: every task runs every test, each against its partner (task t
// talks to task t ^ 1), through the layer's own interface with no MPI layer above it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/roq/job.h"
#include "tavo/engine.h"
#include "tavo/tavo.h"

namespace [[gnu::visibility("hidden")]] tavo {
namespace {

// Lives at namespace scope because tavo_connect is handed its address in SetUp, so it must outlast
// that call.
tavo_enviro_t environment{};

// Records a gtest failure and returns instead of ending the process, so a fatal transport error
// shows up in the test report.
int fail_job(int, int code) {
  ADD_FAILURE() << "fatal transport error " << code;
  return 0;
}

// Connects once before the first test and finalizes after the last, so all tests share one
// connection and whatever state an earlier test leaves in it.
class Job : public ::testing::Environment {
 public:
  void SetUp() override {
    // What the MPI layer reads from the job options, read here the same way.
    const char* eager = std::getenv("MP_EAGER_LIMIT");
    // Unset gives -1, while text that atoi cannot read gives 0, so the two cases stay distinct.
    environment.eager_limit = eager ? static_cast<std::int32_t>(std::atoi(eager)) : -1;
    environment.buffer_memory = -1;
    environment.max_buffer_memory = -1;
    environment.envelope_memory = -1;
    environment.interrupt_mode = std::getenv("MP_CSS_INTERRUPT") ? 1 : 0;
    environment.statistics = Statistics::count;
    const roq::Place& p = roq::place();
    ASSERT_EQ(tavo_connect(p.tasks, p.task, 0, fail_job, &environment), 0);
  }
  void TearDown() override { EXPECT_EQ(tavo_finalize(), 0); }
};
// Registering during static initialization puts the environment in place before the tests run.
// gtest owns the object and deletes it, so nothing here may free it.
[[maybe_unused]] ::testing::Environment* const job = ::testing::AddGlobalTestEnvironment(new Job);

int me() { return roq::place().task; }
// Pairs 0 with 1, 2 with 3 and so on; applying it twice gives the own number back, so both sides
// agree.
int partner() { return me() ^ 1; }
// With an odd task count the last task has nobody: of 3 tasks, task 2 would get partner 3, so it
// skips.
bool has_partner() { return partner() < roq::place().tasks; }

// The bytes depend only on length and seed, so a receiver rebuilds what its partner sent without
// asking. Seed 1 gives 31, 38, 45; seeds 0 and 1 differ at each position.
std::vector<unsigned char> pattern(std::size_t n, int seed) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed * 31 + i * 7);
  return v;
}

// Each test adds its own offset (0, 1, 2), which keeps its messages apart from those of the other
// tests.
constexpr int context = 5;

TEST(Transport, ExchangesOnBothSidesOfEveryLimit) {
  if (!has_partner()) GTEST_SKIP();
  // Read from the connected transport, not from the request, which may have been -1.
  const std::int64_t eager = tavo_environment->eager_limit;
  const std::int64_t lw = tavo_environment->copy_send_size;
  // Each limit is tried at its exact value and one byte above. 300000 exceeds 262144, the top of
  // the eager range, so it is past the limit under any setting.
  for (std::int64_t n :
       {std::int64_t{0}, std::int64_t{1}, lw, lw + 1, eager, eager + 1, std::int64_t{300000}}) {
    const auto mine = pattern(static_cast<std::size_t>(n), me());
    const auto theirs = pattern(static_cast<std::size_t>(n), partner());
    // The spare byte keeps the buffer non-empty when n is 0.
    std::vector<unsigned char> got(static_cast<std::size_t>(n) + 1);
    std::uint64_t r = 0, s = 0;
    tavo_status_t st{};
    ASSERT_EQ(
        tavo_recv(got.data(), n, vorn::VORN_BYTE, partner(), 1, context, &r, &st, nullptr, 0, 0),
        0);
    ASSERT_EQ(tavo_send(mine.data(), n, vorn::VORN_BYTE, partner(), 1, context, nullptr, &s,
                        Mode::standard, nullptr, 0, 0, 0),
              0);
    // The receive handle goes first, so sts[0] describes the incoming message.
    std::uint64_t both[2] = {r, s};
    tavo_status_t sts[2]{};
    ASSERT_EQ(tavo_wait(2, both, nullptr, sts, 1, 2, 1), 0);
    EXPECT_EQ(sts[0].bytes, n);
    EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), got.begin())) << n;
    if (n <= lw) {
      // The light-weight pair, one way and back.
      if (me() % 2 == 0) {
        // Even tasks send first and odd tasks receive first, so the two sides never both start by
        // receiving. Tag 2 separates this from the exchange above.
        ASSERT_EQ(tavo_send_lw(mine.data(), n, partner(), 2, context, 0), 0);
        ASSERT_EQ(tavo_recv_lw(got.data(), n, vorn::VORN_BYTE, partner(), 2, context, nullptr, &st,
                               nullptr, 0, 0),
                  0);
      } else {
        ASSERT_EQ(tavo_recv_lw(got.data(), n, vorn::VORN_BYTE, partner(), 2, context, nullptr, &st,
                               nullptr, 0, 0),
                  0);
        ASSERT_EQ(tavo_send_lw(mine.data(), n, partner(), 2, context, 0), 0);
      }
      EXPECT_EQ(st.bytes, n);
      EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), got.begin())) << n;
    }
  }
}

TEST(Transport, AFloodPastTheTokensArrivesInOrder) {
  if (!has_partner()) GTEST_SKIP();
  constexpr int n = 3000;
  // All 3000 sends share this buffer, so it must stay alive and unchanged until the final wait.
  const auto data = pattern(200, me());
  std::vector<std::uint64_t> sends(n);
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(tavo_send(data.data(), 200, vorn::VORN_BYTE, partner(), i, context + 1, nullptr,
                        &sends[static_cast<std::size_t>(i)], Mode::standard, nullptr, 0, 0, 0),
              0);
  std::vector<unsigned char> got(200);
  for (int i = 0; i < n; ++i) {
    tavo_status_t st{};
    // Tag -1 takes whichever message comes next. Since message i was sent with tag i, reading back
    // st.tag checks the order. With no handle passed, the status is read straight after the call.
    ASSERT_EQ(tavo_recv(got.data(), 200, vorn::VORN_BYTE, partner(), -1, context + 1, nullptr, &st,
                        nullptr, 0, 0),
              0);
    ASSERT_EQ(st.tag, i);
  }
  std::vector<tavo_status_t> st(n);
  // Waited for only after receiving everything: if both tasks waited here first, each could be
  // held up by messages its partner had not yet taken.
  ASSERT_EQ(tavo_wait(n, sends.data(), nullptr, st.data(), 1, n, 1), 0);
}

TEST(Transport, ManyThreadsWaitInEveryWaitMode) {
  if (!has_partner()) GTEST_SKIP();
  constexpr int threads = 4;
  for (WaitMode mode : {WaitMode::poll, WaitMode::yield, WaitMode::sleep, WaitMode::nopoll}) {
    // Changed only while none of this test's threads run, because the previous round was joined.
    tavo_environment->wait_mode = mode;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([t] {
        // Seeded by thread, not task, so thread t on both sides sends the same bytes and can
        // compare against its own data. Tag t keeps the threads' messages apart.
        const auto data = pattern(5000, t);
        std::vector<unsigned char> got(5000);
        for (int i = 0; i < 100; ++i) {
          // Cycles through 5000, 100 and 0 bytes, so consecutive messages on a tag differ in
          // length.
          const std::int64_t n = i % 3 == 0 ? 5000 : i % 3 == 1 ? 100 : 0;
          std::uint64_t h[2] = {0, 0};
          tavo_status_t st[2]{};
          // An ASSERT in here leaves only the lambda, ending this thread's loop but not the test.
          ASSERT_EQ(tavo_recv(got.data(), n, vorn::VORN_BYTE, partner(), t, context + 2, &h[0],
                              &st[0], nullptr, 0, 0),
                    0);
          ASSERT_EQ(tavo_send(data.data(), n, vorn::VORN_BYTE, partner(), t, context + 2, nullptr,
                              &h[1], Mode::standard, nullptr, 0, 0, 0),
                    0);
          ASSERT_EQ(tavo_wait(2, h, nullptr, st, 1, 2, 1), 0);
          ASSERT_EQ(st[0].bytes, n);
          // Compares n bytes only, as the rest of the buffer still holds data from longer rounds.
          ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin()));
        }
      });
    }
    for (auto& th : pool) th.join();
  }
  tavo_environment->wait_mode = WaitMode::poll;
}

}  // namespace
}  // namespace gnu::visibility("hidden")]]tavo
