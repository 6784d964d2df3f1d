// The application's datatype calls: argument checks in order, at every develop level, then the
// work. A failed check is reported through the error handler (MPI_COMM_WORLD's unless the call
// has a valid communicator) and its code returned, with nothing changed. The entry points run
// these inside the entry frame, holding the global lock; attribute callbacks run with it released.
#pragma once

#include <cstdint>

#include "mpi.h"

namespace mpi {

// Constructors.
int type_contiguous(int count, int oldtype, int* newtype);
// `stride` counts extents of `oldtype` from the start of one block to the start of the next: count
// 3, blocklength 2 and stride 4 over a 4-byte type put blocks at bytes 0, 16 and 32.
int type_vector(int count, int blocklength, int stride, int oldtype, int* newtype);
// Here `stride` is in bytes, so blocks need not start on a multiple of the old extent.
int type_hvector(int count, int blocklength, std::int64_t stride, int oldtype, int* newtype);
int type_indexed(int count, const int* blocklengths, const int* displacements, int oldtype,
                 int* newtype);
int type_hindexed(int count, const int* blocklengths, const std::int64_t* displacements,
                  int oldtype, int* newtype);
// `types` may include MPI_LB and MPI_UB, which set a bound and carry no data.
int type_struct(int count, const int* blocklengths, const std::int64_t* displacements,
                const int* types, int* newtype);
int type_create_hvector(int count, int blocklength, std::int64_t stride, int oldtype, int* newtype);
int type_create_hindexed(int count, const int* blocklengths, const std::int64_t* displacements,
                         int oldtype, int* newtype);
// One `blocklength` serves every block, so only `displacements` has `count` entries.
int type_create_indexed_block(int count, int blocklength, const int* displacements, int oldtype,
                              int* newtype);
int type_create_struct(int count, const int* blocklengths, const std::int64_t* displacements,
                       const int* types, int* newtype);
int type_create_subarray(int ndims, const int* sizes, const int* subsizes, const int* starts,
                         int order, int oldtype, int* newtype);
// `size` and `rank` place the caller in a process grid: the product of `psizes` must equal `size`,
// so {2, 3} needs 6.
int type_create_darray(int size, int rank, int ndims, const int* gsizes, const int* distribs,
                       const int* dargs, const int* psizes, int order, int oldtype, int* newtype);
// Takes an extent, not an upper bound: lb -4 and extent 16 give an upper bound of 12.
int type_create_resized(int oldtype, std::int64_t lb, std::int64_t extent, int* newtype);
int type_dup(int type, int* newtype);
// MPI_UNDEFINED for `p` or `r` leaves that one open, but both at once are refused.
int type_create_f90_real(int p, int r, int* newtype);
int type_create_f90_complex(int p, int r, int* newtype);
int type_create_f90_integer(int r, int* newtype);
int type_match_size(int typeclass, int size, int* type);

// Queries, commit and free.
int type_extent(int type, std::int64_t* extent);
int type_size(int type, int* size);
int type_lb(int type, std::int64_t* lb);
int type_ub(int type, std::int64_t* ub);
int type_get_extent(int type, std::int64_t* lb, std::int64_t* extent);
int type_get_true_extent(int type, std::int64_t* true_lb, std::int64_t* true_extent);
int type_commit(int* type);
int type_free(int* type);
int get_elements(const MPI_Status* status, int type, int* count);
int type_get_envelope(int type, int* num_integers, int* num_addresses, int* num_datatypes,
                      int* combiner);
// The `max_` arguments are the capacities of the caller's arrays and must not be below the numbers
// that `type_get_envelope` reports.
int type_get_contents(int type, int max_integers, int max_addresses, int max_datatypes,
                      int* integers, std::int64_t* addresses, int* datatypes);
int type_set_name(int type, const char* name);
int type_get_name(int type, char* name, int* length);

// Packing.
int pack(const void* inbuf, int incount, int type, void* outbuf, int outsize, int* position,
         int comm);
// `*position` is a byte offset into `inbuf` that moves past what was unpacked, so successive calls
// read on.
int unpack(const void* inbuf, int insize, int* position, void* outbuf, int outcount, int type,
           int comm);
int pack_size(int incount, int type, int comm, int* size);
int pack_external(const char* datarep, const void* inbuf, int incount, int type, void* outbuf,
                  std::int64_t outsize, std::int64_t* position);
int unpack_external(const char* datarep, const void* inbuf, std::int64_t insize,
                    std::int64_t* position, void* outbuf, int outcount, int type);
int pack_external_size(const char* datarep, int incount, int type, std::int64_t* size);

// Keyvals and attributes.
int type_create_keyval(void (*copy)(), void (*del)(), int* keyval, std::int64_t extra_state);
// Attributes already cached keep the keyval in use until they are deleted; only the application's
// handle goes.
int type_free_keyval(int* keyval);
int type_set_attr(int type, int keyval, std::int64_t value);
// `*value` has a meaning only when `*flag` comes back nonzero.
int type_get_attr(int type, int keyval, std::int64_t* value, int* flag);
int type_delete_attr(int type, int keyval);

}  // namespace mpi
