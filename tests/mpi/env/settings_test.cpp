/*
 * Checks how environment variables and task lists become the library's global settings. The
 * settings tests put variables into the process environment, run the reader and look at the
 * globals it fills, so each must remove its variables and the file test also restores the globals.
 * The responder tests work on plain arguments and touch no shared state.
 */
#include "mpi/env/settings.h"

#include <gmock/gmock.h>

#include <string>
#include <string_view>
#include <vector>

#include "mpi/coll/cost_model.h"
#include "mpi/env/job_start.h"
#include "mpi/env/responders.h"

namespace mpi {
namespace {

// The whole word has to match: DEVELOPER yields -1, the answer for an unknown word.
TEST(Settings, DevelopLevelWords) {
  EXPECT_EQ(develop_level_of("MIN"), 0);
  EXPECT_EQ(develop_level_of("NORMAL"), 1);
  EXPECT_EQ(develop_level_of("DEBUG"), 2);
  EXPECT_EQ(develop_level_of("YES"), 3);
  EXPECT_EQ(develop_level_of("DEVELOPER"), -1);
}

TEST(Settings, CollectiveSettingsTakeSizesAndTheNodeAwareTuningOnlyWithItsFamily) {
  setenv("MP_S_USE_13C_ALG", "NO", 1);
  setenv("MP_S_BCAST_ALPHA", "7", 1);
  setenv("MP_S_ATOA_SWITCH_POINT", "2K", 1);
  // With the family switched off the alpha stays at -1 although its variable is set. The first
  // argument is what the switch point falls back to: 32768 in the second read, after 2K gave 2048
  // in this one.
  read_collective_settings(32768, 1, nullptr);
  EXPECT_EQ(coll::settings.use_13c_alg, 0);
  EXPECT_EQ(_mpi_s_bcast_alpha, -1);
  EXPECT_EQ(coll::settings.atoa_switch_point, 2048);
  unsetenv("MP_S_ATOA_SWITCH_POINT");
  unsetenv("MP_S_USE_13C_ALG");
  // MP_S_BCAST_ALPHA is still set here. Removing only the family's NO lets the 7 through, so the
  // family is on by default.
  read_collective_settings(32768, 1, nullptr);
  EXPECT_EQ(coll::settings.atoa_switch_point, 32768);
  EXPECT_EQ(_mpi_s_bcast_alpha, 7);
  unsetenv("MP_S_BCAST_ALPHA");
}

// The file settings as start-up reads them: what each value gives, and which values it refuses
// (leaving the default), as a start-up does with every other bad setting.
TEST(Settings, FileSettingsTakeWhatWorksAndRefuseTheRest) {
  struct Case {
    const char* variable;
    const char* value;
    bool refused;
    std::int64_t taken;  // the global's value after the read
  };
  // Sizes above 4 GiB guard against 32-bit wrapping: 4097M is 2^32 + 2^20 bytes, whose low half
  // alone would pass as 1M. Out-of-range values are not treated alike: a large buffer size and
  // either end of MP_S_KIRZ_MAR are clamped (20 gives 8, -3 gives 0) without a refusal, while
  // MP_S_IOLIST_INC refuses 2147483648, one more than an int holds.
  const Case cases[] = {
      {"MP_IO_BUFFER_SIZE", "+2M", false, 2097152},
      {"MP_IO_BUFFER_SIZE", "128M", false, 134217728},
      // Above the largest buffer, whatever the size: the largest.
      {"MP_IO_BUFFER_SIZE", "129M", false, 134217728},
      {"MP_IO_BUFFER_SIZE", "4096M", false, 134217728},
      {"MP_IO_BUFFER_SIZE", "8192M", false, 134217728},
      {"MP_IO_BUFFER_SIZE", "4097M", false, 134217728},
      {"MP_IO_BUFFER_SIZE", "99999999999999999999999K", false, 134217728},
      {"MP_IO_BUFFER_SIZE", "12MBx", true, -16},
      {"MP_IO_BUFFER_SIZE", "-4", true, -16},
      {"MP_S_IOLIST_INC", "8", false, 8},
      {"MP_S_IOLIST_INC", " +64 ", false, 64},
      {"MP_S_IOLIST_INC", "0", true, 16384},
      {"MP_S_IOLIST_INC", "-3", true, 16384},
      {"MP_S_IOLIST_INC", "2147483648", true, 16384},
      {"MP_S_IOLIST_INC", "8x", true, 16384},
      {"MP_S_IOLIST_INC", "", true, 16384},
      {"MP_S_IO_RESPONDERS", "1", false, 1},
      {"MP_S_IO_RESPONDERS", "0", true, 4},
      {"MP_S_IO_RESPONDERS", "-1", true, 4},
      {"MP_S_KIRZ_MAR", "20", false, 8},
      {"MP_S_KIRZ_MAR", "-3", false, 0},
      {"MP_S_KIRZ_MAR", "three", true, 0},
      {"MP_S_IO_TRACINGOFFSET", "1048576", false, 1048576},
      {"MP_S_IO_TRACINGOFFSET", "1M", true, 0},
  };
  // The last return serves MP_S_IO_TRACINGOFFSET, so a row for a new variable needs its own branch
  // here and its own reset in defaults().
  const auto global = [](const char* variable) -> std::int64_t {
    const std::string_view v = variable;
    if (v == "MP_IO_BUFFER_SIZE") return _mpi_io_dbufsize;
    if (v == "MP_S_IOLIST_INC") return _mpi_io_iolist_inc;
    if (v == "MP_S_IO_RESPONDERS") return _mpi_io_responders;
    if (v == "MP_S_KIRZ_MAR") return _mpi_s_kirz_mar;
    return _mpi_errdump_offset;
  };
  const auto defaults = [] {
    _mpi_io_dbufsize = -16;
    _mpi_io_iolist_inc = 16384;
    _mpi_io_responders = 4;
    _mpi_s_kirz_mar = 0;
    _mpi_errdump_offset = 0;
  };
  setenv("MP_S_IO_TRACING", "YES", 1);  // the offset is read only with tracing on
  for (const Case& c : cases) {
    // Without this reset a refused value would leave the previous row's result in place, and the
    // comparison with the default would mean nothing.
    defaults();
    setenv(c.variable, c.value, 1);
    std::vector<std::string> refused;
    for (const char* v : read_io_settings()) refused.emplace_back(v);
    // Removed before the next row, so that each read sees one variable of the table at a time and
    // the list of refusals can hold no other name.
    unsetenv(c.variable);
    EXPECT_EQ(refused,
              c.refused ? std::vector<std::string>{c.variable} : std::vector<std::string>{})
        << c.variable << "=" << c.value;
    EXPECT_EQ(global(c.variable), c.taken) << c.variable << "=" << c.value;
  }
  // Later tests share this process, so the settings are read once more without tracing and the
  // five globals are put back.
  unsetenv("MP_S_IO_TRACING");
  read_io_settings();
  defaults();
}

}  // namespace
}  // namespace mpi

namespace mpi {
namespace {

TEST(Responders, DealtRoundRobinAcrossNodesOrInTaskOrderWithoutALayout) {
  EXPECT_EQ(round_robin_over_nodes(4, {0, 1, 0, 1}), (std::vector<int>{0, 1, 2, 3}));
  // Tasks 0, 1 and 2 are on node 0, tasks 3 and 4 on node 1. Taking one from each node in turn
  // gives 0, 3, 1, 4, and then 2 when node 1 has run out.
  EXPECT_EQ(round_robin_over_nodes(5, {0, 0, 0, 1, 1}), (std::vector<int>{0, 3, 1, 4, 2}));
  EXPECT_EQ(round_robin_over_nodes(3, {}), (std::vector<int>{0, 1, 2}));
}

TEST(Responders, TaskListsAreCheckedBeforeUse) {
  std::vector<int> ids;
  // The first number is the count and the ids follow in the order to be kept. The refused lists
  // include a missing id, a trailing colon, an id of 4 where a job of 4 tasks ends at 3, and a
  // count above the number of tasks.
  EXPECT_TRUE(parse_task_list("2:3:1", 4, ids));
  EXPECT_EQ(ids, (std::vector<int>{3, 1}));
  for (const char* bad : {"", "0", "5:0:1:2:3:0", "2:1", "2:1:4", "2:1:x", "2:1:2:", "x"})
    EXPECT_FALSE(parse_task_list(bad, 4, ids)) << bad;
  EXPECT_FALSE(parse_task_list(nullptr, 4, ids));
}

}  // namespace
}  // namespace mpi
