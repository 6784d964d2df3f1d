// The Fortran routines with character arguments. The hidden lengths follow the error argument, in
// the order of the character arguments.
#include "bindings/fortran/own_routines.h"
#include "bindings/fortran/strings.h"

#pragma weak MPI_Info_set
#pragma weak MPI_Info_delete
#pragma weak MPI_Info_get
#pragma weak MPI_Info_get_valuelen
#pragma weak MPI_Info_get_nthkey
#pragma weak MPI_File_open
#pragma weak MPI_File_delete
#pragma weak MPI_File_set_view
#pragma weak MPI_File_get_view
#pragma weak MPI_Pack_external
#pragma weak MPI_Unpack_external
#pragma weak MPI_Pack_external_size
#pragma weak MPI_Add_error_string
#pragma weak MPI_Comm_set_name
#pragma weak MPI_Type_set_name
#pragma weak MPI_Win_set_name
#pragma weak MPI_Comm_get_name
#pragma weak MPI_Type_get_name
#pragma weak MPI_Win_get_name
#pragma weak MPI_Error_string
#pragma weak MPI_Get_processor_name

namespace tavo::fortran {
namespace {

// The longest texts the C routines write, their NUL included.
using InfoKey = OutText<MPI_MAX_INFO_KEY>;
using InfoValue = OutText<MPI_MAX_INFO_VAL>;
using ObjectName = OutText<MPI_MAX_OBJECT_NAME>;
using DatarepName = OutText<MPI_MAX_DATAREP_STRING>;
using ErrorText = OutText<MPI_MAX_ERROR_STRING>;
using ProcessorName = OutText<MPI_MAX_PROCESSOR_NAME>;

// Names of communicators, datatypes and windows: one body for each direction.
template <int (*set)(int, const char*)>
void set_name(const MPI_Fint* object, const char* name, MPI_Fint* error, HiddenLength length) {
  // The copy lives until the wrapper returns, so the pointer C receives is valid for the whole
  // call and not after it. An all-blank name reaches C as an empty string.
  InText text(name, length);
  *error = set(*object, text.c_str());
}

// C writes the name into a local buffer and its length into a local integer, and the caller's
// variables change only after success. For the name "halo", a variable of 6 characters receives
// "halo" and two blanks with resultlen 4; one of 3 characters receives "hal" with resultlen 3.
template <int (*get)(int, char*, int*)>
void get_name(const MPI_Fint* object, char* name, MPI_Fint* resultlen, MPI_Fint* error,
              HiddenLength length) {
  ObjectName text;
  int c_length = 0;
  *error = get(*object, text.c_str(), &c_length);
  // This must come before deliver, which compares the value already in resultlen with the
  // variable's length and lowers it. In the other order the cut would act on whatever the caller
  // had there, and the uncut C length would then overwrite it.
  if (*error == MPI_SUCCESS) *resultlen = c_length;
  text.deliver(*error, name, length, resultlen);
}

}  // namespace

// Info objects

TAVO_FORTRAN_BODY(mpi_info_set)
(const MPI_Fint* info, const char* key, const char* value, MPI_Fint* error, HiddenLength key_length,
 HiddenLength value_length) {
  // Each string is trimmed by its own hidden length, and exchanging the two would cut one string
  // or read past the other. A key "no_locks" in a variable of 10 characters reaches C as 8
  // characters and a NUL.
  InText c_key(key, key_length), c_value(value, value_length);
  *error = MPI_Info_set(*info, c_key.c_str(), c_value.c_str());
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_info_set, "MPI_INFO_SET", "mpi_info_set")

TAVO_FORTRAN_BODY(mpi_info_delete)
(const MPI_Fint* info, const char* key, MPI_Fint* error, HiddenLength key_length) {
  // Only trailing blanks are dropped; a leading blank stays part of the key.
  InText c_key(key, key_length);
  *error = MPI_Info_delete(*info, c_key.c_str());
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_info_delete, "MPI_INFO_DELETE", "mpi_info_delete")

TAVO_FORTRAN_BODY(mpi_info_get_valuelen)
(const MPI_Fint* info, const char* key, MPI_Fint* valuelen, MPI_Fint* flag, MPI_Fint* error,
 HiddenLength key_length) {
  // Only the key needs converting. Unlike in mpi_info_get, valuelen and flag go to C directly,
  // with no local copy that would shield them when the call fails.
  InText c_key(key, key_length);
  *error = MPI_Info_get_valuelen(*info, c_key.c_str(), valuelen, flag);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_info_get_valuelen, "MPI_INFO_GET_VALUELEN",
                   "mpi_info_get_valuelen")

// The value reaches the Fortran variable only when the key was found.
TAVO_FORTRAN_BODY(mpi_info_get)
(const MPI_Fint* info, const char* key, const MPI_Fint* valuelen, char* value, MPI_Fint* flag,
 MPI_Fint* error, HiddenLength key_length, HiddenLength value_length) {
  InText c_key(key, key_length);
  // The buffer has a fixed size, whatever valuelen the caller passes. The length given to C is
  // therefore capped at one less than that size, which leaves a place for the NUL.
  InfoValue text;
  // C writes at most valuelen characters and the NUL; a negative length still reaches C.
  const int room = *valuelen < MPI_MAX_INFO_VAL - 1 ? *valuelen : MPI_MAX_INFO_VAL - 1;
  // Starting at zero means that a call that fails before setting it counts as not found, so the
  // value is not delivered.
  int found = 0;
  *error = MPI_Info_get(*info, c_key.c_str(), room, text.c_str(), &found);
  // A key that is not found is still a success: flag becomes 0. After an error flag keeps the
  // caller's value.
  if (*error == MPI_SUCCESS) *flag = found;
  // Without the test a missing key would deliver the empty buffer and blank the whole variable.
  // With valuelen 5, the stored value "abcdefgh" arrives as "abcde", and a variable of 8
  // characters ends in three blanks.
  if (found) text.deliver(*error, value, value_length);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_info_get, "MPI_INFO_GET", "mpi_info_get")

TAVO_FORTRAN_BODY(mpi_info_get_nthkey)
(const MPI_Fint* info, const MPI_Fint* n, char* key, MPI_Fint* error, HiddenLength key_length) {
  // The number n goes to C unshifted, because MPI numbers the keys from 0 in Fortran too, unlike
  // the array indices that the completion routines raise by one.
  InfoKey text;
  *error = MPI_Info_get_nthkey(*info, *n, text.c_str());
  // There is no length argument here, so a key longer than the variable is cut without the caller
  // being told.
  text.deliver(*error, key, key_length);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_info_get_nthkey, "MPI_INFO_GET_NTHKEY", "mpi_info_get_nthkey")

// Files

TAVO_FORTRAN_BODY(mpi_file_open)
(const MPI_Fint* comm, const char* filename, const MPI_Fint* amode, const MPI_Fint* info,
 MPI_Fint* file, MPI_Fint* error, HiddenLength filename_length) {
  // Fortran cannot tell padding from a blank that ends the name, so a file whose name really ends
  // in a blank cannot be opened through this routine.
  InText name(filename, filename_length);
  *error = MPI_File_open(*comm, name.c_str(), *amode, *info, file);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_file_open, "MPI_FILE_OPEN", "mpi_file_open")

TAVO_FORTRAN_BODY(mpi_file_delete)
(const char* filename, const MPI_Fint* info, MPI_Fint* error, HiddenLength filename_length) {
  // The file name is the first argument, yet its hidden length still comes last, after error.
  InText name(filename, filename_length);
  *error = MPI_File_delete(name.c_str(), *info);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_file_delete, "MPI_FILE_DELETE", "mpi_file_delete")

TAVO_FORTRAN_BODY(mpi_file_set_view)
(const MPI_Fint* file, const MPI_Offset* disp, const MPI_Fint* etype, const MPI_Fint* filetype,
 const char* datarep, const MPI_Fint* info, MPI_Fint* error, HiddenLength datarep_length) {
  // Trimming lets a padded "native" match the representation's name in C. The displacement is read
  // as a whole MPI_Offset, so the caller's integer must be of that kind.
  InText name(datarep, datarep_length);
  *error = MPI_File_set_view(*file, *disp, *etype, *filetype, name.c_str(), *info);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_file_set_view, "MPI_FILE_SET_VIEW", "mpi_file_set_view")

TAVO_FORTRAN_BODY(mpi_file_get_view)
(const MPI_Fint* file, MPI_Offset* disp, MPI_Fint* etype, MPI_Fint* filetype, char* datarep,
 MPI_Fint* error, HiddenLength datarep_length) {
  // Only the representation's name takes the detour through a buffer; C writes disp, etype and
  // filetype straight into the caller's variables.
  DatarepName name;
  *error = MPI_File_get_view(*file, disp, etype, filetype, name.c_str());
  // On failure datarep stays as it was. On success "native" in a variable of 10 characters is
  // followed by four blanks.
  name.deliver(*error, datarep, datarep_length);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_file_get_view, "MPI_FILE_GET_VIEW", "mpi_file_get_view")

// Packing in a named representation

TAVO_FORTRAN_BODY(mpi_pack_external)
(const char* datarep, void* inbuf, const MPI_Fint* incount, const MPI_Fint* datatype, void* outbuf,
 const MPI_Aint* outsize, MPI_Aint* position, MPI_Fint* error, HiddenLength datarep_length) {
  // Only inbuf, the side described by a datatype, goes through Buffer::to_c. MPI_BOTTOM has a
  // meaning there, since a datatype can hold absolute addresses; the packed outbuf is passed as it
  // is.
  InText name(datarep, datarep_length);
  *error = MPI_Pack_external(name.c_str(), Buffer::to_c(inbuf), *incount, *datatype, outbuf,
                             *outsize, position);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_pack_external, "MPI_PACK_EXTERNAL", "mpi_pack_external")

TAVO_FORTRAN_BODY(mpi_unpack_external)
(const char* datarep, void* inbuf, const MPI_Aint* insize, MPI_Aint* position, void* outbuf,
 const MPI_Fint* outcount, const MPI_Fint* datatype, MPI_Fint* error, HiddenLength datarep_length) {
  // The roles are the reverse of packing: here outbuf is described by the datatype and goes
  // through Buffer::to_c, while the packed inbuf is passed unchanged.
  InText name(datarep, datarep_length);
  *error = MPI_Unpack_external(name.c_str(), inbuf, *insize, position, Buffer::to_c(outbuf),
                               *outcount, *datatype);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_unpack_external, "MPI_UNPACK_EXTERNAL", "mpi_unpack_external")

TAVO_FORTRAN_BODY(mpi_pack_external_size)
(const char* datarep, const MPI_Fint* incount, const MPI_Fint* datatype, MPI_Aint* size,
 MPI_Fint* error, HiddenLength datarep_length) {
  // C stores the size through the caller's pointer as an MPI_Aint, so the Fortran variable must be
  // an address-kind integer.
  InText name(datarep, datarep_length);
  *error = MPI_Pack_external_size(name.c_str(), *incount, *datatype, size);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_pack_external_size, "MPI_PACK_EXTERNAL_SIZE",
                   "mpi_pack_external_size")

// Errors and names

TAVO_FORTRAN_BODY(mpi_add_error_string)
(const MPI_Fint* errorcode, const char* string, MPI_Fint* error, HiddenLength string_length) {
  InText text(string, string_length);
  *error = MPI_Add_error_string(*errorcode, text.c_str());
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_add_error_string, "MPI_ADD_ERROR_STRING",
                   "mpi_add_error_string")

TAVO_FORTRAN_BODY(mpi_error_string)
(const MPI_Fint* errorcode, char* string, MPI_Fint* resultlen, MPI_Fint* error,
 HiddenLength string_length) {
  ErrorText text;
  int c_length = 0;
  *error = MPI_Error_string(*errorcode, text.c_str(), &c_length);
  // As in get_name, the full length is stored first so that deliver can lower it: a text of 40
  // characters in a variable of 20 ends with resultlen 20.
  if (*error == MPI_SUCCESS) *resultlen = c_length;
  text.deliver(*error, string, string_length, resultlen);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_error_string, "MPI_ERROR_STRING", "mpi_error_string")

TAVO_FORTRAN_BODY(mpi_get_processor_name)
(char* name, MPI_Fint* resultlen, MPI_Fint* error, HiddenLength name_length) {
  ProcessorName text;
  // A local length keeps the caller's resultlen unchanged when the call fails.
  int c_length = 0;
  *error = MPI_Get_processor_name(text.c_str(), &c_length);
  if (*error == MPI_SUCCESS) *resultlen = c_length;
  text.deliver(*error, name, name_length, resultlen);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_get_processor_name, "MPI_GET_PROCESSOR_NAME",
                   "mpi_get_processor_name")

TAVO_FORTRAN_BODY(mpi_comm_set_name)
(const MPI_Fint* comm, const char* name, MPI_Fint* error, HiddenLength length) {
  // The C routine is a template argument, which works because handles here are plain integers with
  // the same value in C and Fortran, so one signature fits communicators, datatypes and windows.
  set_name<&MPI_Comm_set_name>(comm, name, error, length);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_comm_set_name, "MPI_COMM_SET_NAME", "mpi_comm_set_name")

TAVO_FORTRAN_BODY(mpi_type_set_name)
(const MPI_Fint* type, const char* name, MPI_Fint* error, HiddenLength length) {
  set_name<&MPI_Type_set_name>(type, name, error, length);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_type_set_name, "MPI_TYPE_SET_NAME", "mpi_type_set_name")

TAVO_FORTRAN_BODY(mpi_win_set_name)
(const MPI_Fint* win, const char* name, MPI_Fint* error, HiddenLength length) {
  set_name<&MPI_Win_set_name>(win, name, error, length);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_win_set_name, "MPI_WIN_SET_NAME", "mpi_win_set_name")

TAVO_FORTRAN_BODY(mpi_comm_get_name)
(const MPI_Fint* comm, char* name, MPI_Fint* resultlen, MPI_Fint* error, HiddenLength length) {
  // The shared body takes error before the hidden length, in the order of the Fortran call, and
  // both name and resultlen stay untouched if C reports an error.
  get_name<&MPI_Comm_get_name>(comm, name, resultlen, error, length);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_comm_get_name, "MPI_COMM_GET_NAME", "mpi_comm_get_name")

TAVO_FORTRAN_BODY(mpi_type_get_name)
(const MPI_Fint* type, char* name, MPI_Fint* resultlen, MPI_Fint* error, HiddenLength length) {
  get_name<&MPI_Type_get_name>(type, name, resultlen, error, length);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_type_get_name, "MPI_TYPE_GET_NAME", "mpi_type_get_name")

TAVO_FORTRAN_BODY(mpi_win_get_name)
(const MPI_Fint* win, char* name, MPI_Fint* resultlen, MPI_Fint* error, HiddenLength length) {
  get_name<&MPI_Win_get_name>(win, name, resultlen, error, length);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_win_get_name, "MPI_WIN_GET_NAME", "mpi_win_get_name")

}  // namespace tavo::fortran
