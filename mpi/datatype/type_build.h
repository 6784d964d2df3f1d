// Building datatype records. Two workers make every derived type: `_make_unitype` a regular type
// (one block of an old type repeated at a byte stride) and `_make_compound_type` a block list. Both
// fill the bounds, true bounds, size, alignment, element count, class, basic type and marker flags;
// the block-list worker also judges contiguity and density. They check no argument: the entry
// points do. All of it runs under the global lock.
#pragma once

#include <cstdint>

#include "mpi/core/type_record.h"

namespace mpi {

// An elementary type of `size` bytes moved by `program` (none for the markers).
int _make_type(std::int64_t size, tavo_type_t program);

// A row holding the derived template, with `user` user references and one internal reference.
int _fresh_typerec(int user);

// A private contiguous type of `size` bytes, uncommitted and unnamed, held by the library only.
int _make_internal_newtype(std::int64_t size);

// `count` repetitions, `stride` bytes apart, of `blocklength` items of `oldtype`. Density flags are
// the caller's to set.
int _make_unitype(int count, int blocklength, std::int64_t stride, int oldtype, int user);

enum class BlockForm : int {
  indexed = 0,        // int displacements in extents of types[0]
  hindexed = 1,       // MPI_Aint byte displacements, one old type
  struct_ = 2,        // MPI_Aint byte displacements, one type per block, markers allowed
  indexed_block = 3,  // as indexed, blocklens[0] for every block
};

enum class DensityHint : int {
  mark_both = 0,  // contiguous and dense without checking
  none = 1,       // neither
  check_contiguous = 2,
  check_both = 3,  // contiguous, and dense too, when the checks pass
};

int _make_compound_type(int n, const int* blocklens, const void* displs, const int* types,
                        DensityHint hint, BlockForm form, int user);

// Gives a regular piece the contiguous and dense flags when it repeats a dense type without a gap.
void mark_dense_if_gapless(int piece);

// Walks the type's signature over *bytes_left bytes, adding each whole basic element to *count.
// Returns 0 when the bytes end on an element boundary, else the bytes of the partial element.
std::int64_t _type_sig_walk(int type, std::int64_t* bytes_left, std::int64_t* count);

// Takes and drops the references that a record holds on its components and contents.
void take_component_refs(int type);

// What the destruction of a datatype row releases; installed in `release_contents`.
void release_type(int index);

}  // namespace mpi
