// The message-handle pools and the lock queue in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "mpi/win/get_replies.h"
#include "mpi/win/lock_queue.h"
#include "mpi/win/message_queue.h"
#include "mpi/win/wire.h"

namespace mpi::win {
namespace {

// A pool grows by whole blocks and never moves a handle: a header handed to the transport stays
// where it is while another operation grows the pool.
TEST(MessageQueue, GrowsWithoutMovingHandles) {
  msg_queue_t q;
  std::vector<rma_msg_handle_t*> taken;
  for (int k = 0; k < 3 * handle_block + 5; ++k) taken.push_back(&q.get());
  EXPECT_EQ(q.capacity(), 4 * handle_block);
  EXPECT_EQ(q.free_count(), handle_block - 5);
  for (std::size_t k = 0; k < taken.size(); ++k) EXPECT_EQ(&q.at(taken[k]->index), taken[k]);
  std::set<int> indices;
  for (auto* h : taken) indices.insert(h->index);
  EXPECT_EQ(indices.size(), taken.size());

  std::mt19937 rng(7);
  std::shuffle(taken.begin(), taken.end(), rng);
  for (std::size_t k = 0; k < taken.size() / 2; ++k) q.free(*taken[k]);
  EXPECT_EQ(q.free_count(), handle_block - 5 + int(taken.size() / 2));
  // The handle freed last is handed out first.
  rma_msg_handle_t* again = &q.get();
  EXPECT_EQ(again, taken[taken.size() / 2 - 1]);
  q.reset();
  EXPECT_EQ(q.free_count(), q.capacity());
}

// Reuse starts from a clean header: no flag of the last operation survives.
TEST(MessageQueue, ReuseClearsTheHeader) {
  msg_queue_t q;
  rma_msg_handle_t& h = q.get();
  h.hdr.flags = data_flag::contiguous;
  h.hdr.length = plain_header_bytes;
  q.free(h);
  EXPECT_EQ(q.get().hdr.flags, 0);
}

TEST(LockQueue, UnlocksGoToTheHead) {
  rma_lock_queue_t q(3);
  const rma_lock_req_t a{.command = 3, .origin_rank = 0}, b{.command = 4, .origin_rank = 1},
      c{.command = 5, .origin_rank = 2};
  const int ia = q.insert(a, true), ib = q.insert(b, true), ic = q.insert(c, false);
  EXPECT_EQ(q.insert(a, true), -1);
  EXPECT_EQ(q.head(), ic);
  EXPECT_EQ(q.at(ic).link, ia);
  EXPECT_EQ(q.at(ia).link, ib);
  q.remove(ia, ic);
  EXPECT_EQ(q.at(ic).link, ib);
  q.remove(ib, ic);
  EXPECT_EQ(q.insert(b, true), ib);  // the tail moved back to the head's entry
  EXPECT_EQ(q.at(ic).link, ib);
}

TEST(LockQueue, Grantable) {
  struct Case {
    Command command;
    std::int32_t count, done, expected;
    bool granted;
    std::int32_t after;
  } cases[] = {
      {Command::lock_shared, 0, 0, 0, true, 1},
      {Command::lock_shared, 2, 0, 0, true, 3},
      {Command::lock_shared, exclusive_held, 0, 0, false, exclusive_held},
      {Command::lock_exclusive, 0, 0, 0, true, exclusive_held},
      {Command::lock_exclusive, 1, 0, 0, false, 1},
      {Command::unlock, exclusive_held, 3, 3, true, 0},
      {Command::unlock, 2, 3, 3, true, 1},
      {Command::unlock, 1, 2, 3, false, 1},  // an operation of the epoch is not done yet
  };
  for (const Case& c : cases) {
    std::int32_t count = c.count;
    EXPECT_EQ(lock_grantable(std::int32_t(c.command), count, c.done, c.expected), c.granted);
    EXPECT_EQ(count, c.after);
  }
}

// A target answering more gets than its pool holds gives the replies past it headers of their own:
// replies never run out, and every header given back, from the pool or not, serves again.
TEST(GetReplies, PastThePoolRepliesTakeHeadersOfTheirOwn) {
  get_replies_open();
  std::vector<ReplyBuffer> taken;
  for (int k = 0; k < reply_pool_entries + 3; ++k) taken.push_back(take_reply());
  std::set<rma_reply_hdr_t*> headers;
  for (const ReplyBuffer& r : taken) headers.insert(r.header);
  EXPECT_EQ(headers.size(), taken.size());
  EXPECT_TRUE(std::none_of(taken.begin(), taken.begin() + reply_pool_entries,
                           [](const ReplyBuffer& r) { return r.heap; }));
  EXPECT_TRUE(std::all_of(taken.begin() + reply_pool_entries, taken.end(),
                          [](const ReplyBuffer& r) { return r.heap; }));
  for (const ReplyBuffer& r : taken) give_back_reply(r.token, r.heap);

  taken.clear();
  for (int k = 0; k < reply_pool_entries; ++k) taken.push_back(take_reply());
  EXPECT_TRUE(std::none_of(taken.begin(), taken.end(), [](const ReplyBuffer& r) { return r.heap; }))
      << "the pool's headers all came back";
  for (const ReplyBuffer& r : taken) give_back_reply(r.token, r.heap);
  get_replies_close();
}

}  // namespace
}  // namespace mpi::win
