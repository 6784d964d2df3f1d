/*
 * Builds datatypes through the internal constructors and compares the resulting records, field by
 * field, with layouts worked out by hand. Thin wrappers turn vectors into the pointer arguments
 * that the builders take, so a table row can name a type in one expression and build it only when
 * its turn comes. Further tests cover the predefined types, the references that keep a component's
 * row alive, and the scratch buffers sized from a type's true bounds.
 */
#include "mpi/datatype/type_build.h"

#include <gmock/gmock.h>
#include <malloc.h>

#include <functional>
#include <string>

#include "mpi/core/record_constructors.h"
#include "mpi/datatype/constructors.h"
#include "mpi/datatype/type_copy.h"
#include "tests/mpi/datatype/type_fixture.h"

namespace mpi {
namespace {

using testing_support::TypeTables;
using F = std::uint8_t;
constexpr F contig = type_flag::contiguous, dense = type_flag::dense, blist = type_flag::block_list,
            xlb = type_flag::explicit_lb, xub = type_flag::explicit_ub;

int vector(int count, int bl, int stride, int old) { return build_vector(count, bl, stride, old); }
int hvector(int count, int bl, std::int64_t stride, int old) {
  return build_hvector(count, bl, stride, old);
}
int contiguous(int count, int old) { return build_contiguous(count, old); }
int structure(std::vector<int> bls, std::vector<std::int64_t> displs, std::vector<int> types) {
  // The count comes from bls alone, so displs and types need at least as many entries.
  return build_struct(int(bls.size()), bls.data(), displs.data(), types.data());
}
int indexed(std::vector<int> bls, std::vector<int> displs, int old) {
  return build_indexed(int(bls.size()), bls.data(), displs.data(), old);
}
int resized(int old, std::int64_t lb, std::int64_t extent) {
  int t = dt::null;
  // EXPECT and not ASSERT, because the fatal form only compiles in a function returning void; on
  // failure the caller gets whatever t then holds.
  EXPECT_EQ(_mpi_type_create_resized(old, &t, lb, extent, 1), 0);
  return t;
}

// One row of the layout table. The extent has no field of its own, as the loop derives it from ub
// - lb.
struct Expect {
  std::string what;
  std::function<int()> build;
  std::int64_t size, lb, ub, true_lb, true_ub;
  F flags;  // of contiguous, dense, block list and the markers
  // -1 where no single predefined type describes the data: mixed types, an empty type or markers
  // alone.
  int basic_type;
};

class Construction : public TypeTables {};

TEST_F(Construction, RecordsMatchTheirLayouts) {
  const Expect cases[] = {
      {"vector(3, 2, 4, INT)", [] { return vector(3, 2, 4, dt::int_); }, 24, 0, 40, 0, 40, 0,
       dt::int_},
      {"vector(3, 1, -2, DOUBLE)", [] { return vector(3, 1, -2, dt::double_); }, 24, -32, 8, -32, 8,
       0, dt::double_},
      {"struct {DOUBLE 0, CHAR 10}",
       [] {
         // The data end at 11, but the upper bound is rounded up to 16 for the double's 8-byte
         // alignment; true_ub stays 11 and the size is 8 + 1 = 9.
         return structure({1, 1}, {0, 10}, {dt::double_, dt::char_});
       },
       9, 0, 16, 0, 11, blist, -1},
      {"struct {LB -4, INT 0, UB 12}",
       [] {
         // The markers set the bounds to -4 and 12, while the true bounds still enclose just the
         // int, 0 to 4.
         return structure({1, 1, 1}, {-4, 0, 12}, {dt::lb, dt::int_, dt::ub});
       },
       4, -4, 12, 0, 4, contig | blist | xlb | xub, dt::int_},
      {"contiguous(0, INT)", [] { return contiguous(0, dt::int_); }, 0, 0, 0, 0, 0, contig | dense,
       -1},
      {"vector(1, 5, 99, INT)", [] { return vector(1, 5, 99, dt::int_); }, 20, 0, 20, 0, 20,
       contig | dense, dt::int_},
      {"hvector(2, 1, 8, DOUBLE)", [] { return hvector(2, 1, 8, dt::double_); }, 16, 0, 16, 0, 16,
       contig | dense, dt::double_},
      {"hvector(2, 1, 16, DOUBLE)", [] { return hvector(2, 1, 16, dt::double_); }, 16, 0, 24, 0, 24,
       0, dt::double_},
      {"indexed({2, 3}, {0, 2}, INT)",
       [] {
         // Displacements count ints: the first block covers bytes 0-7 and the second starts at 2 *
         // 4 = 8, so the blocks meet and the type is dense although it keeps a block list.
         return indexed({2, 3}, {0, 2}, dt::int_);
       },
       20, 0, 20, 0, 20, contig | dense | blist, dt::int_},
      {"struct {INT x0, DOUBLE 8}",
       [] {
         // The empty INT block adds neither bounds nor a basic type; otherwise lb would be 0 and
         // basic_type -1.
         return structure({0, 1}, {0, 8}, {dt::int_, dt::double_});
       },
       8, 8, 16, 8, 16, contig | dense | blist, dt::double_},
      // Markers alone carry no data: never dense unless they span nothing.
      {"struct {LB 0, UB 40}",
       [] {
         return structure({1, 1}, {0, 40}, {dt::lb, dt::ub});
       },
       0, 0, 40, 0, 0, contig | xlb | xub, -1},
      {"struct {LB 8, UB 8}",
       [] {
         return structure({1, 1}, {8, 8}, {dt::lb, dt::ub});
       },
       0, 8, 8, 0, 0, contig | dense | xlb | xub, -1},
      {"struct of two empty at 0, 4",
       [] {
         // Empty components still place their bounds: the second one moves ub to 4, yet with no
         // data both true bounds remain 0.
         const int e = contiguous(0, dt::int_);
         return structure({1, 1}, {0, 4}, {e, e});
       },
       0, 0, 4, 0, 0, blist, -1},
      {"pair MPI_SHORT_INT", [] { return dt::short_int; }, 6, 0, 8, 0, 8, blist, dt::short_int},
      {"pair MPI_DOUBLE_INT", [] { return dt::double_int; }, 12, 0, 16, 0, 12, contig | blist,
       dt::double_int},
      {"pair MPI_LONG_DOUBLE_INT", [] { return dt::long_double_int; }, 20, 0, 32, 0, 20,
       contig | blist, dt::long_double_int},
      {"pair MPI_2INT", [] { return dt::two_int; }, 8, 0, 8, 0, 8, contig | dense, dt::two_int},
      // The data of a component start at its true lower bound: {INT 0, S 4} has a gap at 4-15.
      {"struct {INT 0, S 4}, S = ints 3-6 of 10 with bounds 0, 40",
       [] {
         // The piece holds 16 bytes at 12 in S, hence at 16-31 here, which gives true_ub 32. The
         // markers of S shift by 4 as well, to 4 and 44.
         const int piece = contiguous(4, dt::int_);
         const int s = structure({1, 1, 1}, {0, 12, 40}, {dt::lb, piece, dt::ub});
         return structure({1, 1}, {0, 4}, {dt::int_, s});
       },
       20, 4, 44, 0, 32, blist | xlb | xub, dt::int_},
      // A negative extent lays the items out downwards: their data reach below the first.
      {"contiguous(3, resized(INT, 0, -4))", [] { return contiguous(3, resized(dt::int_, 0, -4)); },
       12, 0, -12, -8, 4, 0, dt::int_},
      {"vector(65536, 32768, 32768, BYTE)", [] { return vector(65536, 32768, 32768, dt::byte); },
       std::int64_t(1) << 31, 0, std::int64_t(1) << 31, 0, std::int64_t(1) << 31, contig | dense,
       dt::byte},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.what);
    const type_rec& t = type_of(c.build());
    EXPECT_EQ(t.size, c.size);
    EXPECT_EQ(t.lb, c.lb);
    EXPECT_EQ(t.ub, c.ub);
    EXPECT_EQ(t.extent, c.ub - c.lb);
    EXPECT_EQ(t.true_lb, c.true_lb);
    EXPECT_EQ(t.true_ub, c.true_ub);
    // The mask leaves out other bits, such as the committed flag that the predefined pairs carry.
    EXPECT_EQ(t.flags & (contig | dense | blist | xlb | xub), c.flags);
    EXPECT_EQ(t.basic_type, c.basic_type);
  }
}

TEST_F(Construction, PredefinedTypesCarryTheirNamesClassesAndPrograms) {
  EXPECT_STREQ(type_of(dt::wchar).name, "MPI_WCHAR");
  EXPECT_EQ(type_of(dt::wchar).klass, class_wide_char);
  EXPECT_EQ(type_of(dt::long_int).klass, class_machine_sized);
  EXPECT_EQ(type_of(dt::lb).size, 0);
  EXPECT_EQ(type_of(dt::ub).basic_type, -1);
  EXPECT_EQ(type_of(dt::lb).tavo_type, nullptr);
  EXPECT_EQ(type_of(dt::byte).tavo_type, vorn::VORN_BYTE);
  // Starts at dt::byte because the markers checked above have no basic type, and the lower bound
  // marker has no program.
  for (int h = dt::byte; h < dt::count; ++h) {
    SCOPED_TRACE(type_of(h).name);
    EXPECT_TRUE(type_of(h).flags & type_flag::committed);
    EXPECT_NE(type_of(h).tavo_type, nullptr);
    EXPECT_EQ(type_of(h).tavo_type->size, type_of(h).size);
    EXPECT_EQ(type_of(h).basic_type, h);
  }
  // The short and the int are two pieces with a gap between them.
  EXPECT_EQ(type_of(dt::short_int).pieces, 2);
  EXPECT_EQ(type_of(dt::two_int).elements, 2);
}

TEST_F(Construction, ComponentsLiveWhileATypeUsesThem) {
  const int before = live_types();
  const int inner = vector(2, 1, 2, dt::int_);
  const int outer = contiguous(3, inner);
  // The release gets a copy of the handle, since it takes an address and inner is still needed
  // below.
  int handle = inner;
  _release(handle_kind_t::datatype, &handle);
  drop_ref(handle_kind_t::datatype, inner);  // the record's own reference, as a free drops it
  // No user reference is left, but outer still refers to the row, so inner must remain readable.
  EXPECT_EQ(type_of(inner).header.user, 0);
  EXPECT_EQ(live_types(), before + 2);
  handle = outer;
  _release(handle_kind_t::datatype, &handle);
  drop_ref(handle_kind_t::datatype, outer);
  // Destroying outer gives up its reference to inner, so both rows go at once.
  EXPECT_EQ(live_types(), before);
}

// A scratch area for `count` items must reach from the lowest data byte of any item to the
// highest, whichever way the items are laid out; the lower end starts 8-aligned.
TEST_F(Construction, ScratchAreasSpanEveryItem) {
  // Resized to -4, three ints lie at 0, -4 and -8: the data run from -8 to 4, which needs 12 bytes
  // with item 0 at offset 8. The int at -3 needs its low end rounded down to -8, so 8 + 1 = 9
  // bytes.
  const struct {
    std::string what;
    std::function<int()> build;
    int count;
    std::int64_t below, bytes;  // the offset of the returned address, the bytes it needs
  } cases[] = {
      {"INT", [] { return dt::int_; }, 3, 0, 12},
      {"resized(INT, 0, -4)", [] { return resized(dt::int_, 0, -4); }, 3, 8, 12},
      {"resized(INT, 0, -8)", [] { return resized(dt::int_, 0, -8); }, 2, 8, 12},
      {"struct {INT at -3}", [] { return structure({1}, {-3}, {dt::int_}); }, 1, 8, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    void* raw = nullptr;
    char* at = static_cast<char*>(typbuf_alloc(c.count, c.build(), &raw));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(at - static_cast<char*>(raw), c.below);
    // The allocator may hand out more than was asked for, so this is a lower limit.
    EXPECT_GE(malloc_usable_size(raw), std::size_t(c.bytes));
    std::free(raw);
  }
  // Starts non-null, so that the null below proves the call wrote it.
  void* raw = &raw;
  EXPECT_EQ(typbuf_alloc(0, dt::int_, &raw), nullptr);
  EXPECT_EQ(raw, nullptr);
}

}  // namespace
}  // namespace mpi
