// The datatypes of a rectangular part of an n-dimensional array: an arbitrary sub-block
// (subarray) or one process's share of an array distributed over a process grid (darray). Both
// nest regular types over the old type, fastest dimension first, and pin the result to bounds 0
// and the whole global array. The arguments are checked by the entry points; these build.
#pragma once

#include <cstdint>

namespace mpi {

inline constexpr int order_c = 1;        // the last dimension varies fastest
inline constexpr int order_fortran = 2;  // the first dimension varies fastest

enum class Distribution : int { none = 0, block = 1, cyclic = 2 };
inline constexpr int default_darg = 0;

// The byte offset of the subarray's first element.
std::int64_t _mpi_calc_disp(int order, int ndims, const int* sizes, std::int64_t extent,
                            const int* starts);

// `type` at byte `disp` inside exactly the bounds 0 and `ub`: an internal type.
int _mpi_type_set_absolute_bounds(std::int64_t disp, std::int64_t ub, int type);
// The same with disp and ub counted in extents of `type`.
int _mpi_type_set_relative_bounds(std::int64_t disp, std::int64_t ub, int type);
// No data, only the bounds lb and ub.
int _mpi_type_set_bounds(std::int64_t lb, std::int64_t ub);

// One dimension of a darray: the share of grid coordinate `coord` among `nprocs`.
int _mpi_type_darray_block(int nprocs, int coord, int gsize, int darg, int type);
int _mpi_type_darray_cyclic(int nprocs, int coord, int gsize, int darg, int type);
// An undistributed dimension: the whole of it, inside the same bounds as a share.
int _mpi_type_darray_none(int gsize, int type);

// The finished types, held by the application and carrying their constructor records. A type
// whose lower bound lies above its upper bound (an old type of negative extent) is returned as
// built; the entry point refuses it.
int build_subarray(int ndims, const int* sizes, const int* subsizes, const int* starts, int order,
                   int oldtype);
int build_darray(int size, int rank, int ndims, const int* gsizes, const int* distribs,
                 const int* dargs, const int* psizes, int order, int oldtype);

}  // namespace mpi
