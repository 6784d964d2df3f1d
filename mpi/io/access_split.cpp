#include "mpi/io/access_split.h"

#include <algorithm>

#include "mpi/core/type_record.h"

namespace mpi {

namespace {

// A position in a tiled flattened type: entry, bytes into it, and the base of its instance.
struct Walk {
  const iolist* list;
  std::int64_t size, extent;
  bool dense;
  std::int64_t entry = 0, inside = 0, base = 0;

  // Puts the walk at data byte `b` of the tiling.
  void seek(std::int64_t b) {
    const std::int64_t q = b / size;
    std::int64_t r = b - q * size;
    base = q * extent;
    entry = 0;
    while (entry + 1 < list->cnt && list->entries()[entry].len <= r)
      r -= list->entries()[entry++].len;
    inside = r;
  }
  std::int64_t at() const { return base + list->entries()[entry].offset + inside; }
  // Bytes left in the current piece; a dense tiling is one piece.
  std::int64_t left(std::int64_t remaining) const {
    return dense ? remaining : list->entries()[entry].len - inside;
  }
  void advance(std::int64_t n) {
    inside += n;
    if (dense) {
      // One entry of `size` bytes repeated at the same step: keep `inside` within it.
      const std::int64_t q = inside / size;
      base += q * extent;
      inside -= q * size;
      return;
    }
    while (inside >= list->entries()[entry].len) {
      inside -= list->entries()[entry].len;
      if (++entry == list->cnt) {
        entry = 0;
        base += extent;
      }
    }
  }
};

Walk walk_of(int type) {
  const type_rec& t = type_of(type);
  return {.list = &type_iolist(type),
          .size = t.size,
          .extent = t.extent,
          .dense = (t.flags & type_flag::dense) != 0 && t.size == t.extent};
}

// Adds a memory piece unless the iovec is full; a full one grows only when asked to.
bool add_memory(iovec** v, std::uint64_t base, std::uint64_t len, const SplitGeometry& g) {
  iovec* m = *v;
  const bool continues =
      m->cnt != 0 && m->entries()[m->cnt - 1].base + m->entries()[m->cnt - 1].len == base;
  if (!continues && m->cnt >= m->max_cnt) {
    if (!g.grow_memory) return false;
    iovec_push(v, base, len, g.growth);
    return true;
  }
  iovec_append(m, base, len);
  return true;
}

}  // namespace

void _create_disk_iolists_and_memory_iovecs(const SplitGeometry& g, std::int64_t data_offset,
                                            const void* buf, int memory_type,
                                            std::int64_t memory_offset, std::int64_t* remaining,
                                            iolist** disk, iovec** memory, SplitCursor* cursor) {
  for (int k = 0; k < g.responders; ++k) {
    iolist_reset(disk[k]);
    iovec_reset(memory[k]);
  }
  Walk file = walk_of(g.view.filetype);
  if (file.list->cnt == 0 || file.size == 0 || *remaining < 1) return;
  Walk mem = walk_of(memory_type);
  if (mem.list->cnt == 0 || mem.size == 0) return;

  auto resume = [](Walk& w, const SplitPlace& start, const SplitPlace& stop, std::int64_t at) {
    const SplitPlace* p = stop.offset == at ? &stop : start.offset == at ? &start : nullptr;
    if (p == nullptr) return w.seek(at);
    w.entry = p->entry, w.inside = p->inside, w.base = p->base;
  };
  if (cursor != nullptr) {
    resume(file, cursor->file_start, cursor->file_stop, data_offset);
    resume(mem, cursor->mem_start, cursor->mem_stop, memory_offset);
    cursor->file_start = {data_offset, file.entry, file.inside, file.base};
    cursor->mem_start = {memory_offset, mem.entry, mem.inside, mem.base};
  } else {
    file.seek(data_offset);
    mem.seek(memory_offset);
  }

  const auto origin = reinterpret_cast<std::uintptr_t>(buf);
  const std::int64_t B = g.block;
  std::int64_t placed = 0, mapped_total = 0;
  bool full = false;
  std::int64_t start = 0, end = g.end;
  while (*remaining >= 1 && !full) {
    std::int64_t p = g.view.disp + file.at();
    // The engines refuse negative positions before the split. A view whose pieces go backward
    // may return to an earlier stripe, which a later call hands out.
    if (p < start || p >= end) break;
    if (g.stripe > 0 && placed == 0) {
      start = p - p % g.stripe;
      end = std::min(end, start + g.stripe);
    }
    std::int64_t t = std::min({*remaining, file.left(*remaining), end - p});
    while (t > 0 && !full) {
      const int k = g.own >= 0 ? g.own : int((p / B) % g.responders);
      std::int64_t c = std::min(t, B - p % B);
      if (disk[k]->size + c > B) {
        c = B - disk[k]->size;
        full = true;
      }
      // The memory bytes of the chunk, in order.
      std::int64_t mapped = 0;
      while (mapped < c) {
        const std::int64_t take = std::min(c - mapped, mem.left(c - mapped));
        if (!add_memory(&memory[k], origin + std::uint64_t(mem.at()), std::uint64_t(take), g)) {
          full = true;
          break;
        }
        mem.advance(take);
        mapped += take;
      }
      iolist_push(&disk[k], p, mapped, g.growth);
      *remaining -= mapped;
      placed += mapped;
      mapped_total += mapped;
      file.advance(mapped);
      t -= mapped;
      p += mapped;
    }
  }
  if (cursor != nullptr) {
    cursor->file_stop = {data_offset + placed, file.entry, file.inside, file.base};
    cursor->mem_stop = {memory_offset + mapped_total, mem.entry, mem.inside, mem.base};
  }
}

}  // namespace mpi
