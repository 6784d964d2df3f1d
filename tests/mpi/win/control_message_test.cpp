// Control messages built from a task pair alone: which field carries the sender.
#include <gtest/gtest.h>

#include "mpi/win/window_state.h"

namespace mpi::win {
namespace {

// The arguments own and peer stay the same in each row, so only kind and command decide the
// fields: own goes into task_a except in the two lock replies, grant and unlock_ack, where peer
// does. A grant built with own 7 and peer 3 must therefore give task_a 3 and task_b 7.
TEST(SyncTag, TheOwnTaskStandsForTheOriginOnlyInLockReplies) {
  // Three different values, so that a swapped pair cannot compare equal.
  constexpr int own = 7, peer = 3, context = 41;
  struct Case {
    TagKind kind;
    Command command;
    int origin_field, receiver_field;
  } cases[] = {
      {TagKind::notice, Command::post, own, peer},
      {TagKind::notice, Command::complete, own, peer},
      {TagKind::notice, Command::grant, peer, own},
      {TagKind::notice, Command::unlock_ack, peer, own},
      {TagKind::request, Command::lock_exclusive, own, peer},
      {TagKind::request, Command::lock_shared, own, peer},
      {TagKind::request, Command::unlock, own, peer},
  };
  for (const Case& c : cases) {
    const RMA_tag_t t = sync_tag(c.kind, c.command, own, peer, context, 12);
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " command " << int(c.command));
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.command, c.command);
    EXPECT_EQ(t.task_a, c.origin_field);
    EXPECT_EQ(t.task_b, c.receiver_field);
    EXPECT_EQ(t.rank_a, 0);
    EXPECT_EQ(t.rank_b, 0);
    EXPECT_EQ(t.context, context);
    EXPECT_EQ(t.value, 12);
  }
}

}  // namespace
}  // namespace mpi::win
