// A plain model of datatypes: the list of (offset, length) of every basic element in type-map
// order, built from the constructors' definitions, and a generator of random nested types that
// builds each type and its model side by side.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mpi/core/type_record.h"
#include "mpi/datatype/array_types.h"
#include "mpi/datatype/constructors.h"
#include "mpi/datatype/type_copy.h"

namespace mpi::testing_support {

struct Element {
  std::int64_t offset, length;
};
using Map = std::vector<Element>;

inline Map shifted(const Map& m, std::int64_t by) {
  Map out = m;
  for (Element& e : out) e.offset += by;
  return out;
}
inline void append(Map& to, const Map& m) { to.insert(to.end(), m.begin(), m.end()); }

struct Modelled {
  int type;
  Map map;
  std::string how;
};

// Builds random nested types; without `with_resized` it leaves out resizing, which copies
// attributes and so needs the attribute store.
template <bool with_resized = true>
class BasicGenerator {
 public:
  explicit BasicGenerator(unsigned seed) : rng_(seed) {}

  Modelled any(int depth) {
    if (depth == 0 || pick(0, 5) == 0) return basic();
    switch (pick(0, 7)) {
      case 0: return contiguous(depth);
      case 1: return vector(depth);
      case 2: return hvector(depth);
      case 3: return indexed(depth);
      case 4: return structure(depth);
      case 5:
        if constexpr (with_resized) return resized(depth);
        return contiguous(depth);
      case 6: return subarray(depth);
      default: return indexed_block(depth);
    }
  }
  std::vector<int> made;

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::int64_t extent(int t) { return type_of(t).extent; }
  Modelled keep(int t, Map m, std::string how) {
    made.push_back(t);
    return {t, std::move(m), std::move(how)};
  }

  Modelled basic() {
    static const int types[] = {dt::char_, dt::short_, dt::int_, dt::double_, dt::long_double};
    const int t = types[pick(0, 4)];
    return {t, {{0, type_of(t).size}}, type_of(t).name};
  }
  Modelled contiguous(int depth) {
    const Modelled old = any(depth - 1);
    const int n = pick(0, 4);
    Map m;
    for (int i = 0; i < n; ++i) append(m, shifted(old.map, i * extent(old.type)));
    return keep(build_contiguous(n, old.type), m, "contiguous(" + old.how + ")");
  }
  Modelled vector(int depth) {
    const Modelled old = any(depth - 1);
    const int count = pick(0, 4), bl = pick(0, 3), stride = pick(-5, 5);
    Map m;
    for (int i = 0; i < count; ++i)
      for (int j = 0; j < bl; ++j)
        append(m, shifted(old.map, (std::int64_t(i) * stride + j) * extent(old.type)));
    return keep(build_vector(count, bl, stride, old.type), m, "vector(" + old.how + ")");
  }
  Modelled hvector(int depth) {
    const Modelled old = any(depth - 1);
    const int count = pick(1, 4), bl = pick(1, 3);
    const std::int64_t stride = pick(0, 1) ? bl * extent(old.type) : pick(-40, 40);
    Map m;
    for (int i = 0; i < count; ++i)
      for (int j = 0; j < bl; ++j) append(m, shifted(old.map, i * stride + j * extent(old.type)));
    return keep(build_hvector(count, bl, stride, old.type), m, "hvector(" + old.how + ")");
  }
  Modelled indexed(int depth) {
    const Modelled old = any(depth - 1);
    const int n = pick(1, 4);
    std::vector<int> bls(n), displs(n);
    Map m;
    for (int i = 0, at = 0; i < n; ++i) {
      bls[i] = pick(0, 3);
      displs[i] = pick(0, 1) ? at : pick(-6, 12);
      at = displs[i] + bls[i];
      for (int j = 0; j < bls[i]; ++j)
        append(m, shifted(old.map, std::int64_t(displs[i] + j) * extent(old.type)));
    }
    return keep(build_indexed(n, bls.data(), displs.data(), old.type), m,
                "indexed(" + old.how + ")");
  }
  Modelled indexed_block(int depth) {
    const Modelled old = any(depth - 1);
    const int n = pick(1, 4), bl = pick(1, 2);
    std::vector<int> displs(n);
    Map m;
    for (int i = 0; i < n; ++i) {
      displs[i] = pick(-4, 10);
      for (int j = 0; j < bl; ++j)
        append(m, shifted(old.map, std::int64_t(displs[i] + j) * extent(old.type)));
    }
    return keep(build_indexed_block(n, bl, displs.data(), old.type), m,
                "indexed_block(" + old.how + ")");
  }
  Modelled structure(int depth) {
    const int n = pick(1, 4);
    std::vector<int> bls(n), types(n);
    std::vector<std::int64_t> displs(n);
    Map m;
    std::string how = "struct{";
    std::int64_t at = 0;
    for (int i = 0; i < n; ++i) {
      const int marker = pick(0, 7);
      if (marker == 0 || marker == 1) {
        types[i] = marker == 0 ? dt::lb : dt::ub;
        bls[i] = 1;
        displs[i] = pick(-16, 64);
        how += marker == 0 ? "LB," : "UB,";
        continue;
      }
      const Modelled c = any(depth - 1);
      types[i] = c.type;
      bls[i] = pick(0, 2);
      displs[i] = pick(0, 1) ? at : pick(-32, 96);
      at = displs[i] + bls[i] * extent(c.type);
      for (int j = 0; j < bls[i]; ++j) append(m, shifted(c.map, displs[i] + j * extent(c.type)));
      how += c.how + ",";
    }
    return keep(build_struct(n, bls.data(), displs.data(), types.data()), m, how + "}");
  }
  Modelled resized(int depth) {
    const Modelled old = any(depth - 1);
    int t;
    const std::int64_t size = type_of(old.type).size;
    const std::int64_t ext = pick(0, 1) ? size : pick(-8, 48);
    EXPECT_EQ(_mpi_type_create_resized(old.type, &t, pick(-8, 8), ext, 1), 0);
    return keep(t, old.map, "resized(" + old.how + ")");
  }
  Modelled subarray(int depth) {
    const Modelled old = any(depth - 1);
    const int ndims = pick(1, 3), order = pick(order_c, order_fortran);
    std::vector<int> sizes(ndims), subsizes(ndims), starts(ndims);
    for (int i = 0; i < ndims; ++i) {
      sizes[i] = pick(1, 4);
      subsizes[i] = pick(1, sizes[i]);
      starts[i] = pick(0, sizes[i] - subsizes[i]);
    }
    // Elements in type-map order: the fastest dimension varies fastest.
    Map m;
    std::vector<int> at(ndims, 0);
    const int fastest = order == order_c ? ndims - 1 : 0, step = order == order_c ? -1 : 1;
    for (;;) {
      std::int64_t linear = 0;
      for (int k = 0, i = fastest, mult = 1; k < ndims; ++k, i += step) {
        linear += std::int64_t(starts[i] + at[i]) * mult;
        mult *= sizes[i];
      }
      append(m, shifted(old.map, linear * extent(old.type)));
      int i = fastest;
      while (i >= 0 && i < ndims && ++at[i] == subsizes[i]) {
        at[i] = 0;
        i += step;
      }
      if (i < 0 || i >= ndims) break;
    }
    return keep(
        build_subarray(ndims, sizes.data(), subsizes.data(), starts.data(), order, old.type), m,
        "subarray(" + old.how + ")");
  }

  std::mt19937 rng_;
};
using Generator = BasicGenerator<true>;

}  // namespace mpi::testing_support
