// The work of the block constructors once their arguments are checked: the worker, the density
// flags of regular types and the constructor record. The MPI-1 and MPI-2 forms share them. Each
// returns a type held by the application, not yet committed.
#pragma once

#include <cstdint>

namespace mpi {

int build_contiguous(int count, int oldtype);
int build_vector(int count, int blocklength, int stride, int oldtype);
int build_hvector(int count, int blocklength, std::int64_t stride, int oldtype);
int build_indexed(int count, const int* blocklengths, const int* displacements, int oldtype);
int build_hindexed(int count, const int* blocklengths, const std::int64_t* displacements,
                   int oldtype);
int build_indexed_block(int count, int blocklength, const int* displacements, int oldtype);
int build_struct(int count, const int* blocklengths, const std::int64_t* displacements,
                 const int* types);

}  // namespace mpi
