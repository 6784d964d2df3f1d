/*
 * Checks that the job's record, exit value and messages can be used before main. An object at
 * namespace scope takes its readings while static constructors run, and the test compares them
 * later, once the framework is running.
 */
#include "platform/roq/job_record.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>

#include "platform/roq/exit_value.h"
#include "platform/roq/messages.h"

namespace roq {
namespace {

// What a static constructor sees. This file's constructors run before those of the runtime,
// which is linked after it.
struct AtLoad {
  int tasks = mp_env().tasks;
  int develop_level = mp_env().develop_level;
  // A plain copy of the value at load time; the live one is atomic and may have changed by the
  // time the test runs.
  int exit_value = pm_exit_value();
  std::string device = mp_zamdevice();
  std::string message;

  AtLoad() {
    char text[128] = {};
    const Destination before =
        setMessageDestination_noX(Destination::buffer, DestinationScope::thread);
    setMessageBuffer(text, sizeof text);
    _sayMessage_noX(Severity::error, roq_cat, LauncherMessage::start_failed, -2);
    // The old destination must be back before the constructor returns, because text is a local
    // array and later messages of this thread would otherwise be written into it.
    setMessageDestination_noX(before, DestinationScope::thread);
    message = text;
  }
};
const AtLoad at_load;

TEST(JobRecord, IsReadyForStaticConstructors) {
  EXPECT_EQ(at_load.tasks, 1);
  EXPECT_EQ(at_load.develop_level, static_cast<int>(DevelopLevel::normal));
  EXPECT_EQ(at_load.exit_value, exit_value_unset);
  EXPECT_FALSE(at_load.device.empty());
  EXPECT_THAT(at_load.message, testing::StartsWith("Message passing could not start  "));
  EXPECT_THAT(at_load.message, testing::HasSubstr("code -2"));
  EXPECT_EQ(mp_procs(), 1);
  EXPECT_EQ(mp_env().task, 0);
  EXPECT_STREQ(mp_zamlib(), "ip");
  EXPECT_EQ(mp_stdoutmode(), static_cast<int>(StreamMode::unordered));
}

}  // namespace
}  // namespace roq
