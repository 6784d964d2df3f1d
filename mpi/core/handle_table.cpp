#include "mpi/core/handle_table.h"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>

#include "mpi/core/memory.h"

namespace mpi {

namespace {
// What every table starts as: empty, with no free row.
constexpr handle_table_t _db_init = {
    .used = 0, .capacity = 0, .rows = nullptr, .predef = 0, .free_head = -1, .live = 0};
}  // namespace

handle_table_t db[handle_kinds] = {_db_init, _db_init, _db_init, _db_init, _db_init, _db_init,
                                   _db_init, _db_init, _db_init, _db_init, _db_init, _db_init};
release_contents_fn release_contents[handle_kinds] = {};

namespace {

constexpr std::size_t reserved_bytes = std::size_t(max_rows) * row_bytes;

// Reserves the table's whole range without backing it; rows become usable as they are committed.
void reserve(handle_table_t& t) {
  void* range =
      mmap(nullptr, reserved_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (range == MAP_FAILED) out_of_memory();
  t.rows = static_cast<std::byte*>(range);
#if defined(__SANITIZE_ADDRESS__)
  // What rows point to is alive: the leak checker looks through the committed part of the range.
  __lsan_register_root_region(range, reserved_bytes);
#endif
}

// Capacity goes 32, 64, ..., 1024, 2048, 3072, then on by 1024 rows at a time.
void grow(handle_table_t& t) {
  if (t.rows == nullptr) reserve(t);
  const std::uint32_t capacity = std::min(std::max(2 * t.used, 32u), t.used + 1024u);
  if (capacity > max_rows) out_of_memory();
  if (mprotect(t.rows, std::size_t(capacity) * row_bytes, PROT_READ | PROT_WRITE) != 0)
    out_of_memory();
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
    if (t.used == t.capacity) grow(t);
    index = int(t.used++);
  }
  header(kind, index) = {.internal = user == 0 ? 1 : 0, .user = user};
  ++t.live;
  return index;
}

void _dealloc_record(handle_kind_t kind, int index) {
  handle_table_t& t = table(kind);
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
  if (release_contents_fn release = release_contents[static_cast<int>(kind)]) release(index);
  _dealloc_record(kind, index);
}

void reset_handle_tables() {
  for (handle_table_t& t : db) {
    // The reserved range and the rows committed in it stay: nothing may hold a row across this.
    std::byte* rows = t.rows;
    const std::uint32_t capacity = t.capacity;
    t = _db_init;
    t.rows = rows;
    t.capacity = capacity;
  }
}

void mark_predefined() {
  for (handle_table_t& t : db) t.predef = t.used;
}

}  // namespace mpi
