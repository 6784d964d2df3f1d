// The object database: one table of rows per kind of object that an application can name. A
// handle is the row index in the table of its kind; -1 is the null handle.
//
// Every row starts with two reference counts. Rows never move: each table reserves its whole
// address range once and commits it as it grows, so code that runs with the global lock released
// (collectives, callback threads, waits, the bindings) may keep using a row it was handed.
// Handing out and taking back rows, and every count, change only under the global lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpi {

enum class handle_kind_t : int {
  comm,
  group,
  topo,
  request,
  op,
  keyval,
  errhandler,
  datatype,
  info,
  datarep,
  file,
  window,
};
inline constexpr int handle_kinds = 12;

// The first two words of every row. While a row is free, `internal` links it to the next free row
// and `user` holds `freed_mark`.
struct rec_header_t {
  std::int32_t internal;  // references held by other records and by calls in flight
  std::int32_t user;      // references held through application handles
};
inline constexpr std::int32_t freed_mark = -999999;

// Every kind's record fits in one common row.
inline constexpr std::size_t row_bytes = 176;

struct handle_table_t {
  std::uint32_t used;      // rows [0, used) have been handed out at least once
  std::uint32_t capacity;  // rows committed
  std::byte* rows;         // fixed for the life of the process
  std::uint32_t predef;    // rows below this are predefined and never freed by the application
  std::int32_t free_head;  // first free row, -1 when none
  std::uint32_t live;      // rows in use
};

extern handle_table_t db[handle_kinds];

inline handle_table_t& table(handle_kind_t kind) { return db[static_cast<int>(kind)]; }

inline rec_header_t& header(handle_kind_t kind, int index) {
  return *reinterpret_cast<rec_header_t*>(table(kind).rows + std::size_t(index) * row_bytes);
}

// Each record kind is a struct that begins with `rec_header_t` and names its table:
//   struct group_rec {
//     rec_header_t header;
//     ...
//     static constexpr auto table_kind = handle_kind_t::group;
//   };
template <class Rec>
Rec& row(int index) {
  static_assert(sizeof(Rec) <= row_bytes, "a record must fit in one row");
  static_assert(offsetof(Rec, header) == 0, "a record must begin with its header");
  return *reinterpret_cast<Rec*>(table(Rec::table_kind).rows + std::size_t(index) * row_bytes);
}

// A handle is valid when it names a row that was handed out and that the application still holds.
inline bool valid_handle(handle_kind_t kind, int handle) {
  const handle_table_t& t = table(kind);
  return handle >= 0 && std::uint32_t(handle) < t.used && header(kind, handle).user > 0;
}

inline bool predefined(handle_kind_t kind, int handle) {
  return handle >= 0 && std::uint32_t(handle) < table(kind).predef;
}

// Takes a row, from the free list when it has one. The application holds it (`user` 1) or another
// record does (`user` 0, one internal reference). The rest of the row is the constructor's to fill.
int alloc_record(handle_kind_t kind, int user);

// Puts a row back on the free list; the row freed last is handed out first.
void _dealloc_record(handle_kind_t kind, int index);

// The application's free of a handle: drops its user reference, destroying the row when nothing
// else holds it. Predefined and negative handles are only set to -1.
void _release(handle_kind_t kind, int* handle);

// Destroys the row once both its counts are at most 0, after its kind's destructor has dropped the
// references the record holds; otherwise does nothing.
void _try_to_free(handle_kind_t kind, int index);

// References held by one record on another: taking one and dropping one. Dropping the last
// destroys the row. Negative handles are skipped.
inline void take_ref(handle_kind_t kind, int handle) {
  if (handle >= 0) ++header(kind, handle).internal;
}
inline void drop_ref(handle_kind_t kind, int handle) {
  if (handle >= 0 && --header(kind, handle).internal == 0) _try_to_free(kind, handle);
}

// What a record of each kind releases when it is destroyed: the rooms that own the records fill
// this table at load. A kind with no entry holds nothing.
using release_contents_fn = void (*)(int index);
extern release_contents_fn release_contents[handle_kinds];

// Empties every table: the start of start-up.
void reset_handle_tables();

// Marks every row made so far as predefined: the end of start-up.
void mark_predefined();

// Rows that one table can ever hold; past this the job stops as for exhausted memory.
inline constexpr std::uint32_t max_rows = 1u << 24;

}  // namespace mpi
