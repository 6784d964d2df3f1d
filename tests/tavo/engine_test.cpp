// The engine over the scripted loopback transport: one task that talks to itself, with messages
// held, reordered and split between their two handlers where a real run cannot force it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tavo/engine.h"
#include "tavo/statistics.h"
#include "tavo/tavo.h"
#include "tests/tavo/fixtures/loopback.h"

namespace [[gnu::visibility("hidden")]] tavo {
namespace {

constexpr std::int32_t eager = 1024;
constexpr std::int32_t buffer_memory = 51200;  // 50 tokens of the eager limit
constexpr int copy_send = 2048;

std::mutex fatal_mutex;
std::vector<int> fatal_codes;
int record_fatal(int, int code) {
  std::lock_guard lock(fatal_mutex);
  fatal_codes.push_back(code);
  return 0;
}

tavo_enviro_t environment{};

class Layer : public ::testing::Environment {
 public:
  void SetUp() override {
    loopback::Settings s;
    s.copy_send_size = 24 + copy_send;
    if (std::getenv("LOOPBACK_OFF_NODE")) {
      // The task is its own peer on another node, with room for one transfer in flight.
      s.node_tasks = 0;
      s.recv_fifo_size = s.max_packet;
    }
    loopback::configure(s);
    environment.eager_limit = eager;
    environment.buffer_memory = buffer_memory;
    environment.max_buffer_memory = buffer_memory;
    environment.envelope_memory = -1;
    environment.statistics = Statistics::count;
    environment.wait_mode = WaitMode::poll;
    ASSERT_EQ(tavo_connect(1, 0, 0, record_fatal, &environment), 0);
  }
  void TearDown() override { EXPECT_EQ(tavo_finalize(), 0); }
};
[[maybe_unused]] ::testing::Environment* const layer =
    ::testing::AddGlobalTestEnvironment(new Layer);

void poll() { vorn::VORN_Probe(tavo_vorn_hndl); }

std::vector<unsigned char> pattern(std::size_t n, unsigned char seed) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed + i * 7);
  return v;
}

std::uint64_t isend(const void* buf, std::int64_t n, int tag, int context,
                    Mode mode = Mode::standard, std::uint32_t* seq = nullptr) {
  std::uint64_t h = 0;
  EXPECT_EQ(tavo_send(buf, n, vorn::VORN_BYTE, 0, tag, context, seq, &h, mode, nullptr, 0, 0, 0),
            0);
  return h;
}

std::uint64_t irecv(void* buf, std::int64_t n, int tag, int context,
                    tavo_type_t type = vorn::VORN_BYTE, tavo_callback_t cb = nullptr) {
  std::uint64_t h = 0;
  tavo_status_t st{};
  EXPECT_EQ(tavo_recv(buf, n, type, 0, tag, context, &h, &st, cb, 0, 0), 0);
  return h;
}

tavo_status_t wait(std::uint64_t& h) {
  tavo_status_t st{};
  std::uint32_t done = 0;
  EXPECT_EQ(tavo_wait(1, &h, &done, &st, 1, 1, 1), 0);
  return st;
}

class Engine : public ::testing::Test {
 protected:
  static int next_context() {
    static int c = first_data_context;
    return ++c;
  }
  void SetUp() override { context = next_context(); }
  void TearDown() override {
    loopback::hold(false);
    loopback::split(false);
    loopback::release_all();
    poll();
    poll();
    std::lock_guard lock(fatal_mutex);
    EXPECT_TRUE(fatal_codes.empty()) << fatal_codes.front();
    fatal_codes.clear();
    EXPECT_TRUE(MPID_Qempty(&mpid_unexpected_recvs[context]));
    EXPECT_TRUE(MPID_Qempty(&mpid_posted_recvs[context]));
  }
  int context = 0;
};

TEST_F(Engine, EarlyAndLateArrivalsReachTheirReceives) {
  const auto a = pattern(100, 1), b = pattern(600, 2);
  ASSERT_EQ(tavo_send(a.data(), 100, vorn::VORN_BYTE, 0, 1, context, nullptr, nullptr,
                      Mode::standard, nullptr, 42, 0, 0),
            0);
  std::vector<unsigned char> got(100);
  tavo_status_t st{};
  ASSERT_EQ(
      tavo_recv(got.data(), 100, vorn::VORN_BYTE, -1, -1, context, nullptr, &st, nullptr, 0, 0), 0);
  EXPECT_EQ(got, a);
  EXPECT_EQ(st.source, 0);
  EXPECT_EQ(st.tag, 1);
  EXPECT_EQ(st.bytes, 100);
  EXPECT_EQ(st.extra, 42u);

  std::vector<unsigned char> late(600);
  std::uint64_t r = irecv(late.data(), 600, 2, context);
  std::uint64_t s = isend(b.data(), 600, 2, context);
  wait(s);
  EXPECT_EQ(wait(r).bytes, 600);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(late, b);
}

TEST_F(Engine, AMessageAheadOfItsTurnWaitsForTheOneBefore) {
  const auto m1 = pattern(50, 1), m2 = pattern(60, 2), m3 = pattern(70, 3);
  loopback::hold(true);
  std::uint64_t s[3] = {isend(m1.data(), 50, 1, context), isend(m2.data(), 60, 2, context),
                        isend(m3.data(), 70, 3, context)};
  loopback::hold(false);
  loopback::release({0, 2});
  poll();
  int flag = 0;
  tavo_status_t st{};
  ASSERT_EQ(tavo_probe(0, 3, context, 0, &flag, &st), 0);
  EXPECT_EQ(flag, 0) << "a held message is invisible";
  std::vector<unsigned char> got3(70), got2(60), got1(50);
  std::uint64_t r3 = irecv(got3.data(), 70, 3, context);
  poll();
  loopback::release({0});
  poll();
  EXPECT_EQ(wait(r3).tag, 3);
  EXPECT_EQ(got3, m3);
  // Any tag: the oldest first.
  std::uint64_t r1 = irecv(got1.data(), 50, -1, context);
  EXPECT_EQ(wait(r1).tag, 1);
  EXPECT_EQ(got1, m1);
  std::uint64_t r2 = irecv(got2.data(), 60, -1, context);
  EXPECT_EQ(wait(r2).tag, 2);
  EXPECT_EQ(got2, m2);
  for (auto& h : s) wait(h);
}

// Message 2 is held until message 1, a rendezvous request, matches at arrival; a receive posted
// after that must not overtake the older receive that wants message 2.
TEST_F(Engine, AHeldMessageGoesToTheOlderPostedReceive) {
  const auto big = pattern(2000, 1), small = pattern(10, 2);
  std::vector<unsigned char> got1(2000), got2(10), got3(10);
  std::uint64_t r1 = irecv(got1.data(), 2000, 1, context);
  std::uint64_t r2 = irecv(got2.data(), 10, 2, context);
  loopback::hold(true);
  std::uint64_t s1 = isend(big.data(), 2000, 1, context);
  std::uint64_t s2 = isend(small.data(), 10, 2, context);
  loopback::release({1});
  poll();  // message 2: held
  loopback::release({0});
  poll();  // message 1 matches r1; its acknowledgement stays held
  tavo_status_t st{};
  std::uint64_t r3 = 0;
  ASSERT_EQ(tavo_recv(got3.data(), 10, vorn::VORN_BYTE, -1, 2, context, &r3, &st, nullptr, 0, 0),
            0);
  loopback::hold(false);
  loopback::release_all();
  poll();
  std::uint32_t done = 0;
  ASSERT_EQ(tavo_wait(1, &r3, &done, &st, 0, 1, 1), 0);
  EXPECT_EQ(st.state, StatusState::pending) << "the newer receive took message 2";
  for (std::uint64_t* r : {&r3, &r2}) ASSERT_EQ(tavo_cancel(r, 0, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(wait(r3).state, StatusState::cancelled);
  EXPECT_EQ(wait(r2).bytes, 10);
  EXPECT_EQ(got2, small);
  wait(r1);
  EXPECT_EQ(got1, big);
  wait(s1);
  wait(s2);
}

TEST_F(Engine, AcknowledgementsToAnotherNodeWaitForRoom) {
  if (ipState[0].on_node) GTEST_SKIP() << "the peer shares the node";
  ASSERT_EQ(max_outstanding, 1);
  const auto data = pattern(2000, 3);
  std::vector<std::vector<unsigned char>> got(3, std::vector<unsigned char>(2000));
  std::uint64_t r[3], s[3];
  for (int i = 0; i < 3; ++i)
    r[i] = irecv(got[static_cast<std::size_t>(i)].data(), 2000, i, context);
  loopback::hold(true);
  for (int i = 0; i < 3; ++i) s[i] = isend(data.data(), 2000, i, context);
  loopback::release({0, 1, 2});
  poll();  // three requests match; one acknowledgement may go
  EXPECT_EQ(requests_pending, 1);
  int deferred = 0;
  MPID_Qwalk(&ack_queue, [&](mpid_queue_t*) { return ++deferred, false; });
  EXPECT_EQ(deferred, 2);
  loopback::hold(false);
  loopback::release_all();
  for (auto& h : r) EXPECT_EQ(wait(h).bytes, 2000);
  for (auto& h : s) wait(h);
  for (const auto& g : got) EXPECT_EQ(g, data);
  EXPECT_EQ(requests_pending, 0);
}

// Each way a message can reach a receive that is too short for it.
TEST_F(Engine, ATruncatedMessageWritesNothingOnEveryPath) {
  enum class Path {
    early,
    posted,
    lw_early,
    lw_posted,
    rendezvous,
    held
  } paths[] = {Path::early,     Path::posted,     Path::lw_early,
               Path::lw_posted, Path::rendezvous, Path::held};
  for (Path p : paths) {
    const int tag = static_cast<int>(p) + 10;
    const std::int64_t n = p == Path::rendezvous ? 3000 : 100;
    const auto data = pattern(static_cast<std::size_t>(n), 5);
    std::vector<unsigned char> small(10, 0xEE);
    std::uint64_t r = 0, s = 0;
    tavo_status_t st{};
    switch (p) {
      case Path::early:
        s = isend(data.data(), n, tag, context);
        poll();
        r = irecv(small.data(), 10, tag, context);
        st = wait(r);
        break;
      case Path::posted:
      case Path::rendezvous:
        r = irecv(small.data(), 10, tag, context);
        s = isend(data.data(), n, tag, context);
        st = wait(r);
        break;
      case Path::lw_early:
        ASSERT_EQ(tavo_send_lw(data.data(), n, 0, tag, context, 0), 0);
        poll();
        ASSERT_EQ(tavo_recv_lw(small.data(), 10, vorn::VORN_BYTE, 0, tag, context, nullptr, &st,
                               nullptr, 0, 0),
                  0);
        break;
      case Path::lw_posted:
        r = irecv(small.data(), 10, tag, context);
        ASSERT_EQ(tavo_send_lw(data.data(), n, 0, tag, context, 0), 0);
        st = wait(r);
        break;
      case Path::held: {
        const auto first = pattern(5, 1);
        loopback::hold(true);
        std::uint64_t s1 = isend(first.data(), 5, tag + 100, context);
        s = isend(data.data(), n, tag, context);
        loopback::hold(false);
        loopback::release({1});
        poll();
        r = irecv(small.data(), 10, tag, context);
        loopback::release_all();
        st = wait(r);
        std::vector<unsigned char> f(5);
        std::uint64_t r1 = irecv(f.data(), 5, tag + 100, context);
        wait(r1);
        wait(s1);
        break;
      }
    }
    if (s) wait(s);
    EXPECT_EQ(st.bytes, n) << static_cast<int>(p);
    EXPECT_EQ(small, std::vector<unsigned char>(10, 0xEE)) << static_cast<int>(p);
  }
}

TEST_F(Engine, ALightWeightMessageIsUnpackedByTheReceiveLayout) {
  // Three 4-byte items 8 bytes apart.
  vorn::dgsp_descr_t d{nullptr, 0, 1, vorn::Density::contiguous, 0, 4, 8, 0, 20, 0, 0};
  tavo_type_t vector = nullptr;
  ASSERT_EQ(tavo_type_create(&d, &vector), 0);
  std::vector<unsigned char> got(24, 0);
  std::uint64_t r = irecv(got.data(), 3, 1, context, vector);
  const auto data = pattern(12, 1);
  ASSERT_EQ(tavo_send_lw(data.data(), 12, 0, 1, context, 0), 0);
  wait(r);
  for (int item = 0; item < 3; ++item)
    for (int b = 0; b < 4; ++b) EXPECT_EQ(got[item * 8 + b], data[item * 4 + b]);
  EXPECT_EQ(got[4], 0);

  // Without a token the same send goes rendezvous, and its data come as light-weight rendezvous
  // data, placed by the receive's layout too.
  std::vector<unsigned char> spread(24, 0);
  r = irecv(spread.data(), 3, 2, context, vector);
  const int tokens = opState[0].send_tokens;
  opState[0].send_tokens = 0;
  ASSERT_EQ(tavo_send_lw(data.data(), 12, 0, 2, context, 0), 0);
  opState[0].send_tokens = tokens;
  wait(r);
  EXPECT_EQ(spread, got);
  EXPECT_EQ(tavo_type_free(&vector), 0);
}

std::atomic<int> shared_copies{0}, private_copies{0};
void* copy_from_shared(void* to, const void* from, std::size_t n) {
  ++shared_copies;
  return std::memcpy(to, from, n);
}
void* copy_private(void* to, const void* from, std::size_t n) {
  ++private_copies;
  return std::memcpy(to, from, n);
}

// Data the transport holds in place come out of shared memory when the source shares the node;
// an early arrival's own buffer is private memory.
TEST_F(Engine, InPlaceDataAreCopiedWithTheMpiLayersHooks) {
  tavo_set_copy_hooks(copy_private, nullptr, copy_from_shared);
  const bool on_node = ipState[0].on_node;
  const auto data = pattern(40, 3);
  std::vector<unsigned char> posted(40), early(40);
  std::uint64_t r = irecv(posted.data(), 40, 1, context);
  ASSERT_EQ(tavo_send_lw(data.data(), 40, 0, 1, context, 0), 0);
  wait(r);
  ASSERT_EQ(tavo_send_lw(data.data(), 40, 0, 2, context, 0), 0);
  poll();
  r = irecv(early.data(), 40, 2, context);
  wait(r);
  tavo_set_copy_hooks(nullptr, nullptr, nullptr);
  EXPECT_EQ(posted, data);
  EXPECT_EQ(early, data);
  EXPECT_EQ(shared_copies.load(), on_node ? 2 : 0);
  EXPECT_EQ(private_copies.load(), on_node ? 1 : 3);
}

TEST_F(Engine, AnEmptyMessageStillCarriesItsEnvelope) {
  char byte = 0;
  std::uint64_t r = irecv(&byte, 1, -1, context);
  std::uint64_t s = isend(&byte, 0, 9, context);
  EXPECT_EQ(s, 0u) << "an empty send completes inside its call";
  const tavo_status_t st = wait(r);
  EXPECT_EQ(st.tag, 9);
  EXPECT_EQ(st.source, 0);
  EXPECT_EQ(st.bytes, 0);
}

TEST_F(Engine, SendsPastTheTokensGoRendezvousAndArriveInOrder) {
  constexpr int n = 70;
  std::vector<std::vector<unsigned char>> data;
  std::vector<std::uint64_t> sends;
  const int starving = opState[0].token_starvation;
  for (int i = 0; i < n; ++i) {
    data.push_back(pattern(100, static_cast<unsigned char>(i)));
    sends.push_back(isend(data.back().data(), 100, i, context));
  }
  EXPECT_GT(opState[0].token_starvation, starving);
  for (int i = 0; i < n; ++i) {
    std::vector<unsigned char> got(100);
    tavo_status_t st{};
    ASSERT_EQ(
        tavo_recv(got.data(), 100, vorn::VORN_BYTE, 0, -1, context, nullptr, &st, nullptr, 0, 0),
        0);
    EXPECT_EQ(st.tag, i);
    EXPECT_EQ(got, data[static_cast<std::size_t>(i)]);
  }
  std::vector<std::uint32_t> done(n);
  std::vector<tavo_status_t> st(n);
  EXPECT_EQ(tavo_wait(n, sends.data(), done.data(), st.data(), 1, n, 1), 0);
}

TEST_F(Engine, ALightWeightSendAboveTheEagerLimitGoesRendezvous) {
  const auto data = pattern(1500, 3);
  std::vector<unsigned char> got(1500);
  std::thread receiver([&] {
    tavo_status_t st{};
    EXPECT_EQ(
        tavo_recv_lw(got.data(), 1500, vorn::VORN_BYTE, 0, 4, context, nullptr, &st, nullptr, 0, 0),
        0);
    EXPECT_EQ(st.bytes, 1500);
  });
  const int starving = opState[0].token_starvation;
  ASSERT_EQ(tavo_send_lw(data.data(), 1500, 0, 4, context, 0), 0);
  receiver.join();
  EXPECT_EQ(got, data);
  EXPECT_EQ(opState[0].token_starvation, starving);
}

TEST_F(Engine, AnArrivalTakenWhileLandingIsInvisibleToProbeAndCancel) {
  const auto data = pattern(100, 9);
  loopback::split(true);
  std::uint64_t s = isend(data.data(), 100, 1, context);
  poll();  // the header only: its completion waits
  std::vector<unsigned char> got(100);
  std::uint64_t r = irecv(got.data(), 100, 1, context);
  int flag = 1;
  tavo_status_t st{};
  ASSERT_EQ(tavo_probe(0, 1, context, 0, &flag, &st), 0);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(tavo_cancel(&r, 0, nullptr, 0, 0, 0, 0), 0);
  loopback::split(false);
  const tavo_status_t done = wait(r);
  EXPECT_EQ(done.state, StatusState::complete);
  EXPECT_EQ(got, data);
  wait(s);
}

TEST_F(Engine, CancelWithdrawsWhatHasNotBeenMatched) {
  // A posted receive.
  char buf[8];
  std::uint64_t r = irecv(buf, 8, 1, context);
  ASSERT_EQ(tavo_cancel(&r, 0, nullptr, 0, 0, 0, 0), 0);
  tavo_status_t st = wait(r);
  EXPECT_EQ(st.state, StatusState::cancelled);
  EXPECT_EQ(st.source, -32766);
  EXPECT_EQ(st.tag, -1);

  // An eager send waiting unreceived, known only by its identity.
  const auto data = pattern(100, 1);
  std::uint32_t seq = 0;
  std::uint64_t s = isend(data.data(), 100, 2, context, Mode::standard, &seq);
  ASSERT_EQ(s, 0u);
  poll();
  const int tokens = opState[0].send_tokens;
  ASSERT_EQ(tavo_cancel(&s, 1, vorn::VORN_BYTE, 0, 2, context, seq), 0);
  ASSERT_NE(s, 0u);
  EXPECT_EQ(wait(s).state, StatusState::cancelled);
  EXPECT_EQ(opState[0].send_tokens, tokens + 1);
  int flag = 1;
  ASSERT_EQ(tavo_probe(0, 2, context, 0, &flag, &st), 0);
  EXPECT_EQ(flag, 0);

  // A send whose message has been received: the send completes normally.
  const auto big = pattern(2000, 2);
  std::vector<unsigned char> got(2000);
  std::uint64_t r2 = irecv(got.data(), 2000, 3, context);
  std::uint64_t s2 = isend(big.data(), 2000, 3, context);  // rendezvous: a real handle
  ASSERT_NE(s2, 0u);
  wait(r2);
  ASSERT_EQ(tavo_cancel(&s2, 0, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(wait(s2).state, StatusState::complete);
}

// An arrival held out of order is not discarded by a cancel: the answer is failed, and both
// messages reach their receives once the one before has come.
TEST_F(Engine, ACancelLeavesAHeldArrivalAlone) {
  const auto m1 = pattern(50, 1), m2 = pattern(60, 2);
  loopback::hold(true);
  std::uint64_t s1 = isend(m1.data(), 50, 1, context);
  std::uint32_t seq = 0;
  std::uint64_t s2 = isend(m2.data(), 60, 2, context, Mode::standard, &seq);
  ASSERT_EQ(s2, 0u);
  loopback::hold(false);
  loopback::release({1});
  poll();  // message 2: held
  const int held = opState[0].early_arrivals_held;
  ASSERT_EQ(tavo_cancel(&s2, 1, vorn::VORN_BYTE, 0, 2, context, seq), 0);
  ASSERT_NE(s2, 0u);
  EXPECT_EQ(wait(s2).state, StatusState::complete);
  EXPECT_EQ(opState[0].early_arrivals_held, held);
  loopback::release_all();
  std::vector<unsigned char> got1(50), got2(60);
  std::uint64_t r2 = irecv(got2.data(), 60, 2, context);
  std::uint64_t r1 = irecv(got1.data(), 50, 1, context);
  EXPECT_EQ(wait(r2).bytes, 60);
  EXPECT_EQ(wait(r1).bytes, 50);
  EXPECT_EQ(got1, m1);
  EXPECT_EQ(got2, m2);
  wait(s1);
}

TEST_F(Engine, CancelledSendsStayUnfinishedUntilTheAnswer) {
  // A rendezvous request waiting unreceived: no token was spent, none comes back.
  const auto big = pattern(2000, 1);
  std::uint64_t s = isend(big.data(), 2000, 1, context);
  ASSERT_NE(s, 0u);
  poll();
  const int tokens = opState[0].send_tokens;
  ASSERT_EQ(tavo_cancel(&s, 0, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(wait(s).state, StatusState::cancelled);
  EXPECT_EQ(opState[0].send_tokens, tokens);

  // An eager send whose data have left: unfinished for the progress test until the answer.
  vorn::dgsp_descr_t dense{nullptr, 0, 1, vorn::Density::dense, 0, 4, 4, 0, 4, 0, 0};
  tavo_type_t words = nullptr;
  ASSERT_EQ(tavo_type_create(&dense, &words), 0);
  const auto data = pattern(40, 2);
  std::uint64_t e = 0;
  ASSERT_EQ(tavo_send(data.data(), 10, words, 0, 2, context, nullptr, &e, Mode::standard, nullptr,
                      0, 0, 0),
            0);
  ASSERT_NE(e, 0u);
  EXPECT_EQ(as_handle(e)->st(), State::done);
  int flag = 1;
  loopback::hold(true);  // the request and its answer wait
  ASSERT_EQ(tavo_cancel(&e, 0, nullptr, 0, 0, 0, 0), 0);
  ASSERT_EQ(tavo_cancel(&e, 0, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(loopback::held_count(), 1) << "a second cancel does nothing";
  ASSERT_EQ(tavo_testall(1, &e, &flag), 0);
  EXPECT_EQ(flag, 0);
  loopback::hold(false);
  loopback::release_all();
  EXPECT_EQ(wait(e).state, StatusState::cancelled);
  EXPECT_EQ(tavo_type_free(&words), 0);

  // A nonblocking buffered send: the user handle tests finished at once; the answer frees the
  // block.
  alignas(8) static unsigned char space[256];
  ASSERT_EQ(tavo_buffer_attach(space, sizeof space), 0);
  std::uint64_t b = 0;
  ASSERT_EQ(tavo_send(data.data(), 40, vorn::VORN_BYTE, 0, 3, context, nullptr, &b, Mode::buffered,
                      nullptr, 0, 0, 0),
            0);
  poll();
  EXPECT_TRUE(buffer_blocks_held());
  ASSERT_EQ(tavo_cancel(&b, 0, nullptr, 0, 0, 0, 0), 0);
  ASSERT_EQ(tavo_testall(1, &b, &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(wait(b).state, StatusState::cancelled);
  EXPECT_FALSE(buffer_blocks_held());
  ASSERT_EQ(tavo_request_free(&b), 0);
  std::uint64_t buf = 0;
  std::int64_t size = 0;
  ASSERT_EQ(tavo_buffer_detach(&buf, &size), 0);
  EXPECT_EQ(size, 256);
}

TEST_F(Engine, BufferedSendsCopyIntoTheAttachedBuffer) {
  alignas(8) static unsigned char space[100];
  ASSERT_EQ(tavo_buffer_attach(space, sizeof space), 0);
  EXPECT_EQ(tavo_buffer_attach(space, sizeof space), rc(Err::cannot_attach));
  const auto data = pattern(60, 4);
  ASSERT_EQ(tavo_send(data.data(), 60, vorn::VORN_BYTE, 0, 1, context, nullptr, nullptr,
                      Mode::buffered, nullptr, 0, 0, 0),
            0);
  std::uint64_t h = 7;
  EXPECT_EQ(tavo_send(data.data(), 0, vorn::VORN_BYTE, 0, 2, context, nullptr, &h, Mode::buffered,
                      nullptr, 0, 0, 0),
            rc(Err::no_buffer_space));
  EXPECT_EQ(h, 0u);
  std::vector<unsigned char> got(60);
  tavo_status_t st{};
  ASSERT_EQ(tavo_recv(got.data(), 60, vorn::VORN_BYTE, 0, 1, context, nullptr, &st, nullptr, 0, 0),
            0);
  EXPECT_EQ(got, data);

  std::uint64_t b = 0;
  ASSERT_EQ(tavo_send(data.data(), 60, vorn::VORN_BYTE, 0, 3, context, nullptr, &b, Mode::buffered,
                      nullptr, 0, 0, 0),
            0);
  EXPECT_EQ(wait(b).state, StatusState::complete);
  ASSERT_EQ(tavo_request_free(&b), 0);
  ASSERT_EQ(tavo_recv(got.data(), 60, vorn::VORN_BYTE, 0, 3, context, nullptr, &st, nullptr, 0, 0),
            0);
  // In a wait for all and in a test of several, the user handle ends inactive in its slot.
  for (int block : {1, 0}) {
    std::uint64_t pair[2] = {0, irecv(got.data(), 60, 4, context)};
    ASSERT_EQ(tavo_send(data.data(), 60, vorn::VORN_BYTE, 0, 4, context, nullptr, &pair[0],
                        Mode::buffered, nullptr, 0, 0, 0),
              0);
    tavo_status_t sts[2]{};
    std::uint32_t dones[2] = {};
    poll();
    ASSERT_EQ(tavo_wait(2, pair, dones, sts, block, 2, 1), 0);
    EXPECT_EQ(sts[0].state, StatusState::complete);
    EXPECT_EQ(sts[1].state, StatusState::complete);
    EXPECT_EQ(pair[1], 0u);
    ASSERT_NE(pair[0], 0u);
    EXPECT_EQ(tavo_wait(1, pair, dones, sts, 1, 1, 1), 0) << "inactive, not being waited on";
    ASSERT_EQ(tavo_request_free(&pair[0]), 0);
  }
  std::uint64_t buf = 0;
  std::int64_t size = 0;
  ASSERT_EQ(tavo_buffer_detach(&buf, &size), 0);
  EXPECT_EQ(buf, as_word(space));
  EXPECT_EQ(size, 100);
}

TEST_F(Engine, WaitBodiesReportWhatTheyFound) {
  std::uint64_t none = 0;
  EXPECT_EQ(tavo_wait(1, &none, nullptr, nullptr, 1, 1, 1), 0);

  char a[4], b[4];
  std::uint64_t r = irecv(a, 4, 1, context);
  std::uint32_t done = 0;
  tavo_status_t st{};
  ASSERT_EQ(tavo_wait(1, &r, &done, &st, 0, 1, 1), 0);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(st.state, StatusState::pending);
  EXPECT_NE(r, 0u);

  std::uint64_t r2 = irecv(b, 4, 2, context);
  const auto data = pattern(4, 1);
  std::uint64_t three[3] = {r, 0, r2};
  isend(data.data(), 4, 2, context);
  isend(data.data(), 4, 1, context);
  std::uint32_t dones[3] = {9, 9, 9};
  tavo_status_t sts[3]{};
  ASSERT_EQ(tavo_wait(3, three, dones, sts, 1, 3, 1), 0);
  EXPECT_EQ(dones[1], 9u) << "nothing is written for an empty slot";
  EXPECT_EQ(sts[0].tag, 1);
  EXPECT_EQ(sts[2].tag, 2);
  EXPECT_EQ(three[0] | three[2], 0u);

  // Some of three: returns once one has completed and leaves the others pending.
  std::uint64_t some[3] = {irecv(a, 4, 5, context), irecv(b, 4, 6, context),
                           irecv(a, 4, 7, context)};
  isend(data.data(), 4, 6, context);
  ASSERT_EQ(tavo_wait(3, some, dones, sts, 1, 1, 1), 0);
  EXPECT_EQ(some[1], 0u);
  EXPECT_NE(some[0], 0u);
  EXPECT_EQ(sts[0].state, StatusState::pending);
  EXPECT_FALSE(as_handle(some[0])->waited());
  for (int i : {0, 2}) ASSERT_EQ(tavo_cancel(&some[i], 0, nullptr, 0, 0, 0, 0), 0);
  ASSERT_EQ(tavo_wait(3, some, dones, sts, 1, 3, 1), 0);

  // Waiting for one more of a set whose finished entry is already empty asks for two: the empty
  // slot counts. Nothing ever matches the last receive, so a wait that did not count the slot
  // would never return.
  std::uint64_t more[3] = {0, irecv(a, 4, 8, context), irecv(b, 4, 9, context)};
  isend(data.data(), 4, 8, context);
  ASSERT_EQ(tavo_wait(3, more, dones, sts, 1, 2, 1), 0);
  EXPECT_EQ(more[1], 0u);
  ASSERT_NE(more[2], 0u);
  EXPECT_EQ(sts[2].state, StatusState::pending);
  ASSERT_EQ(tavo_cancel(&more[2], 0, nullptr, 0, 0, 0, 0), 0);
  ASSERT_EQ(tavo_wait(3, more, dones, sts, 1, 3, 1), 0);

  // One of three while two arrive in the same poll: the wait finishes the one it needs and leaves
  // the other for a later call.
  std::uint64_t one[3] = {irecv(a, 4, 10, context), irecv(b, 4, 11, context),
                          irecv(a, 4, 12, context)};
  isend(data.data(), 4, 10, context);
  isend(data.data(), 4, 11, context);
  for (auto& d : dones) d = 9;
  ASSERT_EQ(tavo_wait(3, one, dones, sts, 1, 1, 1), 0);
  EXPECT_EQ(one[0], 0u);
  ASSERT_NE(one[1], 0u) << "a second handle was finished";
  EXPECT_EQ(sts[1].state, StatusState::pending);
  EXPECT_EQ(wait(one[1]).tag, 11);
  ASSERT_EQ(tavo_cancel(&one[2], 0, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(wait(one[2]).state, StatusState::cancelled);
}

std::atomic<int> callbacks_run{0};
void count_callback(std::uint64_t* slot) {
  EXPECT_NE(*slot, 0u);
  callbacks_run.fetch_add(1);
}

// Posts `n` receives of 8 bytes on tags 0 to n - 1, each with `callback`, sends them their
// messages and waits for all of them: the wait's code. The wait returns once every callback has
// started; they finish on their own threads.
int complete_with_callbacks(int n, int context, tavo_callback_t callback) {
  const auto count = static_cast<std::size_t>(n);
  std::vector<std::uint64_t> recvs;
  std::vector<std::vector<unsigned char>> bufs(count, std::vector<unsigned char>(8));
  for (std::size_t i = 0; i < count; ++i)
    recvs.push_back(irecv(bufs[i].data(), 8, int(i), context, vorn::VORN_BYTE, callback));
  const auto data = pattern(8, 1);
  for (int i = 0; i < n; ++i) isend(data.data(), 8, i, context);
  std::vector<std::uint32_t> done(count);
  std::vector<tavo_status_t> st(count);
  return tavo_wait(n, recvs.data(), done.data(), st.data(), 1, n, 1);
}

TEST_F(Engine, CallbacksRunOnceEachOnCallbackThreads) {
  constexpr int n = 10;
  callbacks_run = 0;
  ASSERT_EQ(complete_with_callbacks(n, context, count_callback), 0);
  while (callbacks_run.load() < n) std::this_thread::yield();
  EXPECT_EQ(callbacks_run.load(), n);
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Runs of one and of three callbacks, with pauses shorter and longer than an idle callback thread
// looks for more before it sleeps: from none to beyond a millisecond in steps of 25 microseconds,
// so that some runs are queued just as lookers give up, and every eighth of 3 milliseconds. A
// record that no looker takes must wake a sleeper, or it never runs and the wait for it never
// ends: a lone record after a long pause finds every thread asleep and none to be made. Once all
// have run the threads sleep, and an idle task spends no processor time on them.
TEST_F(Engine, IdleCallbackThreadsLookForMoreThenSleep) {
  constexpr int runs = 64, most_in_a_run = 3;
  auto pause = [](int r) { return std::chrono::microseconds(r % 8 == 7 ? 3000 : 25 * (r % 48)); };
  callbacks_run = 0;
  int queued = 0;
  for (int r = 0; r < runs; ++r) {
    const int n = r % 2 ? most_in_a_run : 1;
    ASSERT_EQ(complete_with_callbacks(n, context, count_callback), 0);
    queued += n;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (callbacks_run.load() < queued && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    ASSERT_EQ(callbacks_run.load(), queued) << "a queued callback never ran, run " << r;
    std::this_thread::sleep_for(pause(r));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double before = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(process_cpu_seconds() - before, 0.02) << "callback threads still busy when idle";
}

// Two callbacks, the first of which waits for the work of the second. The second completes while
// the first runs, so it is left to the first's thread; it must still run, on another thread,
// whether the first waits in the layer (its own wait hands the record on) or outside it while the
// application waits in the layer (the application's wait does). Every thread there is to make
// exists and sleeps beforehand, so that no new thread takes the record by chance.
struct Dependent {
  int context = 0;
  bool first_waits_in_layer = false;
  std::atomic<bool> first_started{false}, second_done{false}, first_done{false};
};
Dependent* dependent = nullptr;
constexpr int first_tag = 40, second_tag = 41, handed_tag = 42, told_tag = 43;

// Each takes its own handle back, as the file agents' callbacks do.
void take_back(std::uint64_t* slot) {
  tavo_status_t st{};
  EXPECT_EQ(tavo_wait(1, slot, nullptr, &st, 1, 1, 1), 0);
}

void first_of_two(std::uint64_t* slot) {
  take_back(slot);
  Dependent& d = *dependent;
  d.first_started = true;
  if (d.first_waits_in_layer) {
    unsigned char byte = 0;
    tavo_status_t st{};
    EXPECT_EQ(
        tavo_recv(&byte, 1, vorn::VORN_BYTE, 0, handed_tag, d.context, nullptr, &st, nullptr, 0, 0),
        0);
  } else {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!d.second_done && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  }
  d.first_done = true;
}

void second_of_two(std::uint64_t* slot) {
  take_back(slot);
  Dependent& d = *dependent;
  static const unsigned char byte = 7;
  const int tag = d.first_waits_in_layer ? handed_tag : told_tag;
  EXPECT_EQ(tavo_send(&byte, 1, vorn::VORN_BYTE, 0, tag, d.context, nullptr, nullptr,
                      Mode::standard, nullptr, 0, 0, 0),
            0);
  d.second_done = true;
}

std::atomic<int> sleepers_started{0};
std::atomic<bool> sleepers_go{false};
void occupy_a_thread(std::uint64_t*) {
  sleepers_started.fetch_add(1);
  while (!sleepers_go) std::this_thread::yield();
}

TEST_F(Engine, ACallbackThatWaitsForALaterOneStillGetsItsWork) {
  // Every thread the limit allows, each made by a callback that holds it until all are there.
  const int limit = environment.callback_threads > 0 ? environment.callback_threads : 8;
  ASSERT_EQ(complete_with_callbacks(limit, context, occupy_a_thread), 0);
  while (sleepers_started.load() < limit) std::this_thread::yield();
  sleepers_go = true;
  for (const bool in_layer : {true, false}) {
    SCOPED_TRACE(in_layer ? "the first waits in the layer" : "the application waits in the layer");
    Dependent d;
    d.context = context;
    d.first_waits_in_layer = in_layer;
    dependent = &d;
    // Past the look of the idle threads: all of them sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    unsigned char a = 0, b = 0, told = 0;
    irecv(&a, 1, first_tag, context, vorn::VORN_BYTE, first_of_two);
    irecv(&b, 1, second_tag, context, vorn::VORN_BYTE, second_of_two);
    std::uint64_t told_recv = in_layer ? 0 : irecv(&told, 1, told_tag, context);
    const unsigned char byte = 1;
    isend(&byte, 1, first_tag, context);
    poll();
    const auto limit_at = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!d.first_started && std::chrono::steady_clock::now() < limit_at) {
      poll();
      std::this_thread::yield();
    }
    ASSERT_TRUE(d.first_started.load());
    isend(&byte, 1, second_tag, context);
    if (!in_layer) {
      // Completes the second's receive, then waits in the layer for what the second sends.
      wait(told_recv);
    }
    // The first can finish before the second marks itself done: its message may arrive while
    // the second is still in its send.
    while (!(d.first_done && d.second_done) && std::chrono::steady_clock::now() < limit_at)
      std::this_thread::yield();
    EXPECT_TRUE(d.second_done.load()) << "the later callback never ran";
    EXPECT_TRUE(d.first_done.load());
    dependent = nullptr;
  }
}

TEST_F(Engine, ThreadsShareTheTransportInEveryWaitMode) {
  const WaitMode before = tavo_environment->wait_mode;
  tavo_environment->polling_nanoseconds = 1000000;
  for (WaitMode mode : {WaitMode::poll, WaitMode::yield, WaitMode::sleep, WaitMode::nopoll}) {
    tavo_environment->wait_mode = mode;
    auto worker = [&](int tag) {
      const auto data = pattern(1500, static_cast<unsigned char>(tag));
      std::vector<unsigned char> got(1500);
      for (int i = 0; i < 50; ++i) {
        const std::int64_t n = i % 2 ? 1500 : 100;  // both sides of the eager limit
        std::uint64_t r = irecv(got.data(), n, tag, context);
        std::uint64_t s = isend(data.data(), n, tag, context);
        wait(s);
        wait(r);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin()));
      }
    };
    std::thread a(worker, 1), b(worker, 2);
    a.join();
    b.join();
  }
  tavo_environment->wait_mode = before;
}

// A NOPOLL sleeper of the general wait and of the buffer detach counts among the sleepers to wake
// only while it sleeps: a count left behind would keep every later wait from polling again.
TEST_F(Engine, NoPollSleepersLeaveTheSignalCountAsTheyFoundIt) {
  const WaitMode before = tavo_environment->wait_mode;
  tavo_environment->wait_mode = WaitMode::nopoll;
  tavo_environment->polling_nanoseconds = 1000000;
  const auto data = pattern(60, 1);
  auto later = [](auto&& f) {
    return std::thread([f] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      f();
    });
  };

  char a[4], b[4];
  std::uint64_t two[2] = {irecv(a, 4, 1, context), irecv(b, 4, 2, context)};
  std::thread sender = later([&] { isend(data.data(), 4, 1, context); });
  std::uint32_t dones[2] = {};
  tavo_status_t sts[2]{};
  ASSERT_EQ(tavo_wait(2, two, dones, sts, 1, 1, 1), 0);
  sender.join();
  EXPECT_EQ(pipe_control.signal_count, 0u) << "after the general wait";
  ASSERT_EQ(tavo_cancel(&two[1], 0, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(wait(two[1]).state, StatusState::cancelled);

  alignas(8) static unsigned char space[128];
  ASSERT_EQ(tavo_buffer_attach(space, sizeof space), 0);
  loopback::hold(true);
  ASSERT_EQ(tavo_send(data.data(), 60, vorn::VORN_BYTE, 0, 3, context, nullptr, nullptr,
                      Mode::buffered, nullptr, 0, 0, 0),
            0);
  std::thread releaser = later([] {
    loopback::hold(false);
    loopback::release_all();
  });
  std::uint64_t buf = 0;
  std::int64_t size = 0;
  ASSERT_EQ(tavo_buffer_detach(&buf, &size), 0);
  releaser.join();
  EXPECT_EQ(pipe_control.signal_count, 0u) << "after the detach";
  std::vector<unsigned char> got(60);
  std::uint64_t r = irecv(got.data(), 60, 3, context);
  wait(r);
  EXPECT_EQ(got, data);
  tavo_environment->wait_mode = before;
}

TEST_F(Engine, ConditionWaitsEndWhenTheirWordsAgree) {
  std::int32_t a = 0, b = 1;
  const std::int32_t minus_one = -1, zero = 0;
  EXPECT_EQ(
      tavo_wait_loop(Condition::low_bit_clear_or_all_set, &minus_one, nullptr, nullptr, nullptr),
      0);
  EXPECT_EQ(tavo_wait_loop(Condition::greater, &b, &minus_one, nullptr, nullptr), 0);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::atomic_ref<std::int32_t>(a).store(1);
  });
  EXPECT_EQ(tavo_wait_loop(Condition::equal, &a, &b, nullptr, nullptr), 0);
  setter.join();
  EXPECT_EQ(tavo_wait_loop(static_cast<Condition>(7), &zero, &zero, nullptr, nullptr), 0);
  std::lock_guard lock(fatal_mutex);
  EXPECT_EQ(fatal_codes, std::vector<int>{rc(Err::internal)});
  fatal_codes.clear();
}

TEST_F(Engine, PersistentHandlesStayInactiveUntilReleased) {
  char buf[4];
  std::uint64_t r = 0, s = 0;
  ASSERT_EQ(tavo_recv_init(buf, 4, vorn::VORN_BYTE, 0, 1, context, &r, nullptr, 0, 0), 0);
  ASSERT_EQ(
      tavo_send_init(buf, 4, vorn::VORN_BYTE, 0, 1, context, &s, Mode::standard, nullptr, 0, 0, 0),
      0);
  for (std::uint64_t* h : {&r, &s}) {
    std::uint32_t done = 9;
    tavo_status_t st{};
    st.state = StatusState::complete;
    ASSERT_EQ(tavo_wait(1, h, &done, &st, 0, 1, 1), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(st.state, StatusState::inactive);
    done = 9;
    ASSERT_EQ(tavo_wait(1, h, &done, &st, 1, 1, 1), 0);
    EXPECT_EQ(done, 9u) << "a wait on an inactive handle writes nothing";
    ASSERT_EQ(tavo_request_free(h), 0);
    EXPECT_EQ(*h, 0u);
  }
}

TEST_F(Engine, ABlockingProbeWaitsForItsMessage) {
  const auto data = pattern(30, 1);
  std::thread sender([&] { isend(data.data(), 30, 5, context); });
  int flag = 0;
  tavo_status_t st{};
  ASSERT_EQ(tavo_probe(-1, 5, context, 1, &flag, &st), 0);
  sender.join();
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(st.bytes, 30);
  EXPECT_EQ(st.tag, 5);
  std::vector<unsigned char> got(30);
  ASSERT_EQ(tavo_recv(got.data(), 30, vorn::VORN_BYTE, st.source, st.tag, context, nullptr, &st,
                      nullptr, 0, 0),
            0);
  EXPECT_EQ(got, data);
}

TEST_F(Engine, StatisticsOffCountOnlyTheLockYields) {
  const Statistics before = tavo_environment->statistics;
  tavo_environment->statistics = Statistics::off;
  const std::int64_t sends = counter_value(static_cast<int>(Counter::sends));
  char byte = 0;
  isend(&byte, 0, 1, context);
  std::uint64_t r = irecv(&byte, 1, 1, context);
  wait(r);
  EXPECT_EQ(counter_value(static_cast<int>(Counter::sends)), sends);
  EXPECT_EQ(tavo_statistics_zero(), -1);
  tavo_environment->statistics = before;
  EXPECT_EQ(tavo_statistics_zero(), 0);
  EXPECT_EQ(counter_value(static_cast<int>(Counter::sends)), 0);
}

// The fork hooks take the TAVO mutex, then the callback queue's, the order everything else keeps,
// and free both on each side.
TEST_F(Engine, AForkWhileThreadsWaitDeadlocksNothing) {
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    while (!stop) {
      char byte = 0;
      std::uint64_t r = irecv(&byte, 1, 1, context);
      isend(&byte, 1, 1, context);
      wait(r);
    }
  });
  for (int i = 0; i < 20; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      tavo_status_t st{};
      std::uint64_t none = 0;
      _exit(tavo_wait(1, &none, nullptr, &st, 0, 1, 1));
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  stop = true;
  waiter.join();
}

TEST_F(Engine, StatisticsAreWrittenWithTheTransportTotals) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(tavo_statistics_write(out), 0);
  std::fclose(out);
}

}  // namespace
}  // namespace gnu::visibility("hidden")]]tavo
