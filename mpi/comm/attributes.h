// The attribute store: keyvals with their copy and delete callbacks, and the attributes that
// communicators, windows and datatypes carry under them. One store serves all three: a window
// keeps its attributes in the slots of its private communicator, a datatype in its own record.
// Guarded by the global lock; user callbacks run with it released.
#pragma once

#include <mpi.h>

#include <cstdint>

#include "mpi/core/comm_record.h"
#include "mpi/core/errhandler_record.h"

namespace mpi {

// What an attribute is attached to, and which calls may use a keyval: a keyval's object kind,
// and the kind argument of the store's calls.
enum class AttrKind : std::int32_t {
  predefined = 0,
  comm = 1,       // MPI_Comm_create_keyval
  comm_mpi1 = 2,  // MPI_Keyval_create
  window = 3,
  datatype = 4,
};

// The C forms, as the application writes them (handles are 32-bit ints).
using c_copy_fn = int (*)(int obj, int keyval, void* extra, void* value, void* out, int* flag);
using c_delete_fn = int (*)(int obj, int keyval, void* value, void* extra);
// The Fortran forms: every argument by reference, the last the error out-argument.
using f_copy_fn = void (*)(int* obj, int* keyval, void* extra, void* value, void* out, int* flag,
                           int* ierr);
using f_delete_fn = void (*)(int* obj, int* keyval, void* value, void* extra, int* ierr);

struct keyval_rec {
  rec_header_t header;  // one internal reference per attribute stored under this keyval
  void (*copy)();       // absent, or a copy function of the keyval's language
  void (*del)();        // absent, or a delete function of the keyval's language
  std::int64_t extra_state;
  Language language;
  AttrKind object_kind;

  static constexpr auto table_kind = handle_kind_t::keyval;
};

inline keyval_rec& keyval(int k) { return row<keyval_rec>(k); }

// The predefined keyvals, made at start-up in this order. Each attribute is the address of the
// variable that holds the value, as C and C++ programs read it, except the window base, which is
// the base itself.
enum class PredefinedKeyval : int {
  tag_ub = 0,
  io = 1,
  host = 2,
  wtime_is_global = 3,
  win_base = 4,
  win_size = 5,
  win_disp_unit = 6,
  lastusedcode = 7,
};
inline constexpr int predefined_keyvals = 8;

// Where an object keeps its slots. Slot arrays are indexed by keyval; a missing slot is absent.
struct SlotArray {
  std::int32_t* nslots;
  attr_slot_t** slots;
};

// What the rooms above fill at load: a window's private communicator, the window error dispatch
// (a window's errors reach its handler with the window, not its communicator), and the
// trampolines through which callbacks from C++ are called.
struct AttrHooks {
  int (*window_comm)(int win);
  int (*window_error)(int win, int code, std::int64_t value, int relock);
  int (*cxx_copy)(void (*fn)(), AttrKind kind, int obj, int keyval, std::int64_t extra,
                  std::int64_t value, std::int64_t* out, int* flag);
  int (*cxx_delete)(void (*fn)(), AttrKind kind, int obj, int keyval, std::int64_t value,
                    std::int64_t extra);
};
extern AttrHooks attr_hooks;

void _make_key(void (*copy)(), void (*del)(), int* k, std::int64_t extra, AttrKind object_kind,
               int user);
// Start-up: keyvals 0 to 7, copied by `_mpi_dup_fn` (mpi.h), never deleted.
void make_predefined_keyvals();

// Deletes the attribute under `keyval` on `obj` (a communicator for kinds 0 to 2, a window for
// 3, a datatype for 4), calling its delete function. `mode` 0 reports a failing function as 164;
// mode 1 (MPI_Finalize on MPI_COMM_SELF) as 391 and returns the function's code. The caller
// calls it only for a present slot.
int delete_callback(int obj, int keyval, AttrKind kind, int mode);

// Stores `value` under `keyval` on `obj` (as for `delete_callback`), deleting a present attribute
// first; the slot array grows to keyval + 16 slots when it is too short.
int _mpi_attr_put(int obj, int keyval, std::int64_t value, AttrKind kind);

// The attribute under `keyval` on `obj`, if any.
bool attr_get(int obj, int keyval, AttrKind kind, std::int64_t* value);

// Runs the copy function of every attribute of `from` and stores each result on `to` (both of
// `kind`, a communicator or a datatype); `to` starts with no attributes. Error 163 when a copy
// function fails (the attributes from that one on stay absent); 151 when the library was
// finalized meanwhile.
int copy_attributes(int from, int to, AttrKind kind);

// Deletes every attribute of `obj`, in keyval order, stopping at the first failure.
int delete_attributes(int obj, AttrKind kind);

// MPI_Finalize: deletes the attributes of MPI_COMM_SELF, a failing delete function being error
// 391 with the function's code, which is returned.
int delete_self_attributes();

// The application's keyval, attribute and name calls: argument checks, then the work.
int keyval_create(void (*copy)(), void (*del)(), int* k, std::int64_t extra);
int keyval_free(int* k);
int comm_create_keyval(void (*copy)(), void (*del)(), int* k, std::int64_t extra);
int comm_free_keyval(int* k);
int attr_put(int c, int k, std::int64_t value);
int attr_get(int c, int k, std::int64_t* value, int* flag);
int attr_delete(int c, int k);
int comm_set_attr(int c, int k, std::int64_t value);
int comm_get_attr(int c, int k, std::int64_t* value, int* flag);
int comm_delete_attr(int c, int k);

// Names of communicators, kept as the core keeps every object's name.
int comm_set_name(int c, const char* name);
int comm_get_name(int c, char* name, int* length);

}  // namespace mpi
