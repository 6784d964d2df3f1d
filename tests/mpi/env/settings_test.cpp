#include "mpi/env/settings.h"

#include <gmock/gmock.h>

#include "mpi/coll/cost_model.h"
#include "mpi/env/job_start.h"
#include "mpi/env/responders.h"

namespace mpi {
namespace {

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
  read_collective_settings(32768, 1, nullptr);
  EXPECT_EQ(coll::settings.use_13c_alg, 0);
  EXPECT_EQ(_mpi_s_bcast_alpha, -1);
  EXPECT_EQ(coll::settings.atoa_switch_point, 2048);
  unsetenv("MP_S_ATOA_SWITCH_POINT");
  unsetenv("MP_S_USE_13C_ALG");
  read_collective_settings(32768, 1, nullptr);
  EXPECT_EQ(coll::settings.atoa_switch_point, 32768);
  EXPECT_EQ(_mpi_s_bcast_alpha, 7);
  unsetenv("MP_S_BCAST_ALPHA");
}

}  // namespace
}  // namespace mpi

namespace mpi {
namespace {

TEST(Responders, DealtRoundRobinAcrossNodesOrInTaskOrderWithoutALayout) {
  EXPECT_EQ(round_robin_over_nodes(4, {0, 1, 0, 1}), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(round_robin_over_nodes(5, {0, 0, 0, 1, 1}), (std::vector<int>{0, 3, 1, 4, 2}));
  EXPECT_EQ(round_robin_over_nodes(3, {}), (std::vector<int>{0, 1, 2}));
}

TEST(Responders, TaskListsAreCheckedBeforeUse) {
  std::vector<int> ids;
  EXPECT_TRUE(parse_task_list("2:3:1", 4, ids));
  EXPECT_EQ(ids, (std::vector<int>{3, 1}));
  for (const char* bad : {"", "0", "5:0:1:2:3:0", "2:1", "2:1:4", "2:1:x", "2:1:2:", "x"})
    EXPECT_FALSE(parse_task_list(bad, 4, ids)) << bad;
  EXPECT_FALSE(parse_task_list(nullptr, 4, ids));
}

}  // namespace
}  // namespace mpi
