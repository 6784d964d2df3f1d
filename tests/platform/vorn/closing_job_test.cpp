// A task that closes the transport right after its first message to a peer on another node: the
// message travels on a stream that is still in its handshake, and must arrive all the same, with
// the sender's bye after it, so that the peer neither waits for ever nor takes the sender for lost.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/roq/job.h"
#include "platform/vorn/vorn.h"
#include "tests/platform/vorn/fixtures/stamped_messages.h"

namespace vorn_test {
namespace {

using namespace vorn;

constexpr int last_word_handler = 3;
constexpr std::uint64_t last_word = 0x4c415354;

std::atomic<int> heard{0};
void* on_last_word(int*, void* header, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*,
                   void**) {
  std::uint64_t word;
  std::memcpy(&word, header, sizeof word);
  if (word == last_word) ++heard;
  return nullptr;
}

TEST(VornClosing, AMessageOnAStreamInItsHandshakeArrivesThoughItsSenderClosesAtOnce) {
  const roq::Place& place = roq::place();
  ASSERT_EQ(place.tasks, 2);
  ASSERT_EQ(place.nodes, 2) << "the two tasks must meet over TCP";
  const int handle = open_transport();
  ASSERT_EQ(VORN_Addr_set(handle, on_last_word, last_word_handler), 0);
  if (place.task == 0) {
    ASSERT_EQ(send_word(handle, 1, last_word_handler, last_word), 0);
  } else {
    poll_until(handle, [] { return heard.load() == 1; });
    EXPECT_EQ(lost_task.load(), -1) << "the sender was taken for lost";
  }
  EXPECT_EQ(VORN_Term(handle), 0);
}

}  // namespace
}  // namespace vorn_test
