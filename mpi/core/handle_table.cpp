/*
 * Hands out and takes back rows, growing a table only when its free list is empty and its whole
 * capacity is used. Dropping a last reference leads to _try_to_free, which runs the kind's
 * destructor and then returns the row to the free list. Start-up empties the tables first, makes
 * its own rows, then marks them predefined.
 */
#include "mpi/core/handle_table.h"

#include <algorithm>
#include <cstdlib>

#include "mpi/core/memory.h"

namespace mpi {

namespace {
// What every table starts as: empty, with no free row.
constexpr handle_table_t _db_init = {
    .used = 0, .capacity = 0, .predef = 0, .free_head = -1, .live = 0};
}  // namespace

handle_table_t db[handle_kinds] = {_db_init, _db_init, _db_init, _db_init, _db_init, _db_init,
                                   _db_init, _db_init, _db_init, _db_init, _db_init, _db_init};
std::atomic<std::byte*> row_chunks[handle_kinds][max_chunks] = {};
release_contents_fn release_contents[handle_kinds] = {};

namespace {

// Capacity goes 32, 64, ..., 1024, 2048, 3072, then on by 1024 rows at a time. A chunk is
// allocated whole, zeroed, when the table first reaches it.
void grow(handle_kind_t kind, handle_table_t& t) {
  const std::uint32_t capacity = std::min(std::max(2 * t.used, 32u), t.used + 1024u);
  if (capacity > max_rows) out_of_memory();
  std::atomic<std::byte*>* chunks = row_chunks[static_cast<int>(kind)];
  // Growing from 32 to 64 rows finds chunk 0 already there; at 1024 used rows the loop allocates
  // chunk 1. After a reset the kept chunks are found again and are not zeroed a second time.
  for (std::uint32_t c = t.used >> chunk_shift; c <= (capacity - 1) >> chunk_shift; ++c) {
    if (chunks[c].load(std::memory_order_relaxed) != nullptr) continue;
    void* chunk = std::calloc(chunk_rows, row_bytes);
    if (chunk == nullptr) out_of_memory();
    chunks[c].store(static_cast<std::byte*>(chunk), std::memory_order_release);
  }
  t.capacity = capacity;
}

}  // namespace

int alloc_record(handle_kind_t kind, int user) {
  handle_table_t& t = table(kind);
  int index;
  if (t.free_head != -1) {
    index = t.free_head;
    t.free_head = header(kind, index).internal;
  } else {
    if (t.used == t.capacity) grow(kind, t);
    index = int(t.used++);
  }
  header(kind, index) = {.internal = user == 0 ? 1 : 0, .user = user};
  ++t.live;
  return index;
}

void _dealloc_record(handle_kind_t kind, int index) {
  handle_table_t& t = table(kind);
  // The negative user count makes valid_handle refuse a stale handle until the row is handed out
  // again.
  header(kind, index) = {.internal = t.free_head, .user = freed_mark};
  --t.live;
  t.free_head = index;
}

void _release(handle_kind_t kind, int* handle) {
  const int h = *handle;
  *handle = -1;
  if (h < 0 || predefined(kind, h)) return;
  if (--header(kind, h).user == 0) _try_to_free(kind, h);
}

void _try_to_free(handle_kind_t kind, int index) {
  const rec_header_t& h = header(kind, index);
  if (h.user > 0 || h.internal > 0) return;
  // The destructor must run before the row is freed, since freeing overwrites the header and lets
  // the next alloc_record take the row.
  if (release_contents_fn release = release_contents[static_cast<int>(kind)]) release(index);
  _dealloc_record(kind, index);
}

void reset_handle_tables() {
  // The chunks stay: nothing may hold a row across this.
  for (handle_table_t& t : db) t = _db_init;
}

void mark_predefined() {
  for (handle_table_t& t : db) t.predef = t.used;
}

}  // namespace mpi
