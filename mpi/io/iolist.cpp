/*
 * Builds, grows, trims and unites the piece lists that describe an access in the file and in
 * memory. A list is a single allocation, a header followed directly by its entries, and the
 * appends keep the header's totals current so that readers need not walk the entries. Flattening a
 * datatype sizes a list with _type_count_elts, pushes the pieces of its components and caches the
 * result in the type record. Trimming and merging file lists rely on ascending offsets, which the
 * appends do not enforce.
 */
#include "mpi/io/iolist.h"

#include <algorithm>
#include <cstdlib>

#include "mpi/core/memory.h"
#include "mpi/core/type_record.h"

namespace mpi {

namespace {

bool has(const type_rec& t, std::uint8_t flag) { return (t.flags & flag) != 0; }

std::size_t iolist_bytes(std::int64_t n) { return std::size_t(iolist_wire_bytes(n)); }
std::size_t iovec_bytes(std::int64_t n) {
  return sizeof(iovec) + std::size_t(n) * sizeof(iovec_entry);
}

// Appends count instances of `src`, `reps` times at dst's stride, to dst's list.
void _iolist_append_type_iolists(iolist** dst, std::int64_t stride, std::int64_t d, int src,
                                 std::int64_t count, std::int64_t reps) {
  const type_rec& s = type_of(src);
  if (s.size == 0) return;
  // A dense component needs no list of its own: count instances form one run of count * size bytes
  // from its true lower bound. Otherwise its list is fetched, and built first if need be, then
  // replayed once per instance at the component's extent.
  const iolist* sl = has(s, type_flag::dense) ? nullptr : &type_iolist(src);
  for (std::int64_t r = 0; r < reps; ++r) {
    const std::int64_t base = d + r * stride;
    if (sl == nullptr) {
      // Growing by the current capacity doubles a full list, for example from 16 entries to 32.
      iolist_push(dst, base + s.true_lb, count * s.size, (*dst)->max_cnt);
      continue;
    }
    for (std::int64_t k = 0; k < count; ++k)
      for (std::int64_t i = 0; i < sl->cnt; ++i) {
        const iolist_entry& e = sl->entries()[i];
        iolist_push(dst, base + k * s.extent + e.offset, e.len, (*dst)->max_cnt);
      }
  }
}

// Appends to a merged list: a piece that reaches back into the last entry widens it, so the
// merge is a true union and no byte is moved twice.
void iolist_merge_append(iolist* m, const iolist_entry& e) {
  if (e.len <= 0) return;
  if (m->cnt != 0) {
    iolist_entry& last = m->entries()[m->cnt - 1];
    // Pieces arrive in ascending offset, so comparing with the last entry is enough. With (0, 10)
    // last, (5, 10) widens it to (0, 15) and adds only 5 to size; a piece wholly inside adds 0.
    if (e.offset >= last.offset && e.offset <= last.offset + last.len) {
      const std::int64_t end = std::max(last.offset + last.len, e.offset + e.len);
      m->size += end - (last.offset + last.len);
      last.len = end - last.offset;
      m->last_byte = std::max(m->last_byte, end);
      return;
    }
  }
  iolist_append(m, e.offset, e.len);
}

}  // namespace

// Needs a non-empty list. The result differs from last_byte when pieces are out of order: after
// (20, 5) and (0, 4) it is 4, while last_byte is 25.
std::int64_t iolist::end_of_last() const {
  const iolist_entry& e = entries()[cnt - 1];
  return e.offset + e.len;
}

iolist* _iolist_new(std::int64_t n) {
  auto* l = static_cast<iolist*>(_mem_alloc(iolist_bytes(n)));
  *l = {.max_cnt = n};
  return l;
}

// The block may move, so the caller must replace every pointer to the old list or its entries.
iolist* _iolist_realloc(iolist* l, std::int64_t n) {
  auto* grown = static_cast<iolist*>(std::realloc(l, iolist_bytes(n)));
  if (grown == nullptr) out_of_memory();
  grown->max_cnt = n;
  return grown;
}

iovec* _iovec_new(std::int64_t n) {
  auto* v = static_cast<iovec*>(_mem_alloc(iovec_bytes(n)));
  *v = {.max_cnt = std::uint64_t(n)};
  return v;
}

iovec* _iovec_realloc(iovec* v, std::int64_t n) {
  auto* grown = static_cast<iovec*>(std::realloc(v, iovec_bytes(n)));
  if (grown == nullptr) out_of_memory();
  grown->max_cnt = std::uint64_t(n);
  return grown;
}

// Keeps max_cnt and the allocation, so the list can be refilled without allocating.
void iolist_reset(iolist* l) {
  l->cnt = l->size = l->first_byte = l->last_byte = l->largest_gap = 0;
}

void iovec_reset(iovec* v) { v->size = v->cnt = 0; }

void iolist_append(iolist* l, std::int64_t o, std::int64_t len) {
  if (len <= 0) return;
  iolist_entry* touched;
  if (l->cnt == 0) {
    l->cnt = 1;
    l->largest_gap = 0;
    touched = &l->entries()[0];
    *touched = {o, len};
    l->first_byte = o;
    l->last_byte = o + len;
  } else {
    iolist_entry& last = l->entries()[l->cnt - 1];
    const std::int64_t end = last.offset + last.len;
    if (o == end) {
      last.len += len;
      touched = &last;
    } else {
      // A piece that lies before the end gives a negative difference, which leaves the gap alone.
      // Appending (0, 4), (4, 4) and (12, 4) yields (0, 8) and (12, 4), with size 12, last_byte 16
      // and largest_gap 4.
      l->largest_gap = std::max(l->largest_gap, o - end);
      touched = &l->entries()[l->cnt++];
      *touched = {o, len};
    }
    l->first_byte = std::min(l->first_byte, touched->offset);
    l->last_byte = std::max(l->last_byte, touched->offset + touched->len);
  }
  l->size += len;
}

void iovec_append(iovec* v, std::uint64_t base, std::uint64_t len) {
  if (len == 0) return;
  if (v->cnt != 0) {
    iovec_entry& last = v->entries()[v->cnt - 1];
    if (last.base + last.len == base) {
      last.len += len;
      v->size += len;
      return;
    }
  }
  v->entries()[v->cnt++] = {base, len};
  v->size += len;
}

// Room is made before it is known whether the piece merges, so a full list grows even if the piece
// only extends its last entry.
void iolist_push(iolist** l, std::int64_t offset, std::int64_t len, std::int64_t grow) {
  if ((*l)->cnt >= (*l)->max_cnt)
    *l = _iolist_realloc(*l, (*l)->max_cnt + std::max<std::int64_t>(grow, 1));
  iolist_append(*l, offset, len);
}

void iovec_push(iovec** v, std::uint64_t base, std::uint64_t len, std::int64_t grow) {
  if ((*v)->cnt >= (*v)->max_cnt)
    *v = _iovec_realloc(*v, std::int64_t((*v)->max_cnt) + std::max<std::int64_t>(grow, 1));
  iovec_append(*v, base, len);
}

// Counts pieces without joining neighbours, hence an upper bound. Three equal blocks of 2
// instances, each instance needing 4 entries, count as 3 * 2 * 4 = 24.
std::int64_t _type_count_elts(int type) {
  const type_rec& t = type_of(type);
  if (t.blocks == nullptr || t.nblocks == 0) return 1;
  auto per_block = [](const type_block_t& b) -> std::int64_t {
    const type_rec& c = type_of(b.type);
    if (has(c, type_flag::dense)) return 1;
    if (has(c, type_flag::contiguous)) return b.blocklen;
    return _type_count_elts(b.type) * b.blocklen;
  };
  // Without the block_list flag, blocks[0] describes all nblocks blocks, repeated at the type's
  // stride.
  if (!has(t, type_flag::block_list)) return per_block(t.blocks[0]) * t.nblocks;
  std::int64_t n = 0;
  for (int i = 0; i < t.nblocks; ++i) n += per_block(t.blocks[i]);
  return n;
}

// Returns at once when the list is cached. A type of size 0 gets an empty list, so the pointer is
// set for it too. For 4 bytes at displacement 0 in an extent of 16, largest_gap becomes 16 + 0 - 4
// = 12.
void _type_create_iolist(int type) {
  type_rec& t = type_of(type);
  if (t.io_list != nullptr) return;
  iolist* l;
  if (t.size == 0) {
    l = _iolist_new(1);
  } else if (has(t, type_flag::contiguous) || t.blocks == nullptr) {
    l = _iolist_new(1);
    iolist_append(l, t.true_lb, t.size);
  } else {
    l = _iolist_new(std::max<std::int64_t>(_type_count_elts(type), 1));
    if (has(t, type_flag::block_list)) {
      for (int i = 0; i < t.nblocks; ++i)
        _iolist_append_type_iolists(&l, 0, t.blocks[i].disp, t.blocks[i].type, t.blocks[i].blocklen,
                                    1);
    } else {
      _iolist_append_type_iolists(&l, t.stride, t.blocks[0].disp, t.blocks[0].type,
                                  t.blocks[0].blocklen, t.nblocks);
    }
  }
  // The gap between the end of one instance and the start of the next at the extent: a tiled
  // view of a single piece (a resized contiguous type, a subarray of one dimension) has no other,
  // and the sparse engine's block map relies on it to leave the holes untouched.
  if (l->cnt != 0)
    l->largest_gap = std::max(l->largest_gap, t.extent + l->first_byte - l->last_byte);
  // Stored only now because the pushes above may have moved the list.
  t.io_list = l;
}

const iolist& type_iolist(int type) {
  type_rec& t = type_of(type);
  if (t.io_list == nullptr) _type_create_iolist(type);
  return *static_cast<const iolist*>(t.io_list);
}

void _iolist_trim(iolist* l, std::int64_t limit) {
  if (l->cnt == 0 || l->last_byte < limit) return;
  std::int64_t size = 0, kept = 0, last = 0;
  for (std::int64_t i = 0; i < l->cnt; ++i) {
    iolist_entry& e = l->entries()[i];
    // Ascending offsets let the loop stop here. With limit 25, (0, 10) and (20, 10) become (0, 10)
    // and (20, 5), with size 15 and last_byte 25. largest_gap is not recomputed.
    if (e.offset >= limit) break;
    if (e.offset + e.len > limit) e.len = limit - e.offset;
    size += e.len;
    last = std::max(last, e.offset + e.len);
    ++kept;
    if (e.offset + e.len == limit) break;
  }
  l->cnt = kept;
  l->size = size;
  l->last_byte = kept != 0 ? last : 0;
  if (kept == 0) l->first_byte = 0;
}

void _iovec_trim(iovec* v, std::uint64_t n) {
  if (v->size <= n) return;
  // Handled apart because the loop below would keep a first entry of length 0.
  if (n == 0) {
    iovec_reset(v);
    return;
  }
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < v->cnt; ++i) {
    iovec_entry& e = v->entries()[i];
    // Using >= ends the list exactly on a boundary: two entries of 8 cut to 8 leave one entry, and
    // cut to 12 leave lengths 8 and 4.
    if (total + e.len >= n) {
      e.len = n - total;
      v->cnt = i + 1;
      break;
    }
    total += e.len;
  }
  v->size = n;
}

// The inputs stay unchanged and the caller owns the result. Each step consumes at least one input
// piece, so a->cnt + b->cnt entries suffice and the merge never has to grow.
iolist* _iolist_merge(const iolist* a, const iolist* b) {
  iolist* m = _iolist_new(std::max<std::int64_t>(a->cnt + b->cnt, 1));
  std::int64_t i = 0, j = 0;
  const iolist_entry* ea = a->entries();
  const iolist_entry* eb = b->entries();
  while (i < a->cnt && j < b->cnt) {
    iolist_entry take;
    if (ea[i].offset < eb[j].offset) {
      take = ea[i++];
      // Joins at most one piece of the other list; iolist_merge_append catches longer chains.
      // Merging (0, 10), (30, 5) with (8, 4), (12, 3) first takes (0, 12), then widens it to (0,
      // 15) and appends (30, 5), for a size of 20.
      if (eb[j].offset <= take.offset + take.len) {
        take.len = std::max(take.len, eb[j].offset + eb[j].len - take.offset);
        ++j;
      }
    } else if (eb[j].offset < ea[i].offset) {
      take = eb[j++];
      if (ea[i].offset <= take.offset + take.len) {
        take.len = std::max(take.len, ea[i].offset + ea[i].len - take.offset);
        ++i;
      }
    } else {
      take = {ea[i].offset, std::max(ea[i].len, eb[j].len)};
      ++i;
      ++j;
    }
    iolist_merge_append(m, take);
  }
  for (; i < a->cnt; ++i) iolist_merge_append(m, ea[i]);
  for (; j < b->cnt; ++j) iolist_merge_append(m, eb[j]);
  return m;
}

}  // namespace mpi
