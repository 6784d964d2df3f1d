/*
 * Checks how shared-memory collective settings are worked out from environment variables. A map
 * stands in for the environment and a string collects the messages. `read` replaces the one and
 * empties the other before it calls the parser, so a check on `said` sees the messages of the
 * latest read.
 */
#include "mpi/coll/shm/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace mpi::coll::shm {
namespace {

std::map<std::string, std::string> env;
const char* lookup(const char* name) {
  const auto it = env.find(name);
  // The pointer belongs to the map entry, so replacing `env` ends its life.
  return it == env.end() ? nullptr : it->second.c_str();
}
std::string said;
void say(const char* text) { said += text; }

ShmSettings read(std::map<std::string, std::string> vars) {
  env = std::move(vars);
  said.clear();
  return read_shm_settings(lookup, say);
}

TEST(ShmSettings, ScratchSizesOutsideTheUsableRangeKeepTheDefault) {
  struct Case {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"junk", 65536},      {"4", 65536},       {"2047", 65536}, {"2048", 2048},
      {"+4K", 4096},        {"100003", 100000}, {"1M", 1048576}, {"268434232", 268434232},
      {"268434240", 65536},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read({{"MP_S_SHMCC_BUFSIZE", c.text}}).buf_size, c.want) << c.text;
    // No case asks for 65536 outright, so a message is due exactly when the result differs from
    // the default.
    EXPECT_EQ(said.find("Altering scratch buffer") != std::string::npos, c.want != 65536) << c.text;
  }
  read({{"MP_S_SHMCC_BUFSIZE", "4K"}});
  EXPECT_EQ(said.rfind("Altering scratch buffer to 4096 \n ", 0), 0u);
}

TEST(ShmSettings, ThresholdNeverExceedsTheBuffer) {
  const ShmSettings s = read({{"MP_S_SHMCC_BUFSIZE", "8K"}, {"MP_S_SHMCC_THRESH", "16K"}});
  // 16K is 16384, above the 8K buffer, so the threshold comes down to 8192.
  EXPECT_EQ(s.xmem_thresh, 8192);
  EXPECT_NE(said.find("Xmem threshhold cannot exceed buffer size. Forcing it to 8192\n"),
            std::string::npos);
}

TEST(ShmSettings, SwitchesAndCounts) {
  const auto off = [](std::map<std::string, std::string> vars) {
    env = std::move(vars);
    return shm_switched_off(lookup);
  };
  EXPECT_TRUE(off({{"MP_S_SHARED_MEMORY", ""}}));
  EXPECT_TRUE(off({{"MP_SHARED_MEMORY", "no"}}));
  // A value of 1 for the second variable outweighs the "no" of the first.
  EXPECT_FALSE(off({{"MP_SHARED_MEMORY", "no"}, {"MP_S_SHMCC", "1"}}));
  EXPECT_FALSE(off({}));
  EXPECT_TRUE(read({{"MP_S_CCFB_LOG", "yes"}}).fblog);
  EXPECT_EQ(read({{"MP_S_SHMCC_POLLING_TIME", "0"}}).polling_time, 1);
  EXPECT_EQ(read({{"MP_S_SHMCC_POLLING_TIME", "500"}}).polling_time, 500);
  EXPECT_EQ(ports_setting(-2), 0);
  EXPECT_EQ(ports_setting(3), 3);
}

}  // namespace
}  // namespace mpi::coll::shm
