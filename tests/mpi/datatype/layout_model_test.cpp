// Random nested datatypes against a plain model: the list of (offset, length) of every basic
// element in type-map order, built from the constructors' definitions. The compiled program must
// move exactly those bytes in that order, and the record's size, true bounds and flags must agree.
#include <gmock/gmock.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mpi/datatype/array_types.h"
#include "mpi/datatype/constructors.h"
#include "mpi/datatype/layout_programs.h"
#include "mpi/datatype/type_build.h"
#include "mpi/datatype/type_copy.h"
#include "tests/mpi/datatype/layout_service.h"
#include "tests/mpi/datatype/type_fixture.h"

namespace mpi {
namespace {

using testing_support::TypeTables;

struct Element {
  std::int64_t offset, length;
};
using Map = std::vector<Element>;

Map shifted(const Map& m, std::int64_t by) {
  Map out = m;
  for (Element& e : out) e.offset += by;
  return out;
}
void append(Map& to, const Map& m) { to.insert(to.end(), m.begin(), m.end()); }

struct Modelled {
  int type;
  Map map;
  std::string how;
};

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  Modelled any(int depth) {
    if (depth == 0 || pick(0, 5) == 0) return basic();
    switch (pick(0, 7)) {
      case 0: return contiguous(depth);
      case 1: return vector(depth);
      case 2: return hvector(depth);
      case 3: return indexed(depth);
      case 4: return structure(depth);
      case 5: return resized(depth);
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

// Packs two items through the committed program and compares with the model's bytes; then
// unpacks them into a clean buffer and compares that too.
void expect_moves_its_map(const Modelled& m) {
  const type_rec& t = type_of(m.type);
  const std::int64_t ext = t.extent;
  Map both = m.map;
  append(both, shifted(m.map, ext));
  std::int64_t lo = 0, hi = 1;
  for (const Element& e : both) {
    lo = std::min(lo, e.offset);
    hi = std::max(hi, e.offset + e.length);
  }
  std::vector<std::byte> source(static_cast<std::size_t>(hi - lo));
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::byte(i * 7 + 3);
  const std::byte* base = source.data() - lo;

  std::vector<std::byte> expected;
  for (const Element& e : both)
    expected.insert(expected.end(), base + e.offset, base + e.offset + e.length);
  std::vector<std::byte> packed(expected.size() + 1);
  std::int64_t position = 0;
  _mpi_pack(base, 2, t.tavo_type, packed.data(), std::int64_t(packed.size()), &position);
  ASSERT_EQ(position, std::int64_t(expected.size()));
  packed.pop_back();
  EXPECT_EQ(packed, expected);

  std::vector<std::byte> scattered(source.size()), model(source.size());
  for (std::size_t i = 0, p = 0; i < both.size(); ++i)
    for (std::int64_t k = 0; k < both[i].length; ++k)
      model[std::size_t(both[i].offset - lo + k)] = expected[p++];
  position = 0;
  _mpi_unpack(packed.data(), std::int64_t(packed.size()), &position, scattered.data() - lo, 2,
              t.tavo_type);
  EXPECT_EQ(scattered, model);
}

class LayoutModel : public TypeTables {};

TEST_F(LayoutModel, RandomNestedTypesMoveExactlyTheirTypeMap) {
  const int baseline = live_types(), baseline_layouts = testing_support::live_layouts();
  Generator g(20261229);
  for (int round = 0; round < 400; ++round) {
    const Modelled m = g.any(3);
    SCOPED_TRACE(m.how);
    int handle = m.type;
    if (!(type_of(handle).flags & type_flag::committed)) {
      _mpi_make_tavo_type(handle);
      type_of(handle).flags |= type_flag::committed;
    }
    const type_rec& t = type_of(m.type);
    std::int64_t size = 0, lo = INT64_MAX, hi = INT64_MIN;
    for (const Element& e : m.map) {
      size += e.length;
      lo = std::min(lo, e.offset);
      hi = std::max(hi, e.offset + e.length);
    }
    ASSERT_EQ(t.size, size);
    if (size > 0) {
      EXPECT_EQ(t.true_lb, lo);
      EXPECT_EQ(t.true_ub, hi);
    }
    if (t.flags & type_flag::contiguous) {
      std::int64_t at = t.true_lb;
      for (const Element& e : m.map) {
        EXPECT_EQ(e.offset, at) << "marked contiguous";
        at = e.offset + e.length;
      }
    }
    if (t.flags & type_flag::dense) {
      EXPECT_EQ(t.size, t.extent) << "marked dense";
    }
    expect_moves_its_map(m);
  }
  // Freeing every type the application made destroys them all, components included.
  for (int h : g.made) {
    int handle = h;
    _release(handle_kind_t::datatype, &handle);
    drop_ref(handle_kind_t::datatype, h);
  }
  EXPECT_EQ(live_types(), baseline);
  EXPECT_EQ(testing_support::live_layouts(), baseline_layouts);
}

}  // namespace
}  // namespace mpi
