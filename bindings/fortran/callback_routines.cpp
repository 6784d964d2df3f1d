// The Fortran routines around callbacks and attributes: keyval creators and the generalized
// request, whose records are marked so that the core calls their Fortran routines by reference;
// the attribute setters and queries; the predefined copy and delete routines; and data
// representations, whose Fortran routines C calls through adapters.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bindings/fortran/own_routines.h"
#include "bindings/fortran/strings.h"
#include "bindings/record_lock.h"
#include "mpi/comm/attributes.h"
#include "mpi/core/memory.h"
#include "mpi/core/request_record.h"

#pragma weak MPI_Keyval_create
#pragma weak MPI_Comm_create_keyval
#pragma weak MPI_Type_create_keyval
#pragma weak MPI_Win_create_keyval
#pragma weak MPI_Grequest_start
#pragma weak MPI_Attr_put
#pragma weak MPI_Attr_get
#pragma weak MPI_Comm_set_attr
#pragma weak MPI_Comm_get_attr
#pragma weak MPI_Type_set_attr
#pragma weak MPI_Type_get_attr
#pragma weak MPI_Win_set_attr
#pragma weak MPI_Win_get_attr
#pragma weak MPI_Register_datarep

namespace tavo::fortran {
namespace {

using bindings::RecordLock;

// A Fortran routine passed where C takes a callback; the core calls it by the record's language.
template <class To, class From>
To* as_callback(From* routine) {
  return reinterpret_cast<To*>(reinterpret_cast<void (*)()>(routine));
}

void* as_pointer(std::int64_t value) { return reinterpret_cast<void*>(value); }

// Marking runs after the C call returned; the new keyval or request is not yet known to the
// program, so none of its callbacks can run in between.
void mark_keyval(int result, const MPI_Fint* keyval) {
  if (result != MPI_SUCCESS) return;
  RecordLock lock;
  mpi::keyval(*keyval).language = mpi::Language::fortran;
}

void mark_request(int result, const MPI_Fint* request) {
  if (result != MPI_SUCCESS) return;
  RecordLock lock;
  mpi::row<mpi::req_rec>(*request).lang = mpi::GrLanguage::fortran;
}

// A Fortran routine as it arrives: C only stores it, and the core calls it by reference.
using Copy = FortranProcedure;

// Every predefined attribute except the window base is the address of a variable; the Fortran
// caller gets the variable's value, read at its own width. The window base, like the attributes
// of the program's own keyvals, is the value itself.
std::int64_t attribute_word(MPI_Fint keyval, void* value) {
  using mpi::PredefinedKeyval;
  if (keyval < 0 || keyval >= mpi::predefined_keyvals || keyval == int(PredefinedKeyval::win_base))
    return reinterpret_cast<std::int64_t>(value);
  if (keyval == int(PredefinedKeyval::win_size)) {
    std::int64_t word = 0;
    std::memcpy(&word, value, sizeof word);
    return word;
  }
  std::int32_t word = 0;
  std::memcpy(&word, value, sizeof word);
  return word;
}

template <int (*get)(int, int, void*, int*)>
void get_attribute(const MPI_Fint* object, const MPI_Fint* keyval, std::int64_t* value,
                   MPI_Fint* flag, MPI_Fint* error) {
  void* c_value = nullptr;
  int found = 0;
  *error = get(*object, *keyval, &c_value, &found);
  if (*error != MPI_SUCCESS) return;
  *flag = found;
  if (found) *value = attribute_word(*keyval, c_value);
}

}  // namespace

// Keyvals and generalized requests

TAVO_FORTRAN_BODY(mpi_keyval_create)
(Copy* copy, Copy* del, MPI_Fint* keyval, const MPI_Fint* extra_state, MPI_Fint* error) {
  *error =
      MPI_Keyval_create(as_callback<MPI_Copy_function>(copy), as_callback<MPI_Delete_function>(del),
                        keyval, as_pointer(*extra_state));
  mark_keyval(*error, keyval);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_keyval_create, "MPI_KEYVAL_CREATE", "mpi_keyval_create")

TAVO_FORTRAN_BODY(mpi_comm_create_keyval)
(Copy* copy, Copy* del, MPI_Fint* keyval, const std::int64_t* extra_state, MPI_Fint* error) {
  *error = MPI_Comm_create_keyval(as_callback<MPI_Comm_copy_attr_function>(copy),
                                  as_callback<MPI_Comm_delete_attr_function>(del), keyval,
                                  as_pointer(*extra_state));
  mark_keyval(*error, keyval);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_comm_create_keyval, "MPI_COMM_CREATE_KEYVAL",
                   "mpi_comm_create_keyval")

TAVO_FORTRAN_BODY(mpi_type_create_keyval)
(Copy* copy, Copy* del, MPI_Fint* keyval, const std::int64_t* extra_state, MPI_Fint* error) {
  *error = MPI_Type_create_keyval(as_callback<MPI_Type_copy_attr_function>(copy),
                                  as_callback<MPI_Type_delete_attr_function>(del), keyval,
                                  as_pointer(*extra_state));
  mark_keyval(*error, keyval);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_type_create_keyval, "MPI_TYPE_CREATE_KEYVAL",
                   "mpi_type_create_keyval")

TAVO_FORTRAN_BODY(mpi_win_create_keyval)
(Copy* copy, Copy* del, MPI_Fint* keyval, const std::int64_t* extra_state, MPI_Fint* error) {
  *error = MPI_Win_create_keyval(as_callback<MPI_Win_copy_attr_function>(copy),
                                 as_callback<MPI_Win_delete_attr_function>(del), keyval,
                                 as_pointer(*extra_state));
  mark_keyval(*error, keyval);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_win_create_keyval, "MPI_WIN_CREATE_KEYVAL",
                   "mpi_win_create_keyval")

TAVO_FORTRAN_BODY(mpi_grequest_start)
(Copy* query, Copy* free, Copy* cancel, const std::int64_t* extra_state, MPI_Fint* request,
 MPI_Fint* error) {
  *request = MPI_REQUEST_NULL;
  *error = MPI_Grequest_start(as_callback<MPI_Grequest_query_function>(query),
                              as_callback<MPI_Grequest_free_function>(free),
                              as_callback<MPI_Grequest_cancel_function>(cancel),
                              as_pointer(*extra_state), request);
  mark_request(*error, request);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_grequest_start, "MPI_GREQUEST_START", "mpi_grequest_start")

// Attributes. The MPI-1 forms carry 4-byte values, sign-extended on the way in and cut to their
// low 32 bits on the way out.

TAVO_FORTRAN_BODY(mpi_attr_put)
(const MPI_Fint* comm, const MPI_Fint* keyval, const MPI_Fint* value, MPI_Fint* error) {
  *error = MPI_Attr_put(*comm, *keyval, as_pointer(*value));
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_attr_put, "MPI_ATTR_PUT", "mpi_attr_put")

TAVO_FORTRAN_BODY(mpi_attr_get)
(const MPI_Fint* comm, const MPI_Fint* keyval, MPI_Fint* value, MPI_Fint* flag, MPI_Fint* error) {
  std::int64_t wide = 0;
  int found = 0;
  get_attribute<&MPI_Attr_get>(comm, keyval, &wide, &found, error);
  if (*error != MPI_SUCCESS) return;
  *flag = found;
  if (found) *value = static_cast<MPI_Fint>(static_cast<std::uint32_t>(wide));
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_attr_get, "MPI_ATTR_GET", "mpi_attr_get")

TAVO_FORTRAN_BODY(mpi_comm_set_attr)
(const MPI_Fint* comm, const MPI_Fint* keyval, const std::int64_t* value, MPI_Fint* error) {
  *error = MPI_Comm_set_attr(*comm, *keyval, as_pointer(*value));
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_comm_set_attr, "MPI_COMM_SET_ATTR", "mpi_comm_set_attr")

TAVO_FORTRAN_BODY(mpi_type_set_attr)
(const MPI_Fint* type, const MPI_Fint* keyval, const std::int64_t* value, MPI_Fint* error) {
  *error = MPI_Type_set_attr(*type, *keyval, as_pointer(*value));
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_type_set_attr, "MPI_TYPE_SET_ATTR", "mpi_type_set_attr")

TAVO_FORTRAN_BODY(mpi_win_set_attr)
(const MPI_Fint* win, const MPI_Fint* keyval, const std::int64_t* value, MPI_Fint* error) {
  *error = MPI_Win_set_attr(*win, *keyval, as_pointer(*value));
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_win_set_attr, "MPI_WIN_SET_ATTR", "mpi_win_set_attr")

TAVO_FORTRAN_BODY(mpi_comm_get_attr)
(const MPI_Fint* comm, const MPI_Fint* keyval, std::int64_t* value, MPI_Fint* flag,
 MPI_Fint* error) {
  get_attribute<&MPI_Comm_get_attr>(comm, keyval, value, flag, error);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_comm_get_attr, "MPI_COMM_GET_ATTR", "mpi_comm_get_attr")

TAVO_FORTRAN_BODY(mpi_type_get_attr)
(const MPI_Fint* type, const MPI_Fint* keyval, std::int64_t* value, MPI_Fint* flag,
 MPI_Fint* error) {
  get_attribute<&MPI_Type_get_attr>(type, keyval, value, flag, error);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_type_get_attr, "MPI_TYPE_GET_ATTR", "mpi_type_get_attr")

TAVO_FORTRAN_BODY(mpi_win_get_attr)
(const MPI_Fint* win, const MPI_Fint* keyval, std::int64_t* value, MPI_Fint* flag,
 MPI_Fint* error) {
  get_attribute<&MPI_Win_get_attr>(win, keyval, value, flag, error);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_win_get_attr, "MPI_WIN_GET_ATTR", "mpi_win_get_attr")

// The predefined copy and delete routines, called by reference with the error argument last. The
// null routines of the four families share one body each.

TAVO_FORTRAN_BODY(mpi_null_copy_fn)
(const MPI_Fint*, const MPI_Fint*, const MPI_Fint*, const MPI_Fint*, MPI_Fint*, MPI_Fint* flag,
 MPI_Fint* error) {
  *flag = 0;
  *error = MPI_SUCCESS;
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_null_copy_fn, "MPI_NULL_COPY_FN", "mpi_null_copy_fn")
TAVO_FORTRAN_TAGGED_NAMES(tavo_fortran_mpi_null_copy_fn, tavo_fortran_comm_null_copy,
                          "MPI_COMM_NULL_COPY_FN", "mpi_comm_null_copy_fn")
TAVO_FORTRAN_TAGGED_NAMES(tavo_fortran_mpi_null_copy_fn, tavo_fortran_type_null_copy,
                          "MPI_TYPE_NULL_COPY_FN", "mpi_type_null_copy_fn")
TAVO_FORTRAN_TAGGED_NAMES(tavo_fortran_mpi_null_copy_fn, tavo_fortran_win_null_copy,
                          "MPI_WIN_NULL_COPY_FN", "mpi_win_null_copy_fn")

TAVO_FORTRAN_BODY(mpi_null_delete_fn)
(const MPI_Fint*, const MPI_Fint*, const MPI_Fint*, const MPI_Fint*, MPI_Fint* error) {
  *error = MPI_SUCCESS;
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_null_delete_fn, "MPI_NULL_DELETE_FN", "mpi_null_delete_fn")
TAVO_FORTRAN_TAGGED_NAMES(tavo_fortran_mpi_null_delete_fn, tavo_fortran_comm_null_delete,
                          "MPI_COMM_NULL_DELETE_FN", "mpi_comm_null_delete_fn")
TAVO_FORTRAN_TAGGED_NAMES(tavo_fortran_mpi_null_delete_fn, tavo_fortran_type_null_delete,
                          "MPI_TYPE_NULL_DELETE_FN", "mpi_type_null_delete_fn")
TAVO_FORTRAN_TAGGED_NAMES(tavo_fortran_mpi_null_delete_fn, tavo_fortran_win_null_delete,
                          "MPI_WIN_NULL_DELETE_FN", "mpi_win_null_delete_fn")

TAVO_FORTRAN_BODY(mpi_dup_fn)
(const MPI_Fint*, const MPI_Fint*, const MPI_Fint*, const MPI_Fint* in, MPI_Fint* out,
 MPI_Fint* flag, MPI_Fint* error) {
  *out = *in;
  *flag = 1;
  *error = MPI_SUCCESS;
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_dup_fn, "MPI_DUP_FN", "mpi_dup_fn")

// The duplicate routines of the three MPI-2 families copy 8-byte values and have no profiling
// names.
TAVO_FORTRAN_BODY(mpi_comm_dup_fn)
(const MPI_Fint*, const MPI_Fint*, const MPI_Aint*, const MPI_Aint* in, MPI_Aint* out,
 MPI_Fint* flag, MPI_Fint* error) {
  *out = *in;
  *flag = 1;
  *error = MPI_SUCCESS;
}
TAVO_FORTRAN_USER_NAMES(tavo_fortran_mpi_comm_dup_fn, "MPI_COMM_DUP_FN", "mpi_comm_dup_fn")
TAVO_FORTRAN_TAGGED_USER_NAMES(tavo_fortran_mpi_comm_dup_fn, tavo_fortran_type_dup,
                               "MPI_TYPE_DUP_FN", "mpi_type_dup_fn")
TAVO_FORTRAN_TAGGED_USER_NAMES(tavo_fortran_mpi_comm_dup_fn, tavo_fortran_win_dup, "MPI_WIN_DUP_FN",
                               "mpi_win_dup_fn")

// Data representations. C calls its callbacks with the datatype and count by value and without an
// error argument, so the Fortran routines are registered behind three C adapters, whose extra
// state is a record of the routines and of the program's own extra state. A representation is
// never released, and neither is its record.

namespace {

using FortranConversion = void(void* userbuf, MPI_Fint* datatype, MPI_Fint* count, void* filebuf,
                               MPI_Offset* position, std::int64_t* extra_state, MPI_Fint* error);
using FortranExtent = void(MPI_Fint* datatype, MPI_Aint* extent, std::int64_t* extra_state,
                           MPI_Fint* error);

struct FortranDatarep {
  FortranConversion* read;
  FortranConversion* write;
  FortranExtent* extent;
  std::int64_t extra_state;
};

int convert(FortranConversion* routine, void* userbuf, MPI_Datatype datatype, int count,
            void* filebuf, MPI_Offset position, FortranDatarep& rep) {
  MPI_Fint error = MPI_SUCCESS;
  routine(userbuf, &datatype, &count, filebuf, &position, &rep.extra_state, &error);
  return error;
}

int read_adapter(void* userbuf, MPI_Datatype datatype, int count, void* filebuf,
                 MPI_Offset position, void* extra_state) {
  auto& rep = *static_cast<FortranDatarep*>(extra_state);
  return convert(rep.read, userbuf, datatype, count, filebuf, position, rep);
}

int write_adapter(void* userbuf, MPI_Datatype datatype, int count, void* filebuf,
                  MPI_Offset position, void* extra_state) {
  auto& rep = *static_cast<FortranDatarep*>(extra_state);
  return convert(rep.write, userbuf, datatype, count, filebuf, position, rep);
}

int extent_adapter(MPI_Datatype datatype, MPI_Aint* extent, void* extra_state) {
  auto& rep = *static_cast<FortranDatarep*>(extra_state);
  MPI_Fint error = MPI_SUCCESS;
  rep.extent(&datatype, extent, &rep.extra_state, &error);
  return error;
}

}  // namespace

// Stands for "no conversion" in the read and write arguments of MPI_REGISTER_DATAREP; never called.
TAVO_FORTRAN_BODY(mpi_conversion_fn_null)
(void*, const MPI_Fint*, const MPI_Fint*, void*, const MPI_Offset*, const MPI_Aint*, MPI_Fint*) {}
TAVO_FORTRAN_USER_NAMES(tavo_fortran_mpi_conversion_fn_null, "MPI_CONVERSION_FN_NULL",
                        "mpi_conversion_fn_null")

namespace {

bool is_conversion_fn_null(FortranProcedure* routine) {
  const auto* address = reinterpret_cast<const void*>(routine);
  static const void* const spellings[] = {
      reinterpret_cast<const void*>(tavo_fortran_mpi_conversion_fn_null_0),
      reinterpret_cast<const void*>(tavo_fortran_mpi_conversion_fn_null_1),
      reinterpret_cast<const void*>(tavo_fortran_mpi_conversion_fn_null_2),
      reinterpret_cast<const void*>(tavo_fortran_mpi_conversion_fn_null_3),
      reinterpret_cast<const void*>(tavo_fortran_mpi_conversion_fn_null_4),
      reinterpret_cast<const void*>(tavo_fortran_mpi_conversion_fn_null_5),
  };
  for (const void* spelling : spellings) {
    if (address == spelling) return true;
  }
  return routine == nullptr;
}

}  // namespace

TAVO_FORTRAN_BODY(mpi_register_datarep)
(const char* datarep, FortranProcedure* read, FortranProcedure* write, FortranProcedure* extent,
 const MPI_Aint* extra_state, MPI_Fint* error, HiddenLength datarep_length) {
  InText name(datarep, datarep_length);
  auto* rep = static_cast<FortranDatarep*>(mpi::_mem_alloc(sizeof(FortranDatarep)));
  *rep = {as_callback<FortranConversion>(read), as_callback<FortranConversion>(write),
          as_callback<FortranExtent>(extent), *extra_state};
  *error = MPI_Register_datarep(name.c_str(), is_conversion_fn_null(read) ? nullptr : read_adapter,
                                is_conversion_fn_null(write) ? nullptr : write_adapter,
                                extent_adapter, rep);
  if (*error != MPI_SUCCESS) std::free(rep);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_register_datarep, "MPI_REGISTER_DATAREP",
                   "mpi_register_datarep")

}  // namespace tavo::fortran
