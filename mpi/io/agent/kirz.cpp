/*
 * Binds two library functions at run time and drives disk transfers with block-range hints.
 * windowed_disk_loop walks the list while a ring holds the ranges announced but not yet released;
 * when the walk reaches a boundary, one call of _kirz_release_prefetch gives back the oldest
 * ranges and announces further ones. The two share the list index, offset and done flag by
 * pointer, so announcing runs ahead of the transfers. A failed hint call counts as nothing
 * announced, and the transfers go on.
 */
#include "mpi/io/agent/kirz.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "mpi/io/io_config.h"

namespace mpi {

kirz_functions _mpi_kirz_fn = {};
int _mpi_kirz_fn_loaded = 0;

namespace {

constexpr const char* kirz_library = "/usr/vrq/tobz/lib/libkirz.so";
// Ring positions wrap by masking, which needs a power of two: with 8 slots, position 6 plus 3 is
// 9, and 9 & 7 is slot 1.
constexpr int ring_mask = kirz_max_ranges - 1;
static_assert((kirz_max_ranges & ring_mask) == 0);

}  // namespace

int _mpi_kirz_fn_load(kirz_functions* fn) {
  void* handle = ::dlopen(kirz_library, RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) return -1;
  fn->fcntl = reinterpret_cast<int (*)(int, void*)>(::dlsym(handle, "kirz_fcntl"));
  fn->prealloc =
      reinterpret_cast<int (*)(int, long long, long long)>(::dlsym(handle, "kirz_prealloc"));
  // Both functions or neither: the cleared table keeps no pointer into the closed library.
  if (fn->fcntl == nullptr || fn->prealloc == nullptr) {
    ::dlclose(handle);
    *fn = {};
    return -1;
  }
  fn->handle = handle;
  return 1;
}

int _mpi_kirz_fn_unload(kirz_functions* fn) {
  // Cleared before dlclose, so neither pointer outlives the library; the null handle makes a
  // repeated call return 0.
  fn->fcntl = nullptr;
  fn->prealloc = nullptr;
  if (fn->handle == nullptr) return 0;
  const int rc = ::dlclose(fn->handle);
  fn->handle = nullptr;
  return rc == 0 ? 0 : -1;
}

bool kirz_loaded() {
  // Agent threads ask at once: one loads, the others find the outcome and the functions it set.
  static std::mutex loading;
  std::lock_guard hold(loading);
  if (_mpi_kirz_fn_loaded == 0) _mpi_kirz_fn_loaded = _mpi_kirz_fn_load(&_mpi_kirz_fn);
  return _mpi_kirz_fn_loaded == 1;
}

int KIRZ_ds_useable = 1;

bool kirz_start_shipping(int fd, std::int32_t buffer_size) {
  // On the heap: agents run on the transport's small callback stacks.
  auto start = std::make_unique<std::byte[]>(kirz_shipping_block_bytes);
  std::memcpy(start.get() + kirz_shipping_size_at, &buffer_size, sizeof buffer_size);
  for (int k = 0; k < kirz_shipping_tries; ++k)
    if (_mpi_kirz_fn.fcntl(fd, start.get()) != -1) return true;
  return false;
}

void kirz_stop_shipping(int fd) {
  auto stop = std::make_unique<std::byte[]>(kirz_shipping_block_bytes);
  _mpi_kirz_fn.fcntl(fd, stop.get());
}

KIRZ_mar kirz_mar_template() {
  return {.total_length = int(sizeof(KIRZ_mar)),
          .version = 1,
          .error_offset = -1,
          .range_length = int(sizeof(KIRZ_mar) - 16),
          .structure_type = 1003};
}

// Equal lengths at a constant stride count as regular: 10-byte entries at 0, 100, 200 give false,
// at 0, 100, 250 true.
bool _kirz_use_mar(const iolist& l) {
  if (l.cnt < 2) return false;
  const iolist_entry* e = l.entries();
  const std::int64_t stride = e[1].offset - e[0].offset;
  for (std::int64_t i = 1; i < l.cnt; ++i)
    if (e[i].len != e[i - 1].len || e[i].offset - e[i - 1].offset != stride) return true;
  return false;
}

// Sends one block that both releases ring entries and announces new ranges. *range_count is the
// number wanted on entry and the number accepted on return; *iolist_index and *offset then mark
// where the next announcement resumes. With *done set on entry, those three stay untouched.
void _kirz_release_prefetch(kirz_ring& ring, int read_position, int release_count,
                            int write_position, int* range_count, std::int64_t block_size,
                            std::int64_t* iolist_index, std::int64_t* offset, const iolist& l,
                            KIRZ_mar* block, int write, int fd, int* done) {
  // Copied out first, because the ranges stored at the end may reuse these slots.
  for (int i = 0; i < release_count; ++i)
    block->release[i] = ring.entries[(read_position + i) & ring_mask];
  block->released = release_count;

  // Ranges per block of the pieces from (index, offset) on, each with the entry it begins in.
  int built = 0;
  std::int64_t begins[kirz_max_ranges] = {};
  std::int64_t entry = *iolist_index;
  std::int64_t from = *offset;
  bool open = false;
  kirz_range current{};
  auto close_range = [&] {
    if (!open) return;
    block->access[built++] = current;
    open = false;
  };
  const int wanted = std::min(*range_count, kirz_max_ranges);
  for (; entry < l.cnt && built < wanted; ++entry) {
    const iolist_entry& e = l.entries()[entry];
    // Entries ending at or before the resume point are skipped, so an index that lags behind the
    // offset does no harm.
    if (e.offset + e.len <= from) continue;
    std::int64_t o = std::max(from, e.offset);
    const std::int64_t end = e.offset + e.len;
    while (o < end && built < wanted) {
      const std::int64_t b = o / block_size;
      const std::int64_t piece_end = std::min(end, (b + 1) * block_size);
      if (open && current.block != b) close_range();
      if (built == wanted) break;
      if (!open) {
        current = {.block = b, .start = std::int32_t(o % block_size), .write = write};
        begins[built] = entry;
        open = true;
      }
      // Pieces in one block share a range, gaps included: with 100-byte blocks, 20 bytes at 10 and
      // 20 at 50 become start 10, length 60.
      current.length = std::int32_t(piece_end - b * block_size - current.start);
      if (piece_end == (b + 1) * block_size) close_range();
      o = piece_end;
    }
    from = o;
    if (o < end) break;  // ranges full inside this entry
  }
  close_range();
  const bool exhausted = entry >= l.cnt;

  block->requested = built;
  const int rc = _mpi_kirz_fn.fcntl != nullptr ? _mpi_kirz_fn.fcntl(fd, block) : -1;
  if (*done) return;
  // The call may lower `requested`; the clamp keeps the count within what was built.
  const int n = rc == -1 ? 0 : std::clamp(block->requested, 0, built);
  if (n == built) {
    if (exhausted) {
      *done = 1;
    } else {
      *iolist_index = entry;
    }
  } else {
    *iolist_index = begins[n];
  }
  *range_count = n;
  // A range takes in its block's remaining pieces, so announcing resumes at the next block: after
  // block 3 of 100 bytes, at 400. With none accepted the offset stays.
  if (n > 0) *offset = (block->access[n - 1].block + 1) * block_size;
  for (int i = 0; i < n; ++i) ring.entries[(write_position + i) & ring_mask] = block->access[i];
}

DiskOutcome windowed_disk_loop(int fd, const iolist& list, std::byte* buffer, Direction direction,
                               std::mutex& descriptor_mutex, std::int64_t block_size,
                               std::optional<std::int64_t> placed_base) {
  DiskOutcome total;
  if (list.cnt == 0) return total;
  const int mar = std::clamp(io_config().kirz_mar, 1, kirz_max_ranges);
  const int W = direction == Direction::write ? 1 : 0;
  kirz_ring ring;
  for (kirz_range& r : ring.entries) r = {.block = -1};
  KIRZ_mar hint = kirz_mar_template();
  int count = 0, rpos = 0, wpos = 0, done = 0;
  std::int64_t index = 0, offset = list.entries()[0].offset;
  int range_count = std::min(2 * mar, kirz_max_ranges);
  _kirz_release_prefetch(ring, 0, 0, 0, &range_count, block_size, &index, &offset, list, &hint, W,
                         fd, &done);
  count = range_count;

  bool stale = true, consumed_any = false;
  int counted = 0, release = 0;
  std::int64_t boundary = 0, position = 0;
  std::int64_t i = 0, o = list.entries()[0].offset, l = list.entries()[0].len;
  while (i < list.cnt) {
    if (stale) {
      if (range_count == 0) {
        // -1 switches counting off. Otherwise this counts entries finished since the last
        // announcement, by which `index` must catch up; it starts at 1 when the entry that crossed
        // the previous boundary has been moved.
        counted = count != 0 ? -1 : (consumed_any ? 1 : 0);
        release = count != 0 ? 1 : 0;
        boundary = (o / block_size + 1) * block_size;
        offset = boundary;
      } else {
        counted = -1;
        release = done ? count : std::min(range_count, mar);
        // The walk may run to the end of the last block due for release: if that range lies in
        // block 5 of 100 bytes, up to 600.
        boundary = (ring.entries[(rpos + release - 1) & ring_mask].block + 1) * block_size;
      }
      stale = false;
    }
    std::int64_t piece = l;
    bool consumed = true;
    if (o < boundary) {
      if (o + l > boundary) {
        piece = boundary - o;
        consumed = false;
      } else if (counted != -1) {
        ++counted;
      }
    } else {
      // The last entry lies past the boundary, so the held ranges are released and no more are
      // announced.
      if (i == list.cnt - 1) {
        release = count;
        done = 1;
      }
      // Taken before `count` and `rpos` change, this is the slot after the newest range.
      wpos = (rpos + count) & ring_mask;
      count -= release;
      if (!done) {
        if (counted > 0) index += counted;
        // Refills the window without overrunning unreleased slots: with mar 2 and four ranges
        // held, two are released and min(4 - 2, 8 - 2) = 2 are requested.
        range_count = std::min(2 * mar - release, kirz_max_ranges - count);
      } else {
        range_count = 0;
      }
      stale = true;
      if (range_count != 0 || release != 0) {
        _kirz_release_prefetch(ring, rpos, release, wpos, &range_count, block_size, &index, &offset,
                               list, &hint, W, fd, &done);
        rpos = (rpos + release) & ring_mask;
        count += range_count;
      }
    }
    std::byte* at = placed_base ? buffer + (o - *placed_base) : buffer + position;
    const DiskOutcome one = disk_transfer(fd, o, at, piece, direction, descriptor_mutex);
    total.bytes += one.bytes;
    position += one.bytes;
    if (one.error != Err::success) {
      total.error = one.error;
      total.saved_errno = one.saved_errno;
      if (placed_base && !total.truncated) {
        total.truncated = true;
        total.truncated_at = o + one.bytes;
      }
      break;
    }
    // A short transfer does not stop the loop; the first truncation point is the one kept.
    if (one.truncated && !total.truncated) {
      total.truncated = true;
      total.truncated_at = one.truncated_at;
    }
    if (consumed) {
      consumed_any = true;
      if (++i < list.cnt) {
        o = list.entries()[i].offset;
        l = list.entries()[i].len;
      }
    } else {
      o += piece;
      l -= piece;
    }
  }
  // Reached after an error too, so ranges still held are given back; `done` makes the call release
  // without moving the resume point.
  if (count > 0) {
    done = 1;
    range_count = 0;
    _kirz_release_prefetch(ring, rpos, count, wpos, &range_count, block_size, &index, &offset, list,
                           &hint, W, fd, &done);
  }
  return total;
}

}  // namespace mpi
