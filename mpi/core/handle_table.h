// The object database: one table of rows per kind of object that an application can name. A
// handle is the row index in the table of its kind; -1 is the null handle.
//
// Every row starts with two reference counts. Rows never move: a table's rows come in chunks of
// `chunk_rows`, each allocated when the table first grows into it and kept for the life of the
// process, and a fixed directory per table finds them. So code that runs with the global lock
// released (collectives, callback threads, waits, the bindings) may keep using a row it was
// handed, and may look a row up by its handle while the table grows: a chunk's directory entry is
// stored, with release, before any of its rows is handed out, and never changes after.
// Handing out and taking back rows, and every count, change only under the global lock.
#pragma once

#include <atomic>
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

// Rows that one table can ever hold; past this the job stops as for exhausted memory.
inline constexpr std::uint32_t max_rows = 1u << 24;
// A chunk is the step by which a table grows once it holds 1024 rows.
inline constexpr int chunk_shift = 10;
inline constexpr std::uint32_t chunk_rows = 1u << chunk_shift;
inline constexpr std::uint32_t max_chunks = max_rows / chunk_rows;

struct handle_table_t {
  std::uint32_t used;      // rows [0, used) have been handed out at least once
  std::uint32_t capacity;  // rows [0, capacity) are in allocated chunks
  std::uint32_t predef;    // rows below this are predefined and never freed by the application
  std::int32_t free_head;  // first free row, -1 when none
  std::uint32_t live;      // rows in use
};

extern handle_table_t db[handle_kinds];

// Each table's chunks, by chunk number; null until the table grows into one.
extern std::atomic<std::byte*> row_chunks[handle_kinds][max_chunks];

inline handle_table_t& table(handle_kind_t kind) { return db[static_cast<int>(kind)]; }

inline std::byte* row_address(handle_kind_t kind, int index) {
  const auto i = std::uint32_t(index);
  std::byte* chunk =
      row_chunks[static_cast<int>(kind)][i >> chunk_shift].load(std::memory_order_acquire);
  return chunk + std::size_t(i & (chunk_rows - 1)) * row_bytes;
}

inline rec_header_t& header(handle_kind_t kind, int index) {
  return *reinterpret_cast<rec_header_t*>(row_address(kind, index));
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
  return *reinterpret_cast<Rec*>(row_address(Rec::table_kind, index));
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

// Empties every table: the start of start-up. The chunks stay, for the rows of the new start.
void reset_handle_tables();

// Marks every row made so far as predefined: the end of start-up.
void mark_predefined();

}  // namespace mpi
