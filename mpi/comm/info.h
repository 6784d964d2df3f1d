// Info objects: ordered (key, value) hints for files and windows. The keys a task knows are rows
// of one global key table; each row carries the handlers that store, read, measure, copy and drop
// that key's value, so that a key such as a buffer size keeps its parsed form beside its text.
// Filtered mode (the default) knows only the start-up keys and drops others silently; unfiltered
// mode (MP_HINTS_FILTERED=NO) appends every new key to the table, for every info object after.
// Guarded by the global lock; the key table is global to the task.
#pragma once

#include <cstdint>

#include "mpi/core/handle_table.h"

namespace mpi {

// One key present in an info object, in the order of first insertion.
struct info_entry_t {
  char* value;        // the text as it was set; owned by the key's handlers
  std::uint32_t key;  // row of the key table
  info_entry_t* next;
  std::int32_t parsed;  // the parsed value
  std::uint32_t valid;  // 1 when the handlers accepted the value; copied by duplication
  char* name;           // "filename": the file's name, owned by that key's handlers
};

struct info_rec {
  rec_header_t header;
  info_entry_t* first;
  info_entry_t* last;
  std::int32_t count;

  static constexpr auto table_kind = handle_kind_t::info;
};

inline info_rec& info(int i) { return row<info_rec>(i); }

inline constexpr int max_info_key = 127;   // characters of a key
inline constexpr int max_info_val = 1024;  // a value has fewer characters than this

using info_set_fn = void (*)(info_entry_t* entry, int info, int row, const char* text);
using info_get_fn = void (*)(const info_entry_t* entry, int valuelen, char* buffer);
using info_delete_fn = void (*)(info_entry_t* entry);
using info_valuelen_fn = void (*)(const info_entry_t* entry, int* length);
using info_dup_fn = void (*)(info_entry_t* to, const info_entry_t* from);
using info_fileget_fn = void (*)(int file, int* info);

struct info_key_t {
  char name[max_info_key + 1];
  info_set_fn set;
  info_get_fn get;
  info_delete_fn del;
  info_valuelen_fn valuelen;
  info_dup_fn dup;
  info_fileget_fn fileget;  // absent for the generic string keys
};

// The start-up rows, in table order.
enum class InfoKey : int {
  filename = 0,
  file_perm = 1,
  io_buffer_size = 2,
  largeblock_io = 3,
  sparse_access = 4,
  win_cache = 5,
};
inline constexpr int startup_info_keys = 6;

extern info_key_t* key_table;
extern int MAX_INFO_KEYS;       // rows in use
extern int MAX_INFO_KEY_INDEX;  // rows allocated
extern int _mpi_info_filtered;

// What parallel file I/O fills at load: the number of I/O responders, and the handlers that
// describe an open file's hints (indexed by start-up row; absent where a key has none).
struct InfoFileHooks {
  int (*responders)();
  info_fileget_fn fileget[startup_info_keys];
};
extern InfoFileHooks info_file_hooks;

// Start-up: the six rows, in filtered or unfiltered mode as MP_HINTS_FILTERED says.
void init_key_table();
// Finalization: the table goes; info calls after it find no keys.
void free_key_table();

void _make_info(int* i, int user);
void release_info(int i);

// The support the key handlers and the file calls share.
info_entry_t* add_infoval_to_info(int i, int row);
void copy_info(const info_entry_t* first, int* newinfo);
void alloc_key_table(int factor);
void __strip_blanks(const char* src, char* dst, int len);
// A size: digits with an optional K or M and an optional final B; -1 for any other form. A size
// beyond the range of 64 bits is the largest 64-bit value.
std::int64_t _convert_M_K(const char* text);

// A row for a key that unfiltered mode appends: the generic string handlers, no file handler.
info_key_t generic_key_row(const char* name);

int _mpi_info_dup(int i, int* newinfo, int user);

// The application's info calls: argument checks (reported on communicator 0), then the work.
int info_create(int* i);
int info_set(int i, const char* key, const char* value);
int info_delete(int i, const char* key);
int info_get(int i, const char* key, int valuelen, char* value, int* flag);
int info_get_valuelen(int i, const char* key, int* valuelen, int* flag);
int info_get_nkeys(int i, int* nkeys);
int info_get_nthkey(int i, int n, char* key);
int info_dup(int i, int* newinfo);
int info_free(int* i);

}  // namespace mpi
