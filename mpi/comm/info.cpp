/*
 * Keeps info objects as linked lists of entries, each tied by row number to a shared key table
 * whose rows supply the functions that set, read, copy and delete a value. A call checks its
 * arguments, finds the key's row, then finds the object's entry for that row and leaves the value
 * to the row's functions. Entries are appended at the tail, so lists keep insertion order, which
 * lookup by index relies on. Since entries store row numbers, the table may move when it grows,
 * but its rows must not be reordered or removed.
 */
#include "mpi/comm/info.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpi/comm/services.h"
#include "mpi/core/memory.h"

namespace mpi {

info_key_t* key_table = nullptr;
// Rows in use; `MAX_INFO_KEY_INDEX` is the number of rows allocated, and so is never the smaller
// of the two.
int MAX_INFO_KEYS = 0;
int MAX_INFO_KEY_INDEX = 0;
// When nonzero, `info_set` ignores keys the table does not know and still returns 0; when zero, it
// adds a row for them.
int _mpi_info_filtered = 1;

namespace {

constexpr auto info_kind = handle_kind_t::info;

int report(Err code, std::int64_t value) { return _do_error(0, int(code), value, 1); }

int check_info(int i) { return valid_handle(info_kind, i) ? 0 : report(Err::bad_info, i); }

// Needs a non-null key, so callers run `refuse_null` first. A key of exactly `max_info_key`
// characters is accepted.
int check_key(const char* key) {
  return std::strlen(key) > max_info_key ? report(Err::info_key_too_long, ERR_NO_VALUE) : 0;
}

// The key's row, or -1 when the table does not know it. Keys compare exactly.
int find_row(const char* key) {
  for (int k = 0; k < MAX_INFO_KEYS; ++k)
    if (std::strcmp(key_table[k].name, key) == 0) return k;
  return -1;
}

info_entry_t* find_entry(int i, int row) {
  for (info_entry_t* e = info(i).first; e != nullptr; e = e->next)
    if (int(e->key) == row) return e;
  return nullptr;
}

// The row's delete function runs while the entry still exists. The caller must unlink the entry or
// be discarding the whole list.
void drop_entry(info_entry_t* e) {
  if (info_delete_fn del = key_table[e->key].del) del(e);
  std::free(e);
}

}  // namespace

void _make_info(int* i, int user) {
  const int h = alloc_record(info_kind, user);
  info(h).first = info(h).last = nullptr;
  info(h).count = 0;
  *i = h;
}

void release_info(int i) {
  info_rec& r = info(i);
  for (info_entry_t* e = r.first; e != nullptr;) {
    // Read before `drop_entry` frees the entry that holds it.
    info_entry_t* next = e->next;
    drop_entry(e);
    e = next;
  }
  r.first = r.last = nullptr;
  r.count = 0;
}

namespace {
const bool info_release_registered = (release_contents[int(info_kind)] = release_info, true);
}

// Does not look for an existing entry; a caller that wants one entry per key must try `find_entry`
// first.
info_entry_t* add_infoval_to_info(int i, int row) {
  auto* e = static_cast<info_entry_t*>(_mem_alloc(sizeof(info_entry_t)));
  *e = {.value = nullptr,
        .key = std::uint32_t(row),
        .next = nullptr,
        .parsed = 0,
        .valid = 0,
        .name = nullptr};
  info_rec& r = info(i);
  if (r.last != nullptr)
    r.last->next = e;
  else
    r.first = e;
  r.last = e;
  ++r.count;
  return e;
}

void copy_info(const info_entry_t* first, int* newinfo) {
  for (const info_entry_t* e = first; e != nullptr; e = e->next) {
    info_entry_t* copy = add_infoval_to_info(*newinfo, int(e->key));
    if (info_dup_fn dup = key_table[e->key].dup) dup(copy, e);
    // Set after the dup function has run, so the source's flag wins over anything that function
    // stored.
    copy->valid = e->valid;
  }
}

// Multiplies the current capacity, which must therefore be nonzero already. Pointers into the old
// table are dead afterwards; row numbers stay good.
void alloc_key_table(int factor) {
  const int capacity = MAX_INFO_KEY_INDEX * factor;
  auto* grown = static_cast<info_key_t*>(_mem_alloc(sizeof(info_key_t) * capacity));
  std::copy_n(key_table, MAX_INFO_KEYS, grown);
  std::free(key_table);
  key_table = grown;
  MAX_INFO_KEY_INDEX = capacity;
}

int _mpi_info_dup(int i, int* newinfo, int user) {
  _make_info(newinfo, user);
  copy_info(info(i).first, newinfo);
  return 0;
}

int info_create(int* i) {
  if (int e = refuse_null(i, Arg::info)) return e;
  _make_info(i, 1);
  return 0;
}

int info_set(int i, const char* key, const char* value) {
  if (int e = check_info(i)) return e;
  if (int e = refuse_null(key, Arg::key)) return e;
  if (int e = check_key(key)) return e;
  if (int e = refuse_null(value, Arg::value)) return e;
  const std::size_t length = std::strlen(value);
  // A length equal to `max_info_val` is refused too, because `scratch` also has to hold the
  // terminator.
  if (length >= max_info_val) return report(Err::info_value_too_long, ERR_NO_VALUE);
  char scratch[max_info_val];
  int row = find_row(key);
  if (row >= 0) {
    __strip_blanks(value, scratch, int(length));
  } else {
    if (_mpi_info_filtered) return 0;
    // Growth comes before the row is claimed: with 16 rows allocated and all in use, the table
    // grows to 32 and the new key gets row 16.
    if (MAX_INFO_KEYS == MAX_INFO_KEY_INDEX) alloc_key_table(2);
    row = MAX_INFO_KEYS++;
    key_table[row] = generic_key_row(key);
    std::memcpy(scratch, value, length + 1);
  }
  // The set function receives the entry already held for this key, or null on first use, along
  // with the object and row.
  key_table[row].set(find_entry(i, row), i, row, scratch);
  return 0;
}

int info_delete(int i, const char* key) {
  if (int e = check_info(i)) return e;
  if (int e = refuse_null(key, Arg::key)) return e;
  if (int e = check_key(key)) return e;
  const int row = find_row(key);
  // A key unknown to the table is no error, whereas a known key that this object does not hold is
  // reported below.
  if (row < 0) return 0;
  info_rec& r = info(i);
  info_entry_t* prev = nullptr;
  info_entry_t* e = r.first;
  while (e != nullptr && int(e->key) != row) {
    prev = e;
    e = e->next;
  }
  if (e == nullptr) return report(Err::info_key_not_held, i);
  (prev != nullptr ? prev->next : r.first) = e->next;
  // Removing the tail moves `last` back; if it was the only entry, `last` becomes null, which
  // `add_infoval_to_info` reads as an empty list.
  if (r.last == e) r.last = prev;
  --r.count;
  drop_entry(e);
  return 0;
}

int info_get(int i, const char* key, int valuelen, char* value, int* flag) {
  if (int e = check_info(i)) return e;
  if (int e = refuse_null(key, Arg::key)) return e;
  if (int e = check_key(key)) return e;
  if (valuelen < 0) return report(Err::bad_pack_position, valuelen);
  if (int e = refuse_null(value, Arg::value)) return e;
  if (int e = refuse_null(flag, Arg::flag)) return e;
  *flag = 0;
  const int row = find_row(key);
  const info_entry_t* e = row >= 0 ? find_entry(i, row) : nullptr;
  // An absent key is a success with `flag` 0, and `value` is left untouched.
  if (e == nullptr) return 0;
  *flag = 1;
  key_table[row].get(e, valuelen, value);
  return 0;
}

int info_get_valuelen(int i, const char* key, int* valuelen, int* flag) {
  if (int e = check_info(i)) return e;
  if (int e = refuse_null(key, Arg::key)) return e;
  if (int e = check_key(key)) return e;
  if (int e = refuse_null(valuelen, Arg::valuelen)) return e;
  if (int e = refuse_null(flag, Arg::flag)) return e;
  *flag = 0;
  const int row = find_row(key);
  const info_entry_t* e = row >= 0 ? find_entry(i, row) : nullptr;
  if (e == nullptr) return 0;
  *flag = 1;
  key_table[row].valuelen(e, valuelen);
  return 0;
}

int info_get_nkeys(int i, int* nkeys) {
  if (int e = check_info(i)) return e;
  if (int e = refuse_null(nkeys, Arg::nkeys)) return e;
  *nkeys = info(i).count;
  return 0;
}

int info_get_nthkey(int i, int n, char* key) {
  if (int e = check_info(i)) return e;
  // Indexes start at 0, so an object with 3 keys accepts 0 to 2 and an empty one accepts none.
  // Deleting an entry shifts later indexes down by one.
  if (n < 0 || n >= info(i).count) return report(Err::bad_key_index, n);
  if (int e = refuse_null(key, Arg::key)) return e;
  const info_entry_t* e = info(i).first;
  for (int k = 0; k < n; ++k) e = e->next;
  // Copies without a length limit, so the caller's buffer must have room for the name and its
  // terminator.
  std::strcpy(key, key_table[e->key].name);
  return 0;
}

int info_dup(int i, int* newinfo) {
  if (int e = check_info(i)) return e;
  if (int e = refuse_null(newinfo, Arg::newinfo)) return e;
  return _mpi_info_dup(i, newinfo, 1);
}

int info_free(int* i) {
  if (int e = refuse_null(i, Arg::info)) return e;
  if (int e = check_info(*i)) return e;
  _release(info_kind, i);
  return 0;
}

}  // namespace mpi
