/*
 * Checks the settings arithmetic, the error texts and the error callbacks within one process,
 * without connecting to a partner. Most tests walk a table of inputs and expected results, and
 * they use EXPECT throughout, so one bad row does not hide the next or skip the resets at the end.
 * Some calls take their settings from the global tavo_environment, so those tests point it at a
 * local object first and clear it before leaving. size_tokens takes its settings directly but
 * leaves results in globals as well.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tavo/enviro.h"
#include "tavo/errors.h"
#include "tavo/peers.h"
#include "tavo/tavo.h"

namespace [[gnu::visibility("hidden")]] tavo {
namespace {

// The upper end of a step is inclusive: 4096 tasks still get 2048 bytes, 4097 get 1024.
TEST(Settings, EagerLimitFallsWithTheTaskCount) {
  struct Case {
    int tasks, limit;
  } cases[] = {{1, 32768}, {256, 32768}, {300, 16384}, {1024, 8192}, {4096, 2048}, {4097, 1024}};
  for (const Case& c : cases) EXPECT_EQ(default_eager_limit(c.tasks), c.limit) << c.tasks;
}

// Malformed text yields 0 as a whole, not its valid start: "12a" is 0, not 12. Nine hex or eleven
// decimal digits are also refused, so 0 does not tell a refusal from an empty setting.
TEST(Settings, DebugVectorParsesHexAndDecimal) {
  struct Case {
    const char* text;
    std::uint32_t bits;
  } cases[] = {{"0x5", 5}, {"0X1f", 31}, {"0x", 0}, {"0x123456789", 0}, {"0xg", 0},
               {"12a", 0}, {"5", 5},     {"", 0},   {"12345678901", 0}, {"6", 6}};
  for (const Case& c : cases) EXPECT_EQ(parse_debug_vector(c.text), c.bits) << c.text;
}

// Row one raises 1000 to 50 eager messages, 50 * 32768 = 1638400 bytes, and the envelope memory to
// 1 MiB. Row two turns -1 into defaults. Row three cuts 512 MiB down to 256 MiB.
TEST(Settings, InitBoundsTheMemorySettings) {
  struct Case {
    std::int32_t eager, buffer, envelope;
    std::int32_t want_buffer, want_envelope;
    std::int64_t want_max;
  } cases[] = {
      {32768, 1000, 4096, 50 * 32768, 0x100000, 50 * 32768},
      {-1, -1, -1, 0x4000000, 0x800000, 0x4000000},
      {1024, 0x20000000, 0, 0x10000000, 0x100000, 0x10000000},
  };
  for (const Case& c : cases) {
    tavo_enviro_t e{};
    e.tasks = 4;
    e.eager_limit = c.eager;
    e.buffer_memory = c.buffer;
    // Either unset along with the buffer memory or 0; in both cases the maximum ends up equal to
    // the final buffer memory.
    e.max_buffer_memory = c.buffer < 0 ? c.buffer : 0;
    e.envelope_memory = c.envelope;
    // tavo_env_init takes no argument and works on this global, so it must be set first.
    tavo_environment = &e;
    tavo_env_init();
    EXPECT_EQ(e.buffer_memory, c.want_buffer);
    EXPECT_EQ(e.envelope_memory, c.want_envelope);
    EXPECT_EQ(e.max_buffer_memory, c.want_max);
    EXPECT_EQ(e.context_limit, 2048);
    EXPECT_EQ(e.polling_nanoseconds, 400000000u);
    // The interval is also written to the process environment, in microseconds: 400000000 ns /
    // 1000.
    EXPECT_STREQ(std::getenv("MP_POLLING_INTERVAL"), "400000");
  }
  // The last e is already gone, so the pointer must not outlive the loop.
  tavo_environment = nullptr;
}

// The eager limit rounds up to a power of two within [64, 262144] and halves while the buffer
// memory grants a peer fewer than two tokens; past that, two tokens of 64 bytes if 128 bytes a
// task fit in 64 MiB, else no eager messages at all.
TEST(Settings, TokensAndTheEagerLimitShareTheBufferMemory) {
  constexpr std::int64_t mib64 = 0x4000000;
  // 1024 tasks at 65536 bytes would get 64 MiB / 64 MiB = 1 token, so the limit halves to 32768
  // for 2. 1000 tasks need 128 * 1000 = 128000 bytes, so the memory grows from 50000. 600000 tasks
  // would need 76800000, over 64 MiB, so eager sending is off.
  struct Case {
    std::int32_t tasks, eager;
    std::int64_t memory;
    std::int32_t want_eager, want_tokens, want_hwmark;
    std::int64_t want_memory;
  } cases[] = {
      {4, 1000, mib64, 1024, 16384, 8192, mib64},
      {1024, 65536, mib64, 32768, 2, 1, mib64},
      {4, 1, mib64, 64, 262144, 131072, mib64},
      {4, 1 << 20, mib64, 262144, 64, 32, mib64},
      {4, 0, mib64, 0, 0, 0, mib64},
      {1000, 4096, 50000, 64, 2, 1, 128000},
      {600000, 32768, 0x1000000, 0, 0, 0, 0x1000000},
  };
  for (const Case& c : cases) {
    tavo_enviro_t e{};
    e.tasks = c.tasks;
    e.eager_limit = c.eager;
    e.max_buffer_memory = c.memory;
    size_tokens(e);
    EXPECT_EQ(e.eager_limit, c.want_eager) << c.tasks << " tasks, " << c.eager;
    EXPECT_EQ(mpid_tfctrl_enabled, c.want_tokens) << c.tasks << " tasks, " << c.eager;
    EXPECT_EQ(tavo_tfctrl_hwmark, c.want_hwmark) << c.tasks << " tasks, " << c.eager;
    EXPECT_EQ(e.max_buffer_memory, c.want_memory) << c.tasks << " tasks, " << c.eager;
  }
  mpid_tfctrl_enabled = tavo_tfctrl_hwmark = 0;
}

TEST(Settings, UnknownItemsAndEarlyTransportHandleAreRefused) {
  tavo_enviro_t e{};
  tavo_environment = &e;
  int out = 77;
  // The 77 is a marker: a refused query must leave the output untouched.
  for (int item : {4, 9, 10, 24, 26}) EXPECT_EQ(tavo_env_get(item, &out), rc(Err::bad_argument));
  EXPECT_EQ(tavo_env_get(20, &out), rc(Err::not_connected));
  EXPECT_EQ(out, 77);
  tavo_environment = nullptr;
}

TEST(ErrorTexts, CodesBecomeTexts) {
  // Low codes go to the system's own texts; 450 and 5000 show two different fallbacks, and only
  // the first names the code.
  EXPECT_STREQ(tavo_error_string(2), std::strerror(2));
  EXPECT_STREQ(tavo_error_string(450), "Unknown error code:450.\n");
  EXPECT_STREQ(tavo_error_string(911), "MPI library is not in connected state.  ");
  EXPECT_STREQ(tavo_error_string(5000), "Unknown error.  ");
  EXPECT_STREQ(catalog_id(923), "TAVO_ERR_RESERVE_09");
  EXPECT_EQ(tavo_setintrdelay(-5), -1);
  EXPECT_EQ(tavo_setintrdelay(100), 0);
}

// Each error function hears every word it is called with, and is known to be running meanwhile.
TEST(ErrorFunctions, HearAllTheirWords) {
  // Static, because a lambda without captures can still reach them and convert to a plain function
  // pointer.
  static int heard[4], running;
  set_error_function4([](int a, int b, int c, int d) {
    heard[0] = a, heard[1] = b, heard[2] = c, heard[3] = d;
    running = callingErrorFunction;
    return 7;
  });
  // Four different words expose swapped arguments, and the 7 shows that the callback's result is
  // passed back.
  EXPECT_EQ(callErrorFunction4(1, 902, 3, 4), 7);
  EXPECT_EQ((std::vector<int>{heard[0], heard[1], heard[2], heard[3]}),
            (std::vector<int>{1, 902, 3, 4}));
  EXPECT_EQ(running, 1);
  EXPECT_EQ(callingErrorFunction, 0);
  set_error_function4(nullptr);
  // With no function set, the call does nothing visible and returns 0.
  EXPECT_EQ(callErrorFunction4(1, 2, 3, 4), 0);
}

}  // namespace
}  // namespace gnu::visibility("hidden")]]tavo
