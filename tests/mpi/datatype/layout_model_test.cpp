// Random nested datatypes against their type-map model: the compiled program must move exactly
// the model's bytes in its order, and the record's size, bounds, true bounds and flags must agree.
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
#include "tests/mpi/datatype/type_model.h"

namespace mpi {
namespace {

using testing_support::TypeTables;
using namespace testing_support;

// Packs two items through the committed program and compares with the model's bytes; then
// unpacks them into a clean buffer and compares that too.
void expect_moves_its_map(const Modelled& m) {
  const type_rec& t = type_of(m.type);
  const std::int64_t ext = t.extent;
  Map both = m.map;
  // A second item, one extent further on, makes the step between items part of the check.
  append(both, shifted(m.map, ext));
  // Starting from the range 0 to 1 keeps displacement 0 inside the buffer and the buffer non-empty
  // even for an empty map. With a 4-byte element at -8, lo is -8 and base becomes data() + 8, the
  // address that displacement 0 stands for.
  std::int64_t lo = 0, hi = 1;
  for (const Element& e : both) {
    lo = std::min(lo, e.offset);
    hi = std::max(hi, e.offset + e.length);
  }
  std::vector<std::byte> source(static_cast<std::size_t>(hi - lo));
  // The factor 7 is odd, so any 256 neighbouring bytes differ and a shifted copy shows up.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::byte(i * 7 + 3);
  const std::byte* base = source.data() - lo;

  std::vector<std::byte> expected;
  for (const Element& e : both)
    expected.insert(expected.end(), base + e.offset, base + e.offset + e.length);
  // The spare byte keeps the buffer non-empty when the map is empty. It is dropped before the
  // comparison, and the unpack below then gets exactly the packed length.
  std::vector<std::byte> packed(expected.size() + 1);
  std::int64_t position = 0;
  _mpi_pack(base, 2, t.tavo_type, packed.data(), std::int64_t(packed.size()), &position);
  ASSERT_EQ(position, std::int64_t(expected.size()));
  packed.pop_back();
  EXPECT_EQ(packed, expected);

  // Both buffers start as zeros, so bytes outside the map must still be zero after the unpack.
  // Overlapping elements do no harm: each copy of a shared byte came from the same source byte.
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
  // The counts at the end are compared with these, not with zero, since the tables may already
  // hold types when the test starts.
  const int baseline = live_types(), baseline_layouts = testing_support::live_layouts();
  Generator g(20261229);
  for (int round = 0; round < 400; ++round) {
    const Modelled m = g.any(3);
    SCOPED_TRACE(m.how);
    int handle = m.type;
    // A type that already carries the flag is not given a program again. The flag is set by hand
    // because the program is made directly here, not through a commit call.
    if (!(type_of(handle).flags & type_flag::committed)) {
      _mpi_make_tavo_type(handle);
      type_of(handle).flags |= type_flag::committed;
    }
    const type_rec& t = type_of(m.type);
    // An empty map leaves lo and hi at these extremes, so the true bounds are compared only when
    // size is above 0.
    std::int64_t size = 0, lo = INT64_MAX, hi = INT64_MIN;
    for (const Element& e : m.map) {
      size += e.length;
      lo = std::min(lo, e.offset);
      hi = std::max(hi, e.offset + e.length);
    }
    ASSERT_EQ(t.size, size);
    EXPECT_EQ(t.lb, m.lb);
    EXPECT_EQ(t.ub, m.ub);
    EXPECT_EQ(t.extent, m.ub - m.lb);
    EXPECT_EQ((t.flags & type_flag::explicit_lb) != 0, m.lb_marker);
    EXPECT_EQ((t.flags & type_flag::explicit_ub) != 0, m.ub_marker);
    if (size > 0) {
      EXPECT_EQ(t.true_lb, lo);
      EXPECT_EQ(t.true_ub, hi);
    }
    // The check runs one way: a marked type must have abutting elements in map order, but an
    // unmarked one is not faulted. Elements of 4 bytes at 0 and 4 pass, as `at` goes from 0 to 4.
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
    // An ASSERT that fails in the helper leaves only the helper, so the loop still goes on to the
    // next type.
    expect_moves_its_map(m);
  }
  // Freeing every type the application made destroys them all, components included.
  for (int h : g.made) {
    // _release gets a pointer to a copy, so h still names the type for drop_ref.
    int handle = h;
    _release(handle_kind_t::datatype, &handle);
    drop_ref(handle_kind_t::datatype, h);
  }
  EXPECT_EQ(live_types(), baseline);
  EXPECT_EQ(testing_support::live_layouts(), baseline_layouts);
}

}  // namespace
}  // namespace mpi
