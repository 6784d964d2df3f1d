/*
 * Keeps each object's attributes in an array of slots indexed by keyval, and runs the user
 * functions that copy and delete them. The interface calls check the communicator, the keyval and
 * its generation, then go on to _mpi_attr_put, attr_get or delete_callback, which reach the array
 * through locate. A filled slot holds one reference on its keyval, taken when it is filled and
 * dropped when it is emptied. User functions run without the global lock and may set or delete
 * attributes themselves, so slots are looked up again after each of them.
 */
#include "mpi/comm/attributes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpi/comm/comm.h"
#include "mpi/comm/services.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/memory.h"
#include "mpi/core/object_name.h"
#include "mpi/core/type_record.h"

// The copy function of the predefined keyvals and of MPI_DUP_FN and its kin: the duplicate gets the
// same value. Exported under the name mpi.h gives it; the library compares a keyval's copy function
// with this same address, so a program's MPI_COMM_DUP_FN is known as the library's own.
extern "C" TAVO_EXPORTED int _mpi_dup_fn(MPI_Comm, int, void*, void* attribute_val_in,
                                         void* attribute_val_out, int* flag) {
  *flag = 1;
  *static_cast<void**>(attribute_val_out) = attribute_val_in;
  return MPI_SUCCESS;
}

namespace mpi {

// With the C++ hooks null, C++ callbacks are skipped; window_comm is called untested, so it must
// be set before a window's attributes are used.
AttrHooks attr_hooks = {};

namespace {

constexpr auto keyval_kind = handle_kind_t::keyval;

// Slots grow past the keyval stored by this many, so that a run of new keyvals grows them once.
constexpr int slot_headroom = 16;

// `at` holds the addresses of the object's count and array pointer, so grow can replace both in
// place; errors are reported on error_comm.
struct Located {
  SlotArray at;
  int error_comm;
};

Located locate(int obj, AttrKind kind) {
  switch (kind) {
    case AttrKind::predefined:
    case AttrKind::comm:
    case AttrKind::comm_mpi1: return {{&comm(obj).nslots, &comm(obj).slots}, obj};
    // A window has no slots of its own: they sit on its private communicator.
    case AttrKind::window: {
      const int private_comm = attr_hooks.window_comm(obj);
      return {{&comm(private_comm).nslots, &comm(private_comm).slots}, private_comm};
    }
    case AttrKind::datatype:
      // A datatype belongs to no communicator, so its errors go to MPI_COMM_WORLD.
      return {{&type_of(obj).nslots, &type_of(obj).slots}, MPI_COMM_WORLD_HANDLE};
  }
  _exit_error(int(Err::internal_failure), __LINE__, __FILE__, int(kind));
}

// A keyval past the end of the array is simply not set. The pointer is good only until the array
// grows, so it must not be kept across a user callback.
attr_slot_t* find_slot(const SlotArray& a, int k) {
  return k < *a.nslots && (*a.slots)[k].present ? &(*a.slots)[k] : nullptr;
}

// Runs a user callback with the global lock released; the lock is back when it returns or
// unwinds. Returns 151 when the library was finalized meanwhile.
template <class F>
int outside_lock(F&& call) {
  // A lock guard turned round: it unlocks when built and locks when destroyed, so an exception
  // from the callback also leaves with the lock held.
  struct Relock {
    Relock() {
      if (_mpi_multithreaded) _mpi_unlock();
    }
    ~Relock() {
      if (_mpi_multithreaded) _mpi_lock();
    }
  };
  {
    // The inner block ends before finalized() is asked, so that the state is read under the lock
    // again.
    Relock unlocked;
    call();
  }
  if (finalized())
    return _do_error(MPI_COMM_WORLD_HANDLE, int(Err::already_finalized), ERR_NO_VALUE, 1);
  return 0;
}

// The low 32 bits of a stored word, as the Fortran forms of MPI_Keyval_create take them.
std::int32_t low_word(std::int64_t w) { return std::int32_t(std::uint32_t(std::uint64_t(w))); }

// Calls the keyval's delete function on the attribute `value`; `kind` is the store's kind
// argument. Returns the function's code, or 151.
int run_delete(const keyval_rec& kv, int obj, int k, std::int64_t value, AttrKind kind, int* rc) {
  // Fortran functions get addresses, and these are of local copies: a function that writes to its
  // arguments changes neither the keyval nor the slot.
  std::int64_t extra = kv.extra_state;
  switch (kv.language) {
    case Language::c:
      return outside_lock([&] {
        *rc = reinterpret_cast<c_delete_fn>(kv.del)(obj, k, reinterpret_cast<void*>(value),
                                                    reinterpret_cast<void*>(extra));
      });
    case Language::fortran:
      return outside_lock([&] {
        int fobj = obj, fk = k;
        // Functions of the older interface take 32-bit integers: a stored 0x100000005 reaches them
        // as 5.
        if (kind == AttrKind::comm_mpi1) {
          std::int32_t value32 = low_word(value), extra32 = low_word(extra);
          reinterpret_cast<f_delete_fn>(kv.del)(&fobj, &fk, &value32, &extra32, rc);
        } else {
          reinterpret_cast<f_delete_fn>(kv.del)(&fobj, &fk, &value, &extra, rc);
        }
      });
    case Language::cxx:
      // *rc stays as the caller set it, 0 in delete_callback, so the deletion goes on as a
      // success.
      if (kind == AttrKind::predefined || attr_hooks.cxx_delete == nullptr) return 0;
      return outside_lock([&] { *rc = attr_hooks.cxx_delete(kv.del, kind, obj, k, value, extra); });
  }
  return 0;
}

// Calls the keyval's copy function. Returns 151 when finalized meanwhile.
int run_copy(const keyval_rec& kv, int obj, int k, std::int64_t value, AttrKind kind,
             std::int64_t* out, int* flag, int* rc) {
  std::int64_t extra = kv.extra_state;
  // The library's own function needs no unlocking, so duplicating such an attribute never lets
  // another thread in.
  if (kv.copy == reinterpret_cast<void (*)()>(_mpi_dup_fn)) {
    *rc = _mpi_dup_fn(obj, k, nullptr, reinterpret_cast<void*>(value), out, flag);
    return 0;
  }
  switch (kv.language) {
    case Language::c:
      return outside_lock([&] {
        *rc = reinterpret_cast<c_copy_fn>(kv.copy)(obj, k, reinterpret_cast<void*>(extra),
                                                   reinterpret_cast<void*>(value), out, flag);
      });
    case Language::fortran:
      return outside_lock([&] {
        int fobj = obj, fk = k;
        // The keyval's own kind decides the width here, since copy_attributes passes a single kind
        // for all the keyvals of an object.
        if (kv.object_kind == AttrKind::comm_mpi1) {
          // out32 is widened with its sign, so a -1 from the function is stored as a 64-bit -1.
          std::int32_t extra32 = low_word(extra), value32 = low_word(value), out32 = 0;
          reinterpret_cast<f_copy_fn>(kv.copy)(&fobj, &fk, &extra32, &value32, &out32, flag, rc);
          *out = out32;
        } else {
          reinterpret_cast<f_copy_fn>(kv.copy)(&fobj, &fk, &extra, &value, out, flag, rc);
        }
      });
    case Language::cxx:
      // The flag stays 0, so copy_attributes leaves the attribute out of the new object.
      if (attr_hooks.cxx_copy == nullptr) return 0;
      return outside_lock(
          [&] { *rc = attr_hooks.cxx_copy(kv.copy, kind, obj, k, extra, value, out, flag); });
  }
  return 0;
}

void grow(const SlotArray& a, int k) {
  // Storing keyval 20 makes 36 slots, 0 to 35. Callers grow only when k is at or past the old
  // count, so the new array is always the larger one.
  const int n = k + slot_headroom;
  auto* grown = static_cast<attr_slot_t*>(_mem_alloc(sizeof(attr_slot_t) * n));
  std::copy_n(*a.slots, *a.nslots, grown);
  // The new slots must be marked empty, as find_slot trusts `present` in every slot below the
  // count.
  std::fill(grown + *a.nslots, grown + n, attr_slot_t{0, 0});
  std::free(*a.slots);
  *a.slots = grown;
  *a.nslots = n;
}

}  // namespace

// Either function may be null: without a copy function the attribute is not passed on to a
// duplicate, and without a delete function it is removed silently.
void _make_key(void (*copy)(), void (*del)(), int* k, std::int64_t extra, AttrKind object_kind,
               int user) {
  const int h = alloc_record(keyval_kind, user);
  keyval_rec& r = keyval(h);
  r.copy = copy;
  r.del = del;
  r.extra_state = extra;
  r.language = Language::c;
  r.object_kind = object_kind;
  *k = h;
}

void make_predefined_keyvals() {
  for (int i = 0; i < predefined_keyvals; ++i) {
    int k;
    _make_key(reinterpret_cast<void (*)()>(_mpi_dup_fn), nullptr, &k, 0, AttrKind::predefined, 1);
  }
}

// The slot must be filled, as it is read without a test; callers ask find_slot first. Mode 0
// reports a failed delete function on the object, any other mode on MPI_COMM_WORLD with the
// function's code, which is also returned. After a failure the attribute stays, with its
// reference.
int delete_callback(int obj, int k, AttrKind kind, int mode) {
  const Located where = locate(obj, kind);
  // Copied out now, because the callback may replace the array.
  const std::int64_t value = (*where.at.slots)[k].value;
  const keyval_rec& kv = keyval(k);
  int rc = 0;
  if (kv.del != nullptr) {
    if (int e = run_delete(kv, obj, k, value, kind, &rc)) return e;
  }
  if (rc != 0) {
    if (mode == 0 && kind == AttrKind::window)
      return attr_hooks.window_error(obj, int(Err::delete_callback_failed), ERR_NO_VALUE, 1);
    if (mode == 0)
      return _do_error(where.error_comm, int(Err::delete_callback_failed), ERR_NO_VALUE, 1);
    _do_error(MPI_COMM_WORLD_HANDLE, int(Err::finalize_delete_failed), rc, 1);
    // The function's own code goes back, not the result of the report.
    return rc;
  }
  // The function may have grown the slots, or deleted this very attribute itself.
  if (attr_slot_t* s = find_slot(locate(obj, kind).at, k)) {
    s->present = 0;
    drop_ref(keyval_kind, k);
  }
  return 0;
}

// Replacing a value first runs the delete function on the old one; if that fails, the old value
// stays and the new one is not stored.
int _mpi_attr_put(int obj, int k, std::int64_t value, AttrKind kind) {
  if (find_slot(locate(obj, kind).at, k) != nullptr) {
    if (int rc = delete_callback(obj, k, kind, 0)) return rc;
  }
  // Located only after the delete function has run, as that may have grown the array.
  const SlotArray a = locate(obj, kind).at;
  if (k >= *a.nslots) grow(a, k);
  attr_slot_t& s = (*a.slots)[k];
  // A delete function that stored under this keyval again has taken the reference already.
  if (!s.present) take_ref(keyval_kind, k);
  s = {1, value};
  return 0;
}

// *value is written only when the attribute is set.
bool attr_get(int obj, int k, AttrKind kind, std::int64_t* value) {
  const attr_slot_t* s = find_slot(locate(obj, kind).at, k);
  if (s != nullptr) *value = s->value;
  return s != nullptr;
}

int copy_attributes(int from, int to, AttrKind kind) {
  const int error_comm = locate(from, kind).error_comm;
  // The copy functions may change the old object's slots: each step reads them afresh.
  for (int k = 0; k < *locate(from, kind).at.nslots; ++k) {
    const attr_slot_t* s = find_slot(locate(from, kind).at, k);
    if (s == nullptr) continue;
    const std::int64_t value = s->value;
    const keyval_rec& kv = keyval(k);
    if (kv.copy == nullptr) continue;
    std::int64_t out = 0;
    int flag = 0, rc = 0;
    if (int e = run_copy(kv, from, k, value, kind, &out, &flag, &rc)) return e;
    // Stops at the first failure; the attributes copied before it remain on the new object for the
    // caller to deal with.
    if (rc != 0) return _do_error(error_comm, int(Err::copy_callback_failed), ERR_NO_VALUE, 1);
    if (flag != 0) {
      if (int e = _mpi_attr_put(to, k, out, kind)) return e;
    }
  }
  return 0;
}

int delete_attributes(int obj, AttrKind kind) {
  // Relies on the enumerators for communicators coming before those for windows and datatypes.
  const bool is_comm = kind <= AttrKind::comm_mpi1;
  for (int k = 0; k < *locate(obj, kind).at.nslots; ++k) {
    if (find_slot(locate(obj, kind).at, k) == nullptr) continue;
    // For a communicator the keyval's own kind is passed, so run_delete gives functions of the
    // older Fortran interface 32-bit arguments; locate finds the same slots for all three
    // communicator kinds.
    if (int e = delete_callback(obj, k, is_comm ? keyval(k).object_kind : kind, 0)) return e;
  }
  return 0;
}

int delete_self_attributes() {
  for (int k = 0; k < comm(MPI_COMM_SELF_HANDLE).nslots; ++k) {
    if (find_slot(locate(MPI_COMM_SELF_HANDLE, AttrKind::comm).at, k) == nullptr) continue;
    // Mode 1 returns the delete function's own code, and the first failure leaves the later
    // attributes in place.
    if (int rc = delete_callback(MPI_COMM_SELF_HANDLE, k, AttrKind::comm, 1)) return rc;
  }
  return 0;
}

namespace {

bool valid_keyval(int k) { return valid_handle(keyval_kind, k); }

// Which keyvals a call accepts: the first interface generation takes predefined and
// MPI_Keyval_create keyvals, the second predefined and MPI_Comm_create_keyval ones.
enum class Generation { mpi1, mpi2 };
bool accepts(Generation gen, int k) {
  const AttrKind kind = keyval(k).object_kind;
  return kind == AttrKind::predefined ||
         kind == (gen == Generation::mpi1 ? AttrKind::comm_mpi1 : AttrKind::comm);
}

// The keyval checks of the attribute calls, reported on `c` with the keyval as value: invalid
// (137), predefined where the call changes it (124), of the other generation (259).
int check_keyval(int c, int k, Generation gen, bool changes) {
  // Validity comes first, since the later tests look into the keyval's record. A keyval from
  // MPI_Keyval_create given to MPI_Comm_get_attr passes this test and fails the last one with 259.
  if (!valid_keyval(k)) return _do_error(c, int(Err::bad_keyval), k, 1);
  if (changes && predefined(keyval_kind, k)) return _do_error(c, int(Err::predefined_keyval), k, 1);
  if (!accepts(gen, k)) return _do_error(c, int(Err::keyval_wrong_kind), k, 1);
  return 0;
}

int free_keyval(int* k, Generation gen) {
  if (int e = refuse_null(k, gen == Generation::mpi1 ? Arg::keyval : Arg::comm_keyval)) return e;
  if (int e = check_keyval(MPI_COMM_WORLD_HANDLE, *k, gen, true)) return e;
  // Gives up the program's handle only: attributes still set under the keyval hold references of
  // their own.
  _release(keyval_kind, k);
  return 0;
}

int put(int c, int k, std::int64_t value, Generation gen, AttrKind kind) {
  if (int e = check_comm(c)) return e;
  if (int e = check_keyval(c, k, gen, true)) return e;
  return _mpi_attr_put(c, k, value, kind);
}

int get(int c, int k, std::int64_t* value, int* flag, Generation gen) {
  if (int e = check_comm(c)) return e;
  if (int e = check_keyval(c, k, gen, false)) return e;
  // read_attribute passes null on purpose when the caller's address is null, so that it is refused
  // here with the communicator known.
  if (int e = refuse_null(value, Arg::attribute_val, c)) return e;
  if (int e = refuse_null(flag, Arg::flag, c)) return e;
  *flag = attr_get(c, k, AttrKind::comm, value) ? 1 : 0;
  return 0;
}

int remove(int c, int k, Generation gen, AttrKind kind) {
  if (int e = check_comm(c)) return e;
  if (int e = check_keyval(c, k, gen, true)) return e;
  // An attribute that is not set is no error, and this test also meets delete_callback's need for
  // a filled slot.
  if (find_slot(locate(c, kind).at, k) == nullptr) return 0;
  return delete_callback(c, k, kind, 0);
}

}  // namespace

int keyval_create(void (*copy)(), void (*del)(), int* k, std::int64_t extra) {
  if (int e = refuse_null(k, Arg::keyval)) return e;
  // The kind comm_mpi1 both ties the keyval to the first generation's calls and selects 32-bit
  // arguments for Fortran callbacks.
  _make_key(copy, del, k, extra, AttrKind::comm_mpi1, 1);
  return 0;
}
int keyval_free(int* k) { return free_keyval(k, Generation::mpi1); }
int comm_create_keyval(void (*copy)(), void (*del)(), int* k, std::int64_t extra) {
  if (int e = refuse_null(k, Arg::comm_keyval)) return e;
  _make_key(copy, del, k, extra, AttrKind::comm, 1);
  return 0;
}
int comm_free_keyval(int* k) { return free_keyval(k, Generation::mpi2); }

int attr_put(int c, int k, std::int64_t value) {
  return put(c, k, value, Generation::mpi1, AttrKind::comm_mpi1);
}
int attr_get(int c, int k, std::int64_t* value, int* flag) {
  return get(c, k, value, flag, Generation::mpi1);
}
int attr_delete(int c, int k) { return remove(c, k, Generation::mpi1, AttrKind::comm_mpi1); }
int comm_set_attr(int c, int k, std::int64_t value) {
  return put(c, k, value, Generation::mpi2, AttrKind::comm);
}
int comm_get_attr(int c, int k, std::int64_t* value, int* flag) {
  return get(c, k, value, flag, Generation::mpi2);
}
int comm_delete_attr(int c, int k) { return remove(c, k, Generation::mpi2, AttrKind::comm); }

int comm_set_name(int c, const char* name) {
  if (int e = check_comm(c)) return e;
  if (int e = refuse_null(name, Arg::comm_name, c)) return e;
  set_object_name(&comm(c).name, name);
  return 0;
}

int comm_get_name(int c, char* name, int* length) {
  if (int e = check_comm(c)) return e;
  if (int e = refuse_null(name, Arg::comm_name, c)) return e;
  if (int e = refuse_null(length, Arg::resultlen, c)) return e;
  // An object without a name reads as an empty string of length 0. The length leaves out the
  // ending zero: "abc" gives 3.
  const char* stored = comm(c).name != nullptr ? comm(c).name : "";
  std::strcpy(name, stored);
  *length = int(std::strlen(stored));
  return 0;
}

}  // namespace mpi
