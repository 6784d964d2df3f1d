// The keyval and attribute routines of the C interface. An attribute is an address-sized word;
// a read stores it through the address the caller gives.
#include <mpi.h>

#include <cstdint>

#include "mpi/comm/attributes.h"
#include "mpi/comm/entry_frame.h"
#include "mpi/core/entry_point.h"

namespace mpi {

namespace {

// A null pointer becomes 0, and read_attribute turns the word back into the same pointer.
std::int64_t word(void* p) { return reinterpret_cast<std::intptr_t>(p); }

// Erases the signature so that all callbacks share one field of the keyval. The pointer must be
// cast back to its true type before it is called, which run_copy and run_delete do by the keyval's
// language.
template <class F>
void (*callback(F* f))() {
  return reinterpret_cast<void (*)()>(f);
}

// Stores the attribute's word through the caller's address when there is one; a null address is
// handed on for the reader to refuse.
using AttrGet = int (*)(int comm, int keyval, std::int64_t* value, int* flag);
int read_attribute(AttrGet get, int comm, int keyval, void* attribute_val, int* flag) {
  std::int64_t value = 0;
  const int rc = get(comm, keyval, attribute_val != nullptr ? &value : nullptr, flag);
  // rc is tested first because a null flag comes back as an error and must not be read. When the
  // attribute is not set, the caller's variable is left untouched.
  if (rc == 0 && *flag) *static_cast<void**>(attribute_val) = reinterpret_cast<void*>(value);
  return rc;
}

}  // namespace

// There is no communicator to name here, so the call is framed but not traced.
MPI_ENTRY(int, Keyval_create, MPI_Copy_function* copy_fn, MPI_Delete_function* delete_fn,
          int* keyval, void* extra_state) {
  return framed("MPI_Keyval_create", [&] {
    return keyval_create(callback(copy_fn), callback(delete_fn), keyval, word(extra_state));
  });
}

MPI_ENTRY(int, Keyval_free, int* keyval) {
  return framed("MPI_Keyval_free", [&] { return keyval_free(keyval); });
}

// The pointer itself is the value: what it points to is neither read nor copied, so the program
// must keep it alive.
MPI_ENTRY(int, Attr_put, MPI_Comm comm, int keyval, void* attribute_val) {
  return framed("MPI_Attr_put", [&] {
    return traced(comm, [&] { return attr_put(comm, keyval, word(attribute_val)); });
  });
}

MPI_ENTRY(int, Attr_get, MPI_Comm comm, int keyval, void* attribute_val, int* flag) {
  return framed("MPI_Attr_get", [&] {
    // attr_get is overloaded; the type AttrGet selects the form with the argument checks.
    return traced(comm,
                  [&] { return read_attribute(attr_get, comm, keyval, attribute_val, flag); });
  });
}

// Deleting an attribute that is not set succeeds and runs no delete function.
MPI_ENTRY(int, Attr_delete, MPI_Comm comm, int keyval) {
  return framed("MPI_Attr_delete",
                [&] { return traced(comm, [&] { return attr_delete(comm, keyval); }); });
}

// Makes a keyval of the second generation, which MPI_Attr_put, MPI_Attr_get and MPI_Attr_delete
// refuse, just as the MPI_Comm_ calls refuse one from MPI_Keyval_create.
MPI_ENTRY(int, Comm_create_keyval, MPI_Comm_copy_attr_function* comm_copy_attr_fn,
          MPI_Comm_delete_attr_function* comm_delete_attr_fn, int* comm_keyval, void* extra_state) {
  return framed("MPI_Comm_create_keyval", [&] {
    return comm_create_keyval(callback(comm_copy_attr_fn), callback(comm_delete_attr_fn),
                              comm_keyval, word(extra_state));
  });
}

MPI_ENTRY(int, Comm_free_keyval, int* comm_keyval) {
  return framed("MPI_Comm_free_keyval", [&] { return comm_free_keyval(comm_keyval); });
}

MPI_ENTRY(int, Comm_set_attr, MPI_Comm comm, int comm_keyval, void* attribute_val) {
  return framed("MPI_Comm_set_attr", [&] {
    return traced(comm, [&] { return comm_set_attr(comm, comm_keyval, word(attribute_val)); });
  });
}

MPI_ENTRY(int, Comm_get_attr, MPI_Comm comm, int comm_keyval, void* attribute_val, int* flag) {
  return framed("MPI_Comm_get_attr", [&] {
    return traced(comm, [&] {
      // Stores a pointer-sized word, so attribute_val must be the address of a pointer-sized
      // variable even when the attribute was set from an integer.
      return read_attribute(comm_get_attr, comm, comm_keyval, attribute_val, flag);
    });
  });
}

MPI_ENTRY(int, Comm_delete_attr, MPI_Comm comm, int comm_keyval) {
  return framed("MPI_Comm_delete_attr",
                [&] { return traced(comm, [&] { return comm_delete_attr(comm, comm_keyval); }); });
}

}  // namespace mpi
