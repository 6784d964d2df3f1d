/*
 * Builds the datatypes that select one process's part of a multidimensional array, either a
 * subarray or a block, cyclic or undistributed share. Both builders work from the fastest-varying
 * dimension outwards, wrapping the type of the inner dimensions once per level and dropping their
 * own reference to it as soon as the outer type holds one. Bounds are pinned to 0 and the full
 * array size, so that repetitions step over whole arrays and not just over the selected data. The
 * finished type receives a record of its constructor arguments.
 */
#include "mpi/datatype/array_types.h"

#include <algorithm>
#include <vector>

#include "mpi/core/type_record.h"
#include "mpi/datatype/type_build.h"
#include "mpi/datatype/type_contents.h"

namespace mpi {

namespace {

constexpr auto datatype = handle_kind_t::datatype;

void release(int type) { drop_ref(datatype, type); }

// A regular piece of `count` repetitions, dense when it repeats a dense type without a gap.
int piece(int count, int blocklength, std::int64_t stride, int type) {
  const int t = _make_unitype(count, blocklength, stride, type, 0);
  mark_dense_if_gapless(t);
  return t;
}

// Rounds up for a >= 0 and b > 0: ceil_div(10, 4) is 13 / 4 = 3.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// Gives a built block list exactly the bounds 0 and `ub`, whatever markers its components carry,
// and judges density on them.
void pin_bounds(int type, std::int64_t ub) {
  type_rec& t = type_of(type);
  t.lb = 0;
  t.ub = ub;
  t.extent = ub;
  t.flags |= type_flag::explicit_lb | type_flag::explicit_ub;
  // Density found during the build may rest on other bounds, so it is cleared and granted again
  // only if the data is one run from 0 to ub.
  t.flags &= std::uint8_t(~type_flag::dense);
  if ((t.flags & type_flag::contiguous) && t.true_lb == 0 && t.size == ub)
    t.flags |= type_flag::dense;
}

// {MPI_LB at 0, `type` (blocklength `count`) at `disp`, MPI_UB at `ub`}.
int bounded(int type, int count, std::int64_t disp, std::int64_t ub, int user) {
  const int blocklens[3] = {1, count, 1};
  const std::int64_t displs[3] = {0, disp, ub};
  const int types[3] = {dt::lb, type, dt::ub};
  // The block list takes its own reference on `type`, so a caller can release its reference
  // afterwards.
  const int t = _make_compound_type(3, blocklens, displs, types, DensityHint::check_both,
                                    BlockForm::struct_, user);
  pin_bounds(t, ub);
  return t;
}

}  // namespace

// The byte offset of the element at `starts`. In C order the last index varies fastest: with sizes
// {4, 5}, starts {1, 2} and extent 8, the sum is 2 * 8 + 1 * 40 = 56.
std::int64_t _mpi_calc_disp(int order, int ndims, const int* sizes, std::int64_t extent,
                            const int* starts) {
  std::int64_t disp = 0, mult = extent;
  for (int k = 0; k < ndims; ++k) {
    const int i = order == order_c ? ndims - 1 - k : k;
    disp += starts[i] * mult;
    mult *= sizes[i];
  }
  return disp;
}

int _mpi_type_set_absolute_bounds(std::int64_t disp, std::int64_t ub, int type) {
  return bounded(type, 1, disp, ub, 0);
}

// Here disp and ub count extents of `type`, not bytes.
int _mpi_type_set_relative_bounds(std::int64_t disp, std::int64_t ub, int type) {
  const std::int64_t extent = type_of(type).extent;
  return bounded(type, 1, disp * extent, ub * extent, 0);
}

// Markers without data: an empty share still needs the full extent, or the next dimension out
// would step by the wrong distance.
int _mpi_type_set_bounds(std::int64_t lb, std::int64_t ub) {
  const int blocklens[2] = {1, 1};
  const std::int64_t displs[2] = {lb, ub};
  const int types[2] = {dt::lb, dt::ub};
  return _make_compound_type(2, blocklens, displs, types, DensityHint::check_both,
                             BlockForm::struct_, 0);
}

int _mpi_type_darray_block(int nprocs, int coord, int gsize, int darg, int type) {
  const std::int64_t e = type_of(type).extent, full = std::int64_t(gsize) * e;
  const std::int64_t b = darg != default_darg ? darg : ceil_div(gsize, nprocs);
  const std::int64_t nblocks = ceil_div(gsize, b);
  // Blocks before the last are full, the last takes the remainder, and coordinates past it get
  // nothing. For gsize 5 over 4 processes b is 2 and nblocks 3, giving shares of 2, 2, 1 and 0.
  const std::int64_t c = coord + 1 < nblocks ? b : coord + 1 == nblocks ? gsize - coord * b : 0;
  if (c == 0) return _mpi_type_set_bounds(0, full);
  const int p = piece(1, int(c), 0, type);
  const int t = _mpi_type_set_absolute_bounds(coord * b * e, full, p);
  release(p);
  return t;
}

int _mpi_type_darray_cyclic(int nprocs, int coord, int gsize, int darg, int type) {
  const std::int64_t e = type_of(type).extent, full = std::int64_t(gsize) * e;
  const std::int64_t b = darg != default_darg ? darg : 1;
  const std::int64_t nblocks = ceil_div(gsize, b);
  // No coordinate owns more than one block here, so no repetition is needed. Past this branch
  // nprocs < nblocks, which makes ncycles at least 1.
  if (nprocs >= nblocks) {
    const std::int64_t start = coord * b, c = std::min(gsize - start, b);
    if (c < 1) return _mpi_type_set_bounds(0, full);
    const int p = piece(1, int(c), 0, type);
    const int t = _mpi_type_set_absolute_bounds(start * e, full, p);
    release(p);
    return t;
  }
  const int blk = piece(1, int(b), 0, type);
  // One cycle: this coordinate's block inside an extent of nprocs blocks, so that plain repetition
  // lands on its next block.
  const int cyc = _mpi_type_set_relative_bounds(coord, nprocs, blk);
  release(blk);
  const std::int64_t ncycles = (gsize / b) / nprocs;
  const int cycles = piece(1, int(ncycles), 0, cyc);
  release(cyc);
  const std::int64_t rem = gsize - ncycles * b * nprocs;
  // What is left for this coordinate after the full cycles; zero or negative means nothing. For
  // gsize 11, b 2 and nprocs 2 there are 2 cycles and rem is 3: coordinate 0 gets 2 elements at
  // offset 8, coordinate 1 gets 1 at offset 10.
  const std::int64_t own = std::min(rem - coord * b, b);
  int t;
  if (coord * b <= rem && own != 0) {
    // The full cycles, then this coordinate's part of the last, incomplete one.
    const int blocklens[3] = {1, int(own), 1};
    const std::int64_t displs[3] = {0, coord * b * e + type_of(cycles).extent, full};
    const int types[3] = {cycles, type, dt::ub};
    t = _make_compound_type(3, blocklens, displs, types, DensityHint::check_both,
                            BlockForm::struct_, 0);
    // The list has no MPI_LB entry of its own; pinning sets the lower bound to 0.
    pin_bounds(t, full);
  } else {
    t = _mpi_type_set_absolute_bounds(0, full, cycles);
  }
  release(cycles);
  return t;
}

int _mpi_type_darray_none(int gsize, int type) {
  const int whole = piece(1, gsize, 0, type);
  // The repetitions start at the old type's lb, which need not be 0: pin them like a share.
  const int t = _mpi_type_set_absolute_bounds(0, std::int64_t(gsize) * type_of(type).extent, whole);
  release(whole);
  return t;
}

int build_subarray(int ndims, const int* sizes, const int* subsizes, const int* starts, int order,
                   int oldtype) {
  const std::int64_t e = type_of(oldtype).extent;
  int t;
  if (ndims == 1) {
    t = piece(1, subsizes[0], 0, oldtype);
  } else {
    // f is the fastest-varying dimension and s the step towards slower ones. The first piece
    // covers two dimensions at once, so the loop starts at the third. In C order with sizes {4, 5,
    // 6} and extent 8, the strides are 48 and then 240 bytes.
    const int f = order == order_c ? ndims - 1 : 0, s = order == order_c ? -1 : 1;
    std::int64_t stride = sizes[f] * e;
    t = piece(subsizes[f + s], subsizes[f], stride, oldtype);
    for (int k = f + 2 * s; k >= 0 && k < ndims; k += s) {
      stride *= sizes[k - s];
      const int next = piece(subsizes[k], 1, stride, t);
      release(t);
      t = next;
    }
  }
  std::int64_t full = e;
  for (int i = 0; i < ndims; ++i) full *= sizes[i];
  const std::int64_t disp = _mpi_calc_disp(order, ndims, sizes, e, starts);
  // Moves the slice to its starting offset and gives it the extent of the whole array.
  const int result = bounded(t, 1, disp, full, 1);
  release(t);

  // The integers follow the order of the constructor's arguments, as MPI_Type_get_contents returns
  // them.
  std::vector<int> integers{ndims};
  integers.insert(integers.end(), sizes, sizes + ndims);
  integers.insert(integers.end(), subsizes, subsizes + ndims);
  integers.insert(integers.end(), starts, starts + ndims);
  integers.push_back(order);
  type_of(result).contents = contents_of_one(Combiner::subarray, ndims, integers, oldtype);
  return result;
}

int build_darray(int size, int rank, int ndims, const int* gsizes, const int* distribs,
                 const int* dargs, const int* psizes, int order, int oldtype) {
  // The process grid is numbered row-major whatever the order of the array.
  std::vector<int> coords(static_cast<std::size_t>(ndims));
  for (int i = 0, left = size, r = rank; i < ndims; ++i) {
    // The product of psizes must equal size. For size 6, psizes {2, 3} and rank 4, left goes 3, 1
    // and the coordinates are {1, 1}.
    left /= psizes[i];
    coords[i] = r / left;
    r %= left;
  }
  // ndims must be at least 1, so that t ends as a new row and the header and contents written
  // below are not those of oldtype.
  int t = oldtype;
  for (int k = 0; k < ndims; ++k) {
    const int i = order == order_c ? ndims - 1 - k : k;
    int next;
    switch (Distribution(distribs[i])) {
      case Distribution::block:
        next = _mpi_type_darray_block(psizes[i], coords[i], gsizes[i], dargs[i], t);
        break;
      case Distribution::cyclic:
        next = _mpi_type_darray_cyclic(psizes[i], coords[i], gsizes[i], dargs[i], t);
        break;
      case Distribution::none:
      default: next = _mpi_type_darray_none(gsizes[i], t); break;
    }
    // Intermediate levels are released once wrapped; oldtype belongs to the caller and keeps its
    // reference.
    if (t != oldtype) release(t);
    t = next;
  }
  // The last level keeps the internal reference it was made with; the application's free drops
  // both.
  type_of(t).header.user = 1;

  std::vector<int> integers{size, rank, ndims};
  for (const int* array : {gsizes, distribs, dargs, psizes})
    integers.insert(integers.end(), array, array + ndims);
  integers.push_back(order);
  type_of(t).contents = contents_of_one(Combiner::darray, ndims, integers, oldtype);
  return t;
}

}  // namespace mpi
