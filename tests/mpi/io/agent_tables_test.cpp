/*
 * Checks the agents' bookkeeping on its own, in a single process and with no transport. Tables and
 * pools grow by a fixed chunk when they run out and shrink back to their first size once enough is
 * returned, while an item that has been closed stays alive until its last holder releases it.
 * Ordered pending entries, a first-in first-out queue of waiting requests, the tag counter shared
 * by threads and the lookup of file system names are driven directly through their functions.
 */
#include <gmock/gmock.h>

#include <set>
#include <thread>
#include <vector>

#include "mpi/io/agent/file_table.h"
#include "mpi/io/protocol.h"

namespace mpi {
namespace {

TEST(AgentTables, FileTableGrowsByChunksAndGivesItemsBack) {
  pool_header table;
  _init_file_table(&table, 32, 64, 32, 4);
  std::vector<file_item_t*> items;
  // The first chunk holds 32 items, so the 33rd request adds a second chunk and the total becomes
  // 64.
  for (int i = 0; i < 33; ++i) {
    items.push_back(_get_file_item(&table));
    items.back()->fd = 100 + i;
  }
  EXPECT_EQ(table.total, 64u);
  for (int i = 0; i < 33; ++i) {
    // An item becomes free only when it is both retired and released, so the test does both.
    retire_file_item(items[std::size_t(i)]);
    ASSERT_EQ(_release_file_item(&table, items[std::size_t(i)]), 0);
  }
  EXPECT_EQ(table.total, 32u);  // 64 free: given back down to the first chunk
  EXPECT_EQ(table.free, 32u);
  file_item_t stranger{};
  EXPECT_EQ(_release_file_item(&table, &stranger), -1);
  _empty_file_table(&table);
}

TEST(AgentTables, AClosedItemIsUnfindableButLivesUntilItsLastUser) {
  pool_header table;
  _init_file_table(&table, 32, 64, 32, 4);
  file_item_t* item = _get_file_item(&table);
  item->fd = 7;
  _release_file_item(&table, item);  // the open is done with it
  file_item_t* running = _find_file_item(&table, 7);
  ASSERT_EQ(running, item);
  retire_file_item(item);  // the close
  EXPECT_EQ(_find_file_item(&table, 7), nullptr);
  // A new open gets the same descriptor number: it finds its own item, not the old one.
  file_item_t* reopened = _get_file_item(&table);
  reopened->fd = 7;
  EXPECT_NE(reopened, item);
  EXPECT_EQ(running->fd, 7);  // untouched while the command runs
  _release_file_item(&table, running);
  EXPECT_TRUE(item->free);
  EXPECT_EQ(item->fd, -1);
  _empty_file_table(&table);
}

TEST(AgentTables, ListPoolsLendSetsOfListsPerResponder) {
  pool_header pool;
  _init_list_pool(&pool, 2, 8, 2, 3, 16);
  std::vector<list_set*> sets;
  // Growth goes 2, 4, 6, 8, 10: the ninth set needs the fifth chunk of two.
  for (int i = 0; i < 9; ++i) sets.push_back(_get_lists(&pool));
  EXPECT_EQ(pool.total, 10u);
  EXPECT_EQ(sets[0]->disk[2]->max_cnt, 16);
  for (list_set* s : sets) _release_lists(&pool, s);
  EXPECT_EQ(pool.total, 2u);
  _empty_list_pool(&pool);
}

TEST(AgentTables, PendingEntriesStayOrderedAndGoOnceAcknowledged) {
  pending_entry* head = nullptr;
  insert_pending(&head, 5, 1, 10, nullptr, nullptr);
  insert_pending(&head, 2, 1, 11, nullptr, nullptr);
  // Tag -1 has no acknowledgement to wait for: entry 9 goes once it is done, although the
  // predicate below accepts only 11. Entry 5 stays because it was never marked done.
  insert_pending(&head, 9, 1, -1, nullptr, nullptr);
  EXPECT_EQ(head->sequence, 2);
  EXPECT_EQ(head->next->sequence, 5);
  EXPECT_EQ(get_pending(head, 3), nullptr);
  mark_done_pending(head, 2);
  mark_done_pending(head, 9);
  std::set<int> acknowledged{11};
  pending_garbage_collection(&head, [&](int tag) { return acknowledged.count(tag) != 0; });
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->sequence, 5);
  EXPECT_EQ(head->next, nullptr);
  file_item_t item{};
  item.pending = head;
  empty_pending_table(item);

  waiting_request* fifo = nullptr;
  _append_waiting_task(&fifo, 1, 0, 3);
  _append_waiting_task(&fifo, 2, 1, 6);
  waiting_request* first = _remove_1st_waiting_task(&fifo);
  EXPECT_EQ(first->client, 1);
  delete first;
  delete _remove_1st_waiting_task(&fifo);
  EXPECT_EQ(fifo, nullptr);
}

TEST(IoTags, StepByThreeWrapAndNeverRepeatAcrossThreads) {
  reset_io_tags();
  EXPECT_EQ(next_io_tag(), 3);
  EXPECT_EQ(next_io_tag(), 6);
  std::vector<std::vector<int>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& d : drawn)
    threads.emplace_back([&d] {
      for (int i = 0; i < 10000; ++i) d.push_back(next_io_tag());
    });
  for (auto& t : threads) t.join();
  std::set<int> all;
  for (auto& d : drawn) all.insert(d.begin(), d.end());
  EXPECT_EQ(all.size(), 40000u);
  reset_io_tags(2147483640);
  EXPECT_EQ(next_io_tag(), 2147483640);
  // One more step, 2147483646, would still fit an int, yet the counter already restarts, and at 3
  // rather than 0.
  EXPECT_EQ(next_io_tag(), 2147483643);
  EXPECT_EQ(next_io_tag(), 3);
}

TEST(FileSystems, NamesMapToTheirTypeCodes) {
  struct Case {
    const char* name;
    FsType type;
  };
  // Names match whole: nfs3 is known, but nfs4 fails although it begins with nfs.
  for (const Case c :
       {Case{"tobz", FsType::parallel}, Case{"kix", FsType::journaled},
        Case{"kix2", FsType::journaled}, Case{"nfs", FsType::nfs}, Case{"nfs3", FsType::nfs},
        Case{"afs", FsType::afs}, Case{"dfs", FsType::dfs}, Case{"ext4", FsType::failed},
        Case{"", FsType::failed}, Case{"nfs4", FsType::failed}})
    EXPECT_EQ(_convert_fstype(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace mpi
