// A plain model of datatypes: the list of (offset, length) of every basic element in type-map
// order, built from the constructors' definitions, and a generator of random nested types that
// builds each type and its model side by side.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mpi/core/type_record.h"
#include "mpi/datatype/array_types.h"
#include "mpi/datatype/constructors.h"
#include "mpi/datatype/type_copy.h"

namespace mpi::testing_support {

// One basic element as a byte offset from the buffer address and a length in bytes. A basic type
// is a single Element covering its whole size.
struct Element {
  std::int64_t offset, length;
};
using Map = std::vector<Element>;

// Moves each offset by `by` bytes and keeps lengths and order, so a copy of a nested type keeps
// its inner type-map order.
inline Map shifted(const Map& m, std::int64_t by) {
  Map out = m;
  for (Element& e : out) e.offset += by;
  return out;
}
// Adds at the end without sorting or merging, because the order of the map is part of what is
// modelled. `to` and `m` must be different vectors, as a vector cannot insert a range of itself.
inline void append(Map& to, const Map& m) { to.insert(to.end(), m.begin(), m.end()); }

// A type, the basic elements it moves in order, and its bounds: `lb` and `ub` come from the
// markers where there are any, else from the data, rounded up to the alignment where the
// constructor rounds.
struct Modelled {
  int type;
  Map map;
  std::string how;
  std::int64_t lb = 0, ub = 0;
  // True where a marker fixed the bound. A struct built around this type then takes that bound
  // before looking at its data, and an upper marker also switches off rounding.
  bool lb_marker = false, ub_marker = false;
};

// Builds random nested types; without `with_resized` it leaves out resizing, which copies
// attributes and so needs the attribute store.
template <bool with_resized = true>
class BasicGenerator {
 public:
  // The seed settles the whole sequence of choices, so a type that fails can be built again from
  // its seed with the same standard library.
  explicit BasicGenerator(unsigned seed) : rng_(seed) {}

  // Each constructor calls back with depth - 1, so nesting ends at depth 0 at the latest. A
  // negative depth would miss that test and end only by chance.
  Modelled any(int depth) {
    if (depth == 0 || pick(0, 5) == 0) return basic();
    switch (pick(0, 7)) {
      case 0: return contiguous(depth);
      case 1: return vector(depth);
      case 2: return hvector(depth);
      case 3: return indexed(depth);
      case 4: return structure(depth);
      case 5:
        // When with_resized is false this call is discarded, so resized() is never instantiated
        // and its library call needs no definition at link time; the case then falls to
        // contiguous.
        if constexpr (with_resized) return resized(depth);
        return contiguous(depth);
      case 6: return pick(0, 1) ? subarray(depth) : darray(depth);
      default: return indexed_block(depth);
    }
  }
  // Handles of the derived types in creation order, so an inner type stands before the types built
  // from it. Basic types are not listed. The generator frees none of them; that is left to its
  // user.
  std::vector<int> made;

 private:
  // Both ends are included.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Read from the library's record, not from the model's ub - lb. Copies in the maps are placed
  // with this value, while the bounds are worked out from the model alone.
  std::int64_t extent(int t) { return type_of(t).extent; }
  struct Bounds {
    std::int64_t lb = 0, ub = 0;
    bool lb_marker = false, ub_marker = false;
  };
  // The bounds of the types that repeat one block of `old`: no rounding, its markers kept.
  static Bounds regular(const Modelled& old, std::int64_t count, std::int64_t bl,
                        std::int64_t stride_bytes) {
    // An empty type has bounds 0, 0 and loses the markers of `old`.
    if (count == 0 || bl == 0) return {};
    const std::int64_t e = old.ub - old.lb;
    // One block runs from the first copy's lower bound to the last copy's upper bound. With a
    // negative extent, which resized() can give, the upper bound moves down with each further
    // copy.
    Bounds b{old.lb, (bl - 1) * e + old.ub, old.lb_marker, old.ub_marker};
    // The distance from the first block to the last extends one end only. For a 4-byte type with
    // bl 2, a block spans 0 to 8; count 3 and stride 12 give a reach of 24 and bounds 0, 32, while
    // stride -12 gives -24, 8.
    const std::int64_t reach = (count - 1) * stride_bytes;
    (stride_bytes > 0 ? b.ub : b.lb) += reach;
    return b;
  }
  // A block list's bounds: markers first, then the data blocks; rounded to `alignment` unless an
  // upper marker fixes the end.
  struct Entry {
    // Points at a Modelled the caller owns, which must stay in place until block_list returns.
    const Modelled* type;  // null: a marker
    bool upper;            // for a marker
    // `bl` counts copies of the type; `disp` is in bytes, so callers with displacements in extents
    // multiply first.
    std::int64_t bl, disp;
  };
  // `see_markers` tells whether markers inside the components count as markers of the result;
  // their lb and ub are used as data bounds either way. An alignment of 0 means no rounding.
  static Bounds block_list(const std::vector<Entry>& entries, bool see_markers, int alignment) {
    // Start values that any real bound replaces. They do not reach the caller: without data an
    // unmarked bound becomes 0, and with data the second pass fills it.
    Bounds b{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
    bool data = false;
    for (const Entry& x : entries) {
      if (x.bl <= 0) continue;
      if (x.type == nullptr) {
        if (x.upper) {
          // The first upper marker sets the bound and further ones can only raise it; lower
          // markers mirror this with the minimum.
          b.ub = b.ub_marker ? std::max(b.ub, x.disp) : x.disp;
          b.ub_marker = true;
        } else {
          b.lb = b.lb_marker ? std::min(b.lb, x.disp) : x.disp;
          b.lb_marker = true;
        }
        continue;
      }
      data = true;
      const Modelled& c = *x.type;
      if (!see_markers) continue;
      if (c.lb_marker) {
        b.lb = std::min(b.lb, x.disp + c.lb);
        b.lb_marker = true;
      }
      if (c.ub_marker) {
        // The end of the last copy in the block: its displacement, bl - 1 extents, then the
        // component's own upper bound.
        b.ub = std::max(b.ub, x.disp + (x.bl - 1) * (c.ub - c.lb) + c.ub);
        b.ub_marker = true;
      }
    }
    if (!data) {
      // Only markers or empty blocks: a lone upper marker at 16 gives bounds 0, 16.
      if (!b.lb_marker) b.lb = 0;
      if (!b.ub_marker) b.ub = 0;
      return b;
    }
    // A second pass, because a marker may stand after the data in the list and must still win over
    // it.
    for (const Entry& x : entries) {
      if (x.bl <= 0 || x.type == nullptr) continue;
      const Modelled& c = *x.type;
      if (!b.lb_marker) b.lb = std::min(b.lb, x.disp + c.lb);
      if (!b.ub_marker) b.ub = std::max(b.ub, x.disp + (x.bl - 1) * (c.ub - c.lb) + c.ub);
    }
    if (alignment > 0 && !b.ub_marker) {
      // With bounds 0, 6 and alignment 4 the remainder is 2, so the upper bound becomes 8. The
      // lower bound stays.
      const std::int64_t r = (b.ub - b.lb) % alignment;
      if (r != 0) b.ub += alignment - r;
    }
    return b;
  }
  // Array types span the whole array however small the piece, and both ends count as markers, so
  // an enclosing struct keeps them and does not round the end.
  static Bounds pinned(std::int64_t full) { return {0, full, true, true}; }
  // The largest alignment of the data blocks, which the model takes from the records.
  static int alignment_of(const std::vector<Entry>& entries) {
    // Stays 0 when there is no data block, which turns rounding off in block_list.
    int a = 0;
    for (const Entry& x : entries)
      if (x.bl > 0 && x.type != nullptr) a = std::max(a, type_of(x.type->type).alignment);
    return a;
  }

  // The derived types all pass through here to be recorded in `made`. The arguments at the call
  // sites are evaluated in no fixed order, so the map and bounds must not depend on the new type's
  // record.
  Modelled keep(int t, Map m, std::string how, Bounds b) {
    made.push_back(t);
    return {t, std::move(m), std::move(how), b.lb, b.ub, b.lb_marker, b.ub_marker};
  }

  Modelled basic() {
    static const int types[] = {dt::char_, dt::short_, dt::int_, dt::double_, dt::long_double};
    const int t = types[pick(0, 4)];
    return {t, {{0, type_of(t).size}}, type_of(t).name, 0, type_of(t).size};
  }
  Modelled contiguous(int depth) {
    const Modelled old = any(depth - 1);
    // Zero copies are allowed and give an empty map with zero bounds.
    const int n = pick(0, 4);
    Map m;
    for (int i = 0; i < n; ++i) append(m, shifted(old.map, i * extent(old.type)));
    return keep(build_contiguous(n, old.type), m, "contiguous(" + old.how + ")",
                regular(old, 1, n, 0));
  }
  Modelled vector(int depth) {
    const Modelled old = any(depth - 1);
    // The stride counts extents of `old`. It may be negative, or smaller than the block so that
    // blocks overlap.
    const int count = pick(0, 4), bl = pick(0, 3), stride = pick(-5, 5);
    Map m;
    // Blocks follow in count order even when the stride runs backwards, so offsets need not
    // ascend. Count 2, bl 2, stride -3 and extent 4 give offsets 0, 4, -12, -8.
    for (int i = 0; i < count; ++i)
      for (int j = 0; j < bl; ++j)
        append(m, shifted(old.map, (std::int64_t(i) * stride + j) * extent(old.type)));
    return keep(build_vector(count, bl, stride, old.type), m, "vector(" + old.how + ")",
                regular(old, count, bl, stride * extent(old.type)));
  }
  Modelled hvector(int depth) {
    const Modelled old = any(depth - 1);
    const int count = pick(1, 4), bl = pick(1, 3);
    // Half the time each block starts where the one before ends, so the type is in effect
    // contiguous; otherwise the stride is a free byte count that need not be a multiple of the
    // extent.
    const std::int64_t stride = pick(0, 1) ? bl * extent(old.type) : pick(-40, 40);
    Map m;
    for (int i = 0; i < count; ++i)
      for (int j = 0; j < bl; ++j) append(m, shifted(old.map, i * stride + j * extent(old.type)));
    return keep(build_hvector(count, bl, stride, old.type), m, "hvector(" + old.how + ")",
                regular(old, count, bl, stride));
  }
  Modelled indexed(int depth) {
    const Modelled old = any(depth - 1);
    const int n = pick(1, 4);
    std::vector<int> bls(n), displs(n);
    std::vector<Entry> entries;
    Map m;
    // `at` is the end of the previous block, in extents. Half the blocks start there and touch it;
    // the others may leave gaps, overlap or go back before the start.
    for (int i = 0, at = 0; i < n; ++i) {
      bls[i] = pick(0, 3);
      displs[i] = pick(0, 1) ? at : pick(-6, 12);
      at = displs[i] + bls[i];
      for (int j = 0; j < bls[i]; ++j)
        append(m, shifted(old.map, std::int64_t(displs[i] + j) * extent(old.type)));
      // The library gets displacements in extents of `old`, the bounds model gets them in bytes.
      entries.push_back({&old, false, bls[i], displs[i] * extent(old.type)});
    }
    // Markers of `old` are not passed on as markers, so the result is rounded like plain data.
    return keep(build_indexed(n, bls.data(), displs.data(), old.type), m,
                "indexed(" + old.how + ")", block_list(entries, false, alignment_of(entries)));
  }
  Modelled indexed_block(int depth) {
    const Modelled old = any(depth - 1);
    // Blocks have at least one copy here, so an empty map can only come from `old` itself.
    const int n = pick(1, 4), bl = pick(1, 2);
    std::vector<int> displs(n);
    std::vector<Entry> entries;
    Map m;
    for (int i = 0; i < n; ++i) {
      displs[i] = pick(-4, 10);
      for (int j = 0; j < bl; ++j)
        append(m, shifted(old.map, std::int64_t(displs[i] + j) * extent(old.type)));
      entries.push_back({&old, false, bl, displs[i] * extent(old.type)});
    }
    return keep(build_indexed_block(n, bl, displs.data(), old.type), m,
                "indexed_block(" + old.how + ")",
                block_list(entries, false, alignment_of(entries)));
  }
  Modelled structure(int depth) {
    const int n = pick(1, 4);
    std::vector<int> bls(n), types(n);
    std::vector<std::int64_t> displs(n);
    std::vector<Modelled> components;
    // `entries` keeps pointers into this vector. Without the reservation a later push_back could
    // move the components and leave those pointers dangling.
    components.reserve(std::size_t(n));
    std::vector<Entry> entries;
    Map m;
    std::string how = "struct{";
    std::int64_t at = 0;
    for (int i = 0; i < n; ++i) {
      // One member in four is a marker. It adds nothing to the map and does not move `at`.
      const int marker = pick(0, 7);
      if (marker == 0 || marker == 1) {
        types[i] = marker == 0 ? dt::lb : dt::ub;
        // A marker of length 0 would be ignored by block_list.
        bls[i] = 1;
        displs[i] = pick(-16, 64);
        how += marker == 0 ? "LB," : "UB,";
        entries.push_back({nullptr, marker == 1, 1, displs[i]});
        continue;
      }
      components.push_back(any(depth - 1));
      const Modelled& c = components.back();
      types[i] = c.type;
      bls[i] = pick(0, 2);
      displs[i] = pick(0, 1) ? at : pick(-32, 96);
      // In bytes here, since struct displacements are bytes and the components differ in extent.
      at = displs[i] + bls[i] * extent(c.type);
      for (int j = 0; j < bls[i]; ++j) append(m, shifted(c.map, displs[i] + j * extent(c.type)));
      how += c.how + ",";
      entries.push_back({&c, false, bls[i], displs[i]});
    }
    return keep(build_struct(n, bls.data(), displs.data(), types.data()), m, how + "}",
                block_list(entries, true, alignment_of(entries)));
  }
  Modelled resized(int depth) {
    const Modelled old = any(depth - 1);
    int t;
    const std::int64_t size = type_of(old.type).size;
    // Half the time the extent equals the size; otherwise it may be smaller than the data, zero or
    // negative.
    const std::int64_t ext = pick(0, 1) ? size : pick(-8, 48);
    const std::int64_t lb = pick(-8, 8);
    EXPECT_EQ(_mpi_type_create_resized(old.type, &t, lb, ext, 1), 0);
    // The elements stay where they were and only the bounds change. They are not flagged as
    // markers, so a struct around this type may still round its end.
    return keep(t, old.map, "resized(" + old.how + ")", {lb, lb + ext});
  }
  Modelled subarray(int depth) {
    const Modelled old = any(depth - 1);
    // Picking from a range relies on order_c and order_fortran being adjacent values with order_c
    // the lower.
    const int ndims = pick(1, 3), order = pick(order_c, order_fortran);
    std::vector<int> sizes(ndims), subsizes(ndims), starts(ndims);
    for (int i = 0; i < ndims; ++i) {
      sizes[i] = pick(1, 4);
      subsizes[i] = pick(1, sizes[i]);
      // Keeps start plus subsize within the array, so the piece is never empty and never reaches
      // outside.
      starts[i] = pick(0, sizes[i] - subsizes[i]);
    }
    // Elements in type-map order: the fastest dimension varies fastest.
    Map m;
    std::vector<int> at(ndims, 0);
    const int fastest = order == order_c ? ndims - 1 : 0, step = order == order_c ? -1 : 1;
    for (;;) {
      std::int64_t linear = 0;
      // Array position of the current index, built up from the fastest dimension. With sizes 3 x 4
      // and index (1, 2), C order gives 2 + 1 * 4 = 6 and Fortran order 1 + 2 * 3 = 7.
      for (int k = 0, i = fastest, mult = 1; k < ndims; ++k, i += step) {
        linear += std::int64_t(starts[i] + at[i]) * mult;
        mult *= sizes[i];
      }
      append(m, shifted(old.map, linear * extent(old.type)));
      int i = fastest;
      // Counts up like an odometer: a dimension that reaches its end returns to 0 and carries into
      // the next slower one. A carry out of the slowest dimension ends the loop.
      while (i >= 0 && i < ndims && ++at[i] == subsizes[i]) {
        at[i] = 0;
        i += step;
      }
      if (i < 0 || i >= ndims) break;
    }
    std::int64_t full = extent(old.type);
    for (int size : sizes) full *= size;
    return keep(
        build_subarray(ndims, sizes.data(), subsizes.data(), starts.data(), order, old.type), m,
        "subarray(" + old.how + ")", pinned(full));
  }
  // One task's share of an array over a grid of up to 2 x 3 tasks.
  Modelled darray(int depth) {
    const Modelled old = any(depth - 1);
    const int ndims = pick(1, 2), order = pick(order_c, order_fortran);
    std::vector<int> gsizes(ndims), distribs(ndims), dargs(ndims), psizes(ndims);
    int size = 1;
    for (int i = 0; i < ndims; ++i) {
      gsizes[i] = pick(1, 6);
      // Relies on the distributions having the values 0 to 2.
      distribs[i] = pick(0, 2);
      psizes[i] = distribs[i] == int(Distribution::none) ? 1 : pick(1, 3);
      // The smallest block with which the tasks cover the dimension: 5 elements over 3 tasks need
      // (5 + 3 - 1) / 3 = 2.
      const int least_block = (gsizes[i] + psizes[i] - 1) / psizes[i];
      dargs[i] = pick(0, 1)                                ? default_darg
                 : distribs[i] == int(Distribution::block) ? pick(least_block, gsizes[i])
                                                           : pick(1, 3);
      size *= psizes[i];
    }
    const int rank = pick(0, size - 1);
    // This task's indices in each dimension, ascending, as the grid's row-major numbering gives.
    std::vector<std::vector<int>> mine(ndims);
    // The last dimension of the grid varies fastest whatever `order` says, as that concerns the
    // array only. In a 2 x 3 grid rank 4 has coordinates (1, 1).
    for (int i = ndims - 1, r = rank; i >= 0; --i) {
      const int coord = r % psizes[i];
      r /= psizes[i];
      const int g = gsizes[i], p = psizes[i];
      for (int k = 0; k < g; ++k) {
        const Distribution d = Distribution(distribs[i]);
        // The default block is the rounded-up share for a block distribution and 1 for a cyclic
        // one.
        const int b = dargs[i] != default_darg   ? dargs[i]
                      : d == Distribution::block ? (g + p - 1) / p
                                                 : 1;
        // For 5 elements over 3 tasks in blocks of 2, the tasks own 0-1, 2-3 and 4. Cyclic over 2
        // tasks with blocks of 1 gives the second task 1 and 3.
        if (d == Distribution::none || (d == Distribution::block && k / b == coord) ||
            (d == Distribution::cyclic && (k / b) % p == coord))
          mine[i].push_back(k);
      }
    }
    Map m;
    std::int64_t full = extent(old.type);
    for (int g : gsizes) full *= g;
    const int fastest = order == order_c ? ndims - 1 : 0, step = order == order_c ? -1 : 1;
    std::vector<std::size_t> at(ndims, 0);
    bool empty = false;
    // A task may own nothing in a dimension, as with 1 element over 3 tasks. Its map then stays
    // empty, and the loop below must not index the empty list; the bounds still span the whole
    // array.
    for (const auto& indices : mine) empty = empty || indices.empty();
    while (!empty) {
      std::int64_t linear = 0;
      for (int k = 0, i = fastest, mult = 1; k < ndims; ++k, i += step) {
        linear += std::int64_t(mine[i][at[i]]) * mult;
        mult *= gsizes[i];
      }
      append(m, shifted(old.map, linear * extent(old.type)));
      int i = fastest;
      // The same carry as in subarray, but `at` counts positions in the lists of owned indices.
      while (i >= 0 && i < ndims && ++at[i] == mine[i].size()) {
        at[i] = 0;
        i += step;
      }
      if (i < 0 || i >= ndims) break;
    }
    return keep(build_darray(size, rank, ndims, gsizes.data(), distribs.data(), dargs.data(),
                             psizes.data(), order, old.type),
                m, "darray(" + old.how + ")", pinned(full));
  }

  // One stream for all nesting levels, so an added or reordered pick changes every type that
  // follows for a given seed.
  std::mt19937 rng_;
};
using Generator = BasicGenerator<true>;

}  // namespace mpi::testing_support
