/*
 * Keeps a few freed buffers for reuse, so that a borrow can often skip allocation. A lent buffer
 * leaves the free list altogether and belongs to the borrower's slot until it is returned. User
 * counts and return times are held per size row, so sizes sharing a row are kept, retired and
 * freed together.
 */
#include "mpi/io/agent/buffer_pool.h"

#include <algorithm>
#include <cstdlib>

#include "mpi/core/memory.h"

namespace mpi {

namespace {

constexpr std::int64_t row_bytes = 1048576;

struct Row {
  std::int32_t users = 0;
  std::int32_t returned = 0;  // the pool's clock at the last return of this size
};

buffer_slot _mpi_free_buffer_list[buffer_pool_size];
Row _mpi_buffer_pool_table[buffer_pool_rows];
std::int32_t _mpi_buf_returns_cnt = 0;

Row& row_of(std::int32_t size) {
  // Exactly 1048576 bytes falls in row 0 and 1048577 in row 1; sizes beyond the table share the
  // last row.
  const std::int64_t r = size <= 0 ? 0 : (std::int64_t(size) - 1) / row_bytes;
  return _mpi_buffer_pool_table[std::min<std::int64_t>(r, buffer_pool_rows - 1)];
}

void free_slot(buffer_slot& s) {
  std::free(s.data);
  s = {};
}

}  // namespace

void _assign_buffer(std::int32_t size, buffer_slot* slot) {
  buffer_slot* best = nullptr;
  for (buffer_slot& s : _mpi_free_buffer_list)
    if (s.size != 0 && s.size >= size && (best == nullptr || s.size < best->size)) best = &s;
  if (best != nullptr) {
    *slot = *best;
    *best = {};
    return;
  }
  *slot = {static_cast<std::byte*>(_mem_alloc(std::size_t(std::max(size, 1)))), size};
}

void _return_buffer(std::int32_t size, buffer_slot* slot) {
  const std::int32_t now = ++_mpi_buf_returns_cnt;
  buffer_slot* empty = nullptr;
  buffer_slot* oldest = nullptr;
  for (buffer_slot& s : _mpi_free_buffer_list) {
    // A slot retired here already counts as empty for the test below.
    if (s.size != 0 && now - row_of(s.size).returned >= buffer_retire_age) free_slot(s);
    if (s.size == 0) {
      if (empty == nullptr) empty = &s;
    } else if (oldest == nullptr || row_of(s.size).returned < row_of(oldest->size).returned) {
      oldest = &s;
    }
  }
  // The buffer's own size decides, not the file's: a 3 MiB buffer lent to a 1 MiB file needs users
  // in row 2, while row 0 gets the new return time.
  if (row_of(slot->size).users > 0) {
    buffer_slot* keep = empty != nullptr ? empty : oldest;
    if (keep == oldest && keep != nullptr) free_slot(*keep);
    *keep = *slot;
  } else {
    std::free(slot->data);
  }
  *slot = {};
  row_of(size).returned = now;
}

void count_buffer_user(std::int32_t size, int delta) {
  Row& r = row_of(size);
  r.users += delta;
  if (r.users > 0) return;
  // Clamped, so a surplus decrement cannot cancel a later open.
  r.users = 0;
  for (buffer_slot& s : _mpi_free_buffer_list)
    if (s.size != 0 && &row_of(s.size) == &r) free_slot(s);
}

void empty_buffer_pool() {
  for (buffer_slot& s : _mpi_free_buffer_list) free_slot(s);
  for (Row& r : _mpi_buffer_pool_table) r = {};
  _mpi_buf_returns_cnt = 0;
}

void pooled_sizes(std::int32_t out[buffer_pool_size]) {
  for (int i = 0; i < buffer_pool_size; ++i) out[i] = _mpi_free_buffer_list[i].size;
}

}  // namespace mpi
