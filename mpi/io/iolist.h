// Access lists. An `iolist` names file bytes as (offset, length) pieces: a responder reads or
// writes them with POSIX calls, and a datatype's flattened form is one too. An `iovec` names the
// matching pieces of the caller's memory. Lists of one access are owned by that access; a
// datatype's list is built once under the global lock and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpi {

struct iolist_entry {
  std::int64_t offset;  // file offset, or displacement inside a datatype (may be negative)
  std::int64_t len;     // never 0 in a built list
};

// Sent to responders byte for byte: this header, then `cnt` entries.
struct iolist {
  std::int64_t first_byte;   // smallest offset of any piece
  std::int64_t last_byte;    // largest end of any piece (exclusive)
  std::int64_t largest_gap;  // largest forward gap between a piece and the one appended after it
  std::int64_t size;         // sum of the lengths
  std::int64_t max_cnt;      // entries the allocation holds
  std::int64_t cnt;          // entries in use

  iolist_entry* entries() { return reinterpret_cast<iolist_entry*>(this + 1); }
  const iolist_entry* entries() const { return reinterpret_cast<const iolist_entry*>(this + 1); }
  bool empty() const { return cnt == 0; }
  std::int64_t end_of_last() const;
};
static_assert(sizeof(iolist) == 48 && sizeof(iolist_entry) == 16);
static_assert(offsetof(iolist, size) == 24 && offsetof(iolist, cnt) == 40);

// Bytes of a list on the wire.
inline std::int64_t iolist_wire_bytes(std::int64_t cnt) {
  return std::int64_t(sizeof(iolist)) + cnt * std::int64_t(sizeof(iolist_entry));
}

struct iovec_entry {
  std::uint64_t base;  // address
  std::uint64_t len;
};

// Memory only, never sent.
struct iovec {
  std::uint64_t size;  // sum of the lengths
  std::uint64_t cnt;   // entries in use
  std::uint64_t max_cnt;

  iovec_entry* entries() { return reinterpret_cast<iovec_entry*>(this + 1); }
  const iovec_entry* entries() const { return reinterpret_cast<const iovec_entry*>(this + 1); }
  bool empty() const { return cnt == 0; }
};

iolist* _iolist_new(std::int64_t n);
// Keeps the content; stops the job when memory runs out.
iolist* _iolist_realloc(iolist* l, std::int64_t n);
iovec* _iovec_new(std::int64_t n);
iovec* _iovec_realloc(iovec* v, std::int64_t n);

void iolist_reset(iolist* l);
void iovec_reset(iovec* v);

// Appends a piece, extending the last entry when the piece continues it. The caller has made
// room for one more entry. Pieces of length 0 are not appended.
void iolist_append(iolist* l, std::int64_t offset, std::int64_t len);
void iovec_append(iovec* v, std::uint64_t base, std::uint64_t len);

// As the appends, growing the list by `grow` entries when it is full.
void iolist_push(iolist** l, std::int64_t offset, std::int64_t len, std::int64_t grow);
void iovec_push(iovec** v, std::uint64_t base, std::uint64_t len, std::int64_t grow);

// An upper bound of the entries the datatype's flattened list needs.
std::int64_t _type_count_elts(int type);

// Builds and caches the datatype's flattened list (its components' first).
void _type_create_iolist(int type);

// The datatype's flattened list, built on first need.
const iolist& type_iolist(int type);

// Drops everything at or beyond file offset `limit`.
void _iolist_trim(iolist* l, std::int64_t limit);
// Keeps the first n bytes.
void _iovec_trim(iovec* v, std::uint64_t n);

// A new list with the union of two offset-ordered lists.
iolist* _iolist_merge(const iolist* a, const iolist* b);

}  // namespace mpi
