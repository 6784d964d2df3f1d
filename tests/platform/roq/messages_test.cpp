/*
 * Checks the path of a message: a catalog is opened to give a handle, a number is looked up and
 * its text filled in, and the line goes to standard error or to a buffer. The fixture opens a
 * small catalog, takes the message lock and sends this thread's messages to its own buffer.
 * Destination and buffer belong to one thread while the lock is common to them, so a test that
 * prints from a second thread has to release the lock meanwhile.
 */
#include "platform/roq/messages.h"

#include <gmock/gmock.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/roq/catalog.h"

namespace roq {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr std::string_view test_catalog = "test.cat";
constexpr std::array<CatalogText, 3> test_texts{{
    {1, "Truncated message  %1$lld bytes arrived in %2$s"},
    {2, "Plain reason  nothing to fill in"},
    {3, "Ends in newlines  the newline is added once\n\n"},
}};
// Labels go by position, starting from message 1: message 2 is printed as T-002.
constexpr std::array<const char*, 3> test_ids{"T-001", "T-002", "T-003"};

// One open catalog whose messages go to this thread's buffer; restored afterwards.
struct Messages : testing::Test {
  void SetUp() override {
    // Runs again for each test, which does no harm because a number keeps its first text.
    add_texts(test_catalog, test_texts);
    LockMsg();
    handle = initMessage_noX(test_catalog, catalog_set, test_ids);
    ASSERT_NE(handle, catalog_closed);
    before = setMessageDestination_noX(Destination::buffer, DestinationScope::thread);
    setMessageBuffer(buffer, sizeof buffer);
  }
  void TearDown() override {
    // Must happen before the fixture is destroyed, as buffer is a member of it and later messages
    // of this thread would still be written there.
    setMessageDestination_noX(before, DestinationScope::thread);
    closeMessage_noX(handle);
    UnlockMsg();
  }

  CatalogHandle handle = catalog_closed;
  Destination before = Destination::standard_error;
  char buffer[128] = {};
};

TEST_F(Messages, BufferGetsTheTextAndTheCountIsItsLengthPlusTheNewline) {
  // A thread writes to standard error until told otherwise; after the first test this also shows
  // that TearDown put the destination back.
  EXPECT_EQ(before, Destination::standard_error);
  const int n = _sayMessage_noX(Severity::error, handle, 1, 512LL, "MPI_Recv");
  EXPECT_STREQ(buffer, "Truncated message  512 bytes arrived in MPI_Recv\n");
  EXPECT_EQ(n, static_cast<int>(std::strlen(buffer)));

  // as MPI_Error_string asks for a text: three zeros in place of value, routine and task
  _sayMessage_noX(Severity::error, handle, 1, 0, 0, 0);
  EXPECT_STREQ(buffer,
               "Truncated message  0 bytes arrived in <argument 2 is an integer, not %s>\n");

  // The two newlines that end the text give way to the single one added: 43 characters and a
  // newline make 44.
  EXPECT_EQ(_sayMessage_noX(Severity::error, handle, 3), 44);
  EXPECT_STREQ(buffer, "Ends in newlines  the newline is added once\n");

  // A number without a text still produces a line, which names the number and the catalog, so the
  // message is not lost silently.
  _sayMessage_noX(Severity::error, handle, 99);
  EXPECT_STREQ(buffer, "Message 99 has no text  message 99 of test.cat has no text\n");
}

TEST_F(Messages, BufferCutsTheTextAndKeepsTheNewline) {
  setMessageBuffer(buffer, 8);
  EXPECT_EQ(_sayMessage_noX(Severity::error, handle, 2), 7);
  EXPECT_STREQ(buffer, "Plain \n");  // six characters, the newline and the NUL
  setMessageBuffer(buffer, 1);
  // A single byte has room for the NUL alone, so even the newline is dropped and the count is 0.
  EXPECT_EQ(_sayMessage_noX(Severity::error, handle, 2), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(Messages, DestinationAndBufferBelongToTheThread) {
  char theirs[64] = {};
  std::thread other([&] {
    // SetUp redirected its own thread only, so the new thread still reports the default.
    EXPECT_EQ(setMessageDestination_noX(Destination::buffer, DestinationScope::thread),
              Destination::standard_error);
    setMessageBuffer(theirs, sizeof theirs);
    _sayMessage_noX(Severity::error, handle, 2);  // waits for the message lock we hold
  });
  UnlockMsg();  // let the other thread print
  other.join();
  // Taken back for the message below and for TearDown, which unlocks once more.
  LockMsg();
  _sayMessage_noX(Severity::error, handle, 1, 1, "MPI_Send");
  EXPECT_STREQ(theirs, "Plain reason  nothing to fill in\n");
  EXPECT_STREQ(buffer, "Truncated message  1 bytes arrived in MPI_Send\n");
}

TEST_F(Messages, StandardErrorGetsOneLabelledLine) {
  setMessageDestination_noX(Destination::standard_error, DestinationScope::thread);
  CaptureStderr();
  const int error = _sayMessage_noX(Severity::error, handle, 2);
  // The launcher's catalog needs no opening by the caller: its handle is ready for use.
  const int launcher = _sayMessage_noX(Severity::error, roq_cat, LauncherMessage::bad_setting,
                                       "MP_EAGER_LIMIT", "12x");
  // This severity prints the bare text, with neither the severity word nor the label in front.
  const int text = _sayMessage_noX(Severity::text, handle, 2);
  const std::string first = "ERROR: T-002 Plain reason  nothing to fill in\n";
  const std::string second =
      "ERROR: ROQ-309 Invalid setting  MP_EAGER_LIMIT does not accept the value \"12x\"\n";
  const std::string third = "Plain reason  nothing to fill in\n";
  EXPECT_EQ(GetCapturedStderr(), first + second + third);
  EXPECT_EQ(error, static_cast<int>(first.size()));
  EXPECT_EQ(launcher, static_cast<int>(second.size()));
  EXPECT_EQ(text, static_cast<int>(third.size()));
}

TEST_F(Messages, OpensOnlyKnownCatalogsAndClosesOnce) {
  EXPECT_EQ(initMessage_noX("nowhere.cat", catalog_set, test_ids), catalog_closed);
  // The name is known but the set is not, and that is enough to refuse.
  EXPECT_EQ(initMessage_noX(test_catalog, catalog_set + 1, test_ids), catalog_closed);
  // The same catalog may be open twice, each time under a handle of its own, and the list of
  // labels may be empty.
  const CatalogHandle second = initMessage_noX(test_catalog, catalog_set, {});
  ASSERT_NE(second, catalog_closed);
  EXPECT_NE(second, handle);
  EXPECT_EQ(closeMessage_noX(second), 0);
  EXPECT_EQ(closeMessage_noX(second), -1);
  EXPECT_EQ(closeMessage_noX(roq_cat), -1);
  // A closed handle is still accepted for printing, but the line can no longer name the catalog.
  _sayMessage_noX(Severity::error, second, 2);
  EXPECT_STREQ(buffer,
               "Message 2 has no text  message 2 of a catalog that is not open has no text\n");
}

// Severity 0 and trace lines speak only when MP_INFOLEVEL asks; this runs with and without it.
TEST_F(Messages, QuietUnlessTheInfoLevelAsks) {
  const char* level = std::getenv("MP_INFOLEVEL");
  // Level 2 lets quiet notices through and level 4 trace lines as well, so at level 3 the first
  // flag is true and the second false. atoi gives 0 for a text that is no number, which counts as
  // quiet.
  const bool informative = level != nullptr && std::atoi(level) >= 2;
  const bool tracing = level != nullptr && std::atoi(level) >= 4;
  // Cleared first, so that a message held back leaves an empty buffer.
  buffer[0] = '\0';
  EXPECT_EQ(_sayMessage_noX(Severity::quiet_notice, handle, 2) > 0, informative);
  EXPECT_EQ(buffer[0] != '\0', informative);
  EXPECT_GT(_sayMessage_noX(Severity::notice, handle, 2), 0);

  CaptureStderr();
  // A trace line goes to standard error even though this thread's messages go to the buffer.
  _sayDebug_noX(2, "tavo_connect return code = %d, task %d\n", 911, 0);
  EXPECT_EQ(GetCapturedStderr(), tracing ? "DEBUG: tavo_connect return code = 911, task 0\n" : "");
}

}  // namespace
}  // namespace roq
