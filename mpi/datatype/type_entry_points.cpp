// The C entry points of the datatype routines: each runs the entry frame, then its routine's
// checks and work, which report their own errors (at every develop level). MPI_Address and
// MPI_Get_address check only the address they fill.
#include <cstdint>

#include "mpi/core/argument_checks.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/datatype/type_calls.h"

using namespace mpi;

// The handle pointer passes as `int*` without a cast, so this code needs MPI_Datatype to be int.
MPI_ENTRY(int, Type_contiguous, int count, MPI_Datatype oldtype, MPI_Datatype* newtype) {
  // `call` lives until the function returns, so the routine below runs wholly inside the frame.
  Entry call{"MPI_Type_contiguous"};
  // A failed entry returns here, before the routine has looked at any argument, so `*newtype`
  // stays unwritten.
  if (Error e = call.require({})) return call.report(e);
  return type_contiguous(count, oldtype, newtype);
}

// MPI allows a negative stride, which places each block below the one before it.
MPI_ENTRY(int, Type_vector, int count, int blocklength, int stride, MPI_Datatype oldtype,
          MPI_Datatype* newtype) {
  Entry call{"MPI_Type_vector"};
  if (Error e = call.require({})) return call.report(e);
  return type_vector(count, blocklength, stride, oldtype, newtype);
}

// The stride is an MPI_Aint because byte distances can exceed the range of int.
MPI_ENTRY(int, Type_hvector, int count, int blocklength, MPI_Aint stride, MPI_Datatype oldtype,
          MPI_Datatype* newtype) {
  Entry call{"MPI_Type_hvector"};
  if (Error e = call.require({})) return call.report(e);
  return type_hvector(count, blocklength, stride, oldtype, newtype);
}

// Displacements count old extents: lengths {2, 1} at {0, 5} over a 4-byte type cover 8 bytes at 0
// and 4 bytes at 20.
MPI_ENTRY(int, Type_indexed, int count, const int array_of_blocklengths[],
          const int array_of_displacements[], MPI_Datatype oldtype, MPI_Datatype* newtype) {
  Entry call{"MPI_Type_indexed"};
  if (Error e = call.require({})) return call.report(e);
  return type_indexed(count, array_of_blocklengths, array_of_displacements, oldtype, newtype);
}

// The MPI_Aint array passes as `const std::int64_t*` without a cast or copy, so both must be the
// same type.
MPI_ENTRY(int, Type_hindexed, int count, const int array_of_blocklengths[],
          const MPI_Aint array_of_displacements[], MPI_Datatype oldtype, MPI_Datatype* newtype) {
  Entry call{"MPI_Type_hindexed"};
  if (Error e = call.require({})) return call.report(e);
  return type_hindexed(count, array_of_blocklengths, array_of_displacements, oldtype, newtype);
}

// The three arrays run in parallel: entry i of each describes block i.
MPI_ENTRY(int, Type_struct, int count, const int array_of_blocklengths[],
          const MPI_Aint array_of_displacements[], const MPI_Datatype array_of_types[],
          MPI_Datatype* newtype) {
  Entry call{"MPI_Type_struct"};
  if (Error e = call.require({})) return call.report(e);
  return type_struct(count, array_of_blocklengths, array_of_displacements, array_of_types, newtype);
}

// The MPI-2 name for a byte stride. It has a routine of its own instead of going through
// `type_hvector`.
MPI_ENTRY(int, Type_create_hvector, int count, int blocklength, MPI_Aint stride,
          MPI_Datatype oldtype, MPI_Datatype* newtype) {
  Entry call{"MPI_Type_create_hvector"};
  if (Error e = call.require({})) return call.report(e);
  return type_create_hvector(count, blocklength, stride, oldtype, newtype);
}

// Displacements are in bytes: the item at index 5 of an array of 4-byte items is at 20.
MPI_ENTRY(int, Type_create_hindexed, int count, const int array_of_blocklengths[],
          const MPI_Aint array_of_displacements[], MPI_Datatype oldtype, MPI_Datatype* newtype) {
  Entry call{"MPI_Type_create_hindexed"};
  if (Error e = call.require({})) return call.report(e);
  return type_create_hindexed(count, array_of_blocklengths, array_of_displacements, oldtype,
                              newtype);
}

// Blocklength 2 at displacements {0, 5, 9} selects items 0 and 1, 5 and 6, 9 and 10.
MPI_ENTRY(int, Type_create_indexed_block, int count, int blocklength,
          const int array_of_displacements[], MPI_Datatype oldtype, MPI_Datatype* newtype) {
  Entry call{"MPI_Type_create_indexed_block"};
  if (Error e = call.require({})) return call.report(e);
  return type_create_indexed_block(count, blocklength, array_of_displacements, oldtype, newtype);
}

// The MPI-2 replacement for MPI_Type_struct, with the same arguments.
MPI_ENTRY(int, Type_create_struct, int count, const int array_of_blocklengths[],
          const MPI_Aint array_of_displacements[], const MPI_Datatype array_of_types[],
          MPI_Datatype* newtype) {
  Entry call{"MPI_Type_create_struct"};
  if (Error e = call.require({})) return call.report(e);
  return type_create_struct(count, array_of_blocklengths, array_of_displacements, array_of_types,
                            newtype);
}

// Starts count from zero in both storage orders. In C order, sizes {4, 6}, subsizes {2, 3} and
// starts {1, 2} select columns 2 to 4 of rows 1 and 2: 6 items, while the extent spans all 24.
MPI_ENTRY(int, Type_create_subarray, int ndims, const int array_of_sizes[],
          const int array_of_subsizes[], const int array_of_starts[], int order,
          MPI_Datatype oldtype, MPI_Datatype* newtype) {
  Entry call{"MPI_Type_create_subarray"};
  if (Error e = call.require({})) return call.report(e);
  return type_create_subarray(ndims, array_of_sizes, array_of_subsizes, array_of_starts, order,
                              oldtype, newtype);
}

// `size` and `rank` are plain numbers, not read from a communicator, so a process can build the
// type of another rank. MPI numbers the process grid in row-major order whatever `order` says
// about the array.
MPI_ENTRY(int, Type_create_darray, int size, int rank, int ndims, const int array_of_gsizes[],
          const int array_of_distribs[], const int array_of_dargs[], const int array_of_psizes[],
          int order, MPI_Datatype oldtype, MPI_Datatype* newtype) {
  Entry call{"MPI_Type_create_darray"};
  if (Error e = call.require({})) return call.report(e);
  return type_create_darray(size, rank, ndims, array_of_gsizes, array_of_distribs, array_of_dargs,
                            array_of_psizes, order, oldtype, newtype);
}

// Only the bounds change, not the data: lb 8 and extent 32 give an upper bound of 40.
MPI_ENTRY(int, Type_create_resized, MPI_Datatype oldtype, MPI_Aint lb, MPI_Aint extent,
          MPI_Datatype* newtype) {
  Entry call{"MPI_Type_create_resized"};
  if (Error e = call.require({})) return call.report(e);
  return type_create_resized(oldtype, lb, extent, newtype);
}

// MPI has the duplicate keep the committed state, and runs the copy callback of each attribute,
// which can make the call fail.
MPI_ENTRY(int, Type_dup, MPI_Datatype type, MPI_Datatype* newtype) {
  Entry call{"MPI_Type_dup"};
  if (Error e = call.require({})) return call.report(e);
  return type_dup(type, newtype);
}

// `p` is in decimal digits and `r` in decimal exponents. Asking for 10 digits selects the 8-byte
// real, since single precision holds 6.
MPI_ENTRY(int, Type_create_f90_real, int p, int r, MPI_Datatype* newtype) {
  Entry call{"MPI_Type_create_f90_real"};
  if (Error e = call.require({})) return call.report(e);
  return type_create_f90_real(p, r, newtype);
}

// The request applies to each part: 10 digits select the 16-byte complex, a pair of 8-byte reals.
MPI_ENTRY(int, Type_create_f90_complex, int p, int r, MPI_Datatype* newtype) {
  Entry call{"MPI_Type_create_f90_complex"};
  if (Error e = call.require({})) return call.report(e);
  return type_create_f90_complex(p, r, newtype);
}

// `r` is a number of decimal digits, not of bytes: 5 to 9 select the default integer, 10 to 18 the
// 8-byte one.
MPI_ENTRY(int, Type_create_f90_integer, int r, MPI_Datatype* newtype) {
  Entry call{"MPI_Type_create_f90_integer"};
  if (Error e = call.require({})) return call.report(e);
  return type_create_f90_integer(r, newtype);
}

// The result is a predefined handle, not a new type, so the application must not free it.
MPI_ENTRY(int, Type_match_size, int typeclass, int size, MPI_Datatype* type) {
  Entry call{"MPI_Type_match_size"};
  if (Error e = call.require({})) return call.report(e);
  return type_match_size(typeclass, size, type);
}

// The MPI-1 form, which gives the span from lower to upper bound without saying where it starts.
MPI_ENTRY(int, Type_extent, MPI_Datatype datatype, MPI_Aint* extent) {
  Entry call{"MPI_Type_extent"};
  if (Error e = call.require({})) return call.report(e);
  return type_extent(datatype, extent);
}

// Counts the data bytes and leaves out gaps: 3 blocks of 2 four-byte items at stride 4 have size
// 24 but extent 40.
MPI_ENTRY(int, Type_size, MPI_Datatype datatype, int* size) {
  Entry call{"MPI_Type_size"};
  if (Error e = call.require({})) return call.report(e);
  return type_size(datatype, size);
}

// Need not be 0: a first block displaced, an MPI_LB marker or a resize moves it.
MPI_ENTRY(int, Type_lb, MPI_Datatype datatype, MPI_Aint* displacement) {
  Entry call{"MPI_Type_lb"};
  if (Error e = call.require({})) return call.report(e);
  return type_lb(datatype, displacement);
}

// An MPI_UB marker or a resize can put this bound away from the end of the data.
MPI_ENTRY(int, Type_ub, MPI_Datatype datatype, MPI_Aint* displacement) {
  Entry call{"MPI_Type_ub"};
  if (Error e = call.require({})) return call.report(e);
  return type_ub(datatype, displacement);
}

// The extent is the step between consecutive items when a count above 1 is used.
MPI_ENTRY(int, Type_get_extent, MPI_Datatype datatype, MPI_Aint* lb, MPI_Aint* extent) {
  Entry call{"MPI_Type_get_extent"};
  if (Error e = call.require({})) return call.report(e);
  return type_get_extent(datatype, lb, extent);
}

// Follows the data alone, ignoring markers and resizing: a 4-byte type resized to extent 16 still
// has true extent 4. This is the measure for sizing a buffer.
MPI_ENTRY(int, Type_get_true_extent, MPI_Datatype datatype, MPI_Aint* true_lb,
          MPI_Aint* true_extent) {
  Entry call{"MPI_Type_get_true_extent"};
  if (Error e = call.require({})) return call.report(e);
  return type_get_true_extent(datatype, true_lb, true_extent);
}

// Committing a type that is already committed is allowed and has no effect in MPI.
MPI_ENTRY(int, Type_commit, MPI_Datatype* datatype) {
  Entry call{"MPI_Type_commit"};
  if (Error e = call.require({})) return call.report(e);
  return type_commit(datatype);
}

// Takes the handle's address because MPI sets it to MPI_DATATYPE_NULL. Types built from the freed
// one stay usable, and pending communication completes.
MPI_ENTRY(int, Type_free, MPI_Datatype* datatype) {
  Entry call{"MPI_Type_free"};
  if (Error e = call.require({})) return call.report(e);
  return type_free(datatype);
}

// Counts basic elements where MPI_Get_count counts whole items: 20 received bytes of a pair of
// 4-byte integers are 5 elements, though not a whole number of pairs.
MPI_ENTRY(int, Get_elements, const MPI_Status* status, MPI_Datatype datatype, int* count) {
  Entry call{"MPI_Get_elements"};
  if (Error e = call.require({})) return call.report(e);
  return get_elements(status, datatype, count);
}

// Called before MPI_Type_get_contents, to learn how large its three arrays must be.
MPI_ENTRY(int, Type_get_envelope, MPI_Datatype datatype, int* num_integers, int* num_addresses,
          int* num_datatypes, int* combiner) {
  Entry call{"MPI_Type_get_envelope"};
  if (Error e = call.require({})) return call.report(e);
  return type_get_envelope(datatype, num_integers, num_addresses, num_datatypes, combiner);
}

// MPI returns derived handles here as new references, which the caller has to free.
MPI_ENTRY(int, Type_get_contents, MPI_Datatype datatype, int max_integers, int max_addresses,
          int max_datatypes, int array_of_integers[], MPI_Aint array_of_addresses[],
          MPI_Datatype array_of_datatypes[]) {
  Entry call{"MPI_Type_get_contents"};
  if (Error e = call.require({})) return call.report(e);
  return type_get_contents(datatype, max_integers, max_addresses, max_datatypes, array_of_integers,
                           array_of_addresses, array_of_datatypes);
}

MPI_ENTRY(int, Type_set_name, MPI_Datatype type, const char* type_name) {
  Entry call{"MPI_Type_set_name"};
  if (Error e = call.require({})) return call.report(e);
  return type_set_name(type, type_name);
}

// The caller's buffer needs MPI_MAX_OBJECT_NAME characters; `*resultlen` does not count the
// closing null.
MPI_ENTRY(int, Type_get_name, MPI_Datatype type, char* type_name, int* resultlen) {
  Entry call{"MPI_Type_get_name"};
  if (Error e = call.require({})) return call.report(e);
  return type_get_name(type, type_name, resultlen);
}

// `*position` is read and advanced, so calls sharing one buffer and position append their data.
MPI_ENTRY(int, Pack, const void* inbuf, int incount, MPI_Datatype datatype, void* outbuf,
          int outsize, int* position, MPI_Comm comm) {
  Entry call{"MPI_Pack"};
  if (Error e = call.require({})) return call.report(e);
  return pack(inbuf, incount, datatype, outbuf, outsize, position, comm);
}

// `position` stands before `outbuf` here but after the buffer size in MPI_Pack, and both are int
// pointers or sizes that are easy to misplace.
MPI_ENTRY(int, Unpack, const void* inbuf, int insize, int* position, void* outbuf, int outcount,
          MPI_Datatype datatype, MPI_Comm comm) {
  Entry call{"MPI_Unpack"};
  if (Error e = call.require({})) return call.report(e);
  return unpack(inbuf, insize, position, outbuf, outcount, datatype, comm);
}

// Gives an upper bound for packing, which may exceed the count times the type's size.
MPI_ENTRY(int, Pack_size, int incount, MPI_Datatype datatype, MPI_Comm comm, int* size) {
  Entry call{"MPI_Pack_size"};
  if (Error e = call.require({})) return call.report(e);
  return pack_size(incount, datatype, comm, size);
}

// Sizes and position are MPI_Aint and there is no communicator, unlike MPI_Pack.
MPI_ENTRY(int, Pack_external, const char datarep[], const void* inbuf, int incount,
          MPI_Datatype datatype, void* outbuf, MPI_Aint outsize, MPI_Aint* position) {
  Entry call{"MPI_Pack_external"};
  if (Error e = call.require({})) return call.report(e);
  return pack_external(datarep, inbuf, incount, datatype, outbuf, outsize, position);
}

MPI_ENTRY(int, Unpack_external, const char datarep[], const void* inbuf, MPI_Aint insize,
          MPI_Aint* position, void* outbuf, int outcount, MPI_Datatype datatype) {
  Entry call{"MPI_Unpack_external"};
  if (Error e = call.require({})) return call.report(e);
  return unpack_external(datarep, inbuf, insize, position, outbuf, outcount, datatype);
}

MPI_ENTRY(int, Pack_external_size, const char datarep[], int incount, MPI_Datatype datatype,
          MPI_Aint* size) {
  Entry call{"MPI_Pack_external_size"};
  if (Error e = call.require({})) return call.report(e);
  return pack_external_size(datarep, incount, datatype, size);
}

MPI_ENTRY(int, Type_create_keyval, MPI_Type_copy_attr_function* type_copy_attr_fn,
          MPI_Type_delete_attr_function* type_delete_attr_fn, int* type_keyval, void* extra_state) {
  Entry call{"MPI_Type_create_keyval"};
  if (Error e = call.require({})) return call.report(e);
  // The callbacks travel as plain `void (*)()`, and must be cast back to their exact type before
  // being called.
  return type_create_keyval(reinterpret_cast<void (*)()>(type_copy_attr_fn),
                            reinterpret_cast<void (*)()>(type_delete_attr_fn), type_keyval,
                            reinterpret_cast<std::int64_t>(extra_state));
}

// Takes the address because MPI sets the handle to MPI_KEYVAL_INVALID.
MPI_ENTRY(int, Type_free_keyval, int* type_keyval) {
  Entry call{"MPI_Type_free_keyval"};
  if (Error e = call.require({})) return call.report(e);
  return type_free_keyval(type_keyval);
}

// The pointer itself is the attribute, not what it points to, so the application must keep that
// object alive.
MPI_ENTRY(int, Type_set_attr, MPI_Datatype type, int type_keyval, void* attribute_val) {
  Entry call{"MPI_Type_set_attr"};
  if (Error e = call.require({})) return call.report(e);
  return type_set_attr(type, type_keyval, reinterpret_cast<std::int64_t>(attribute_val));
}

// `attribute_val` is really the address of the caller's pointer variable; it is treated as a
// 64-bit slot, so a narrower variable would be overrun.
MPI_ENTRY(int, Type_get_attr, MPI_Datatype type, int type_keyval, void* attribute_val, int* flag) {
  Entry call{"MPI_Type_get_attr"};
  if (Error e = call.require({})) return call.report(e);
  return type_get_attr(type, type_keyval, static_cast<std::int64_t*>(attribute_val), flag);
}

// Under MPI the keyval's delete callback runs, and its failure fails the call.
MPI_ENTRY(int, Type_delete_attr, MPI_Datatype type, int type_keyval) {
  Entry call{"MPI_Type_delete_attr"};
  if (Error e = call.require({})) return call.report(e);
  return type_delete_attr(type, type_keyval);
}

MPI_ENTRY(int, Address, const void* location, MPI_Aint* address) {
  Entry call{"MPI_Address"};
  // No routine lies beneath this call, so its one check is made in the frame. `location` is never
  // read through, only converted, and may be any address.
  if (Error e = call.check(required(address, Arg::address))) return call.report(e);
  *address = reinterpret_cast<MPI_Aint>(location);
  return MPI_SUCCESS;
}

// Struct displacements come from subtracting two results: members at 1000 and 1008 are 8 bytes
// apart.
MPI_ENTRY(int, Get_address, const void* location, MPI_Aint* address) {
  Entry call{"MPI_Get_address"};
  if (Error e = call.check(required(address, Arg::address))) return call.report(e);
  *address = reinterpret_cast<MPI_Aint>(location);
  return MPI_SUCCESS;
}
