#include <gmock/gmock.h>

#include <bit>
#include <cstring>

#include "mpi/core/type_record.h"
#include "mpi/datatype/constructors.h"
#include "mpi/datatype/type_build.h"
#include "mpi/datatype/type_copy.h"
#include "mpi/io/conversion.h"
#include "mpi/io/conversion_buffer.h"
#include "mpi/io/datarep.h"
#include "mpi/io/view_position.h"
#include "tests/mpi/datatype/type_fixture.h"

namespace mpi {
namespace {

using testing_support::TypeTables;

class Representations : public TypeTables {
 protected:
  void SetUp() override {
    TypeTables::SetUp();
    make_predefined_datareps();
  }
};

std::uint32_t word(const std::byte* quad, int i) {
  std::uint32_t w;
  std::memcpy(&w, quad + 4 * i, 4);
  return w;
}

TEST_F(Representations, ConvertsElementsAndRefusesWhatTheFileCannotHold) {
  std::uint32_t wide[2] = {0x41, 0x10041};
  std::uint16_t narrow[2] = {};
  EXPECT_EQ(_mpi_internal_write_fn(wide, dt::wchar, 1, narrow, 0, nullptr), 0);
  EXPECT_EQ(narrow[0], 0x0041);
  EXPECT_EQ(_mpi_external32_write_fn(wide, dt::wchar, 2, narrow, 0, nullptr), unrepresentable);

  struct Long {
    std::int64_t value;
    bool fits;
    std::int64_t back;
  };
  for (const Long& c : {Long{-1, true, -1}, Long{2147483647, true, 2147483647},
                        Long{-2147483648LL, true, -2147483648LL}, Long{4294967295LL, true, -1},
                        Long{4294967296LL, false, 0}, Long{-2147483649LL, false, 0}}) {
    std::int64_t in = c.value, out = 0;
    std::int32_t file = 0;
    ASSERT_EQ(_mpi_external32_write_fn(&in, dt::long_, 1, &file, 0, nullptr) == 0, c.fits)
        << c.value;
    if (!c.fits) continue;
    EXPECT_EQ(_mpi_external32_read_fn(&out, dt::long_, 1, &file, 0, nullptr), 0);
    EXPECT_EQ(out, c.back);
  }

  // Position 1 over a two-element struct: the second element of the first item, then the first
  // of the second item.
  const int blocklens[] = {1, 1};
  const std::int64_t displs[] = {0, 8};
  const int types[] = {dt::long_, dt::int_};
  const int pair = build_struct(2, blocklens, displs, types);
  struct {
    std::int64_t l;
    std::int32_t i, pad;
  } items[2] = {{1, 2, 0}, {3, 4, 0}};
  std::int32_t file[2] = {};
  EXPECT_EQ(_mpi_external32_write_fn(items, pair, 2, file, 1, nullptr), 0);
  EXPECT_EQ(file[0], 2);
  EXPECT_EQ(file[1], 3);
}

TEST_F(Representations, WidensAndNarrowsLongDoubles) {
  alignas(16) std::byte mem[16] = {}, quad[16];
  const double one = 1.0;
  std::memcpy(mem, &one, 8);
  ASSERT_EQ(_mpi_external32_write_fn(mem, dt::long_double, 1, quad, 0, nullptr), 0);
  EXPECT_EQ(word(quad, 0), 0x3fff0000u);  // exponent 16383, fraction 0
  EXPECT_EQ(word(quad, 1) | word(quad, 2) | word(quad, 3), 0u);
  double back[2] = {};
  ASSERT_EQ(_mpi_external32_read_fn(back, dt::long_double, 1, quad, 0, nullptr), 0);
  EXPECT_EQ(back[0], 1.0);

  // (1, -2^-60) is rebalanced to (1 - 2^-52, 2^-52 - 2^-60): the value 1 - 2^-60.
  const double dd[2] = {1.0, -0x1p-60};
  ASSERT_EQ(_mpi_orvek_extended_2_ieee_extended(dd, quad), 0);
  EXPECT_EQ(word(quad, 0), 0x3ffeffffu);
  EXPECT_EQ(word(quad, 1), 0xffffffffu);
  EXPECT_EQ(word(quad, 2), 0xffe00000u);  // 59 fraction bits set in all
  EXPECT_EQ(word(quad, 3), 0u);

  // A double-double round-trips through the quad.
  const double exact[2] = {1.0, 0x1p-60};
  double got[2];
  ASSERT_EQ(_mpi_orvek_extended_2_ieee_extended(exact, quad), 0);
  ASSERT_EQ(_mpi_ieee_extended_2_orvek_extended(quad, got), 0);
  EXPECT_EQ(got[0], 1.0);
  EXPECT_EQ(got[1], 0x1p-60);

  // A quad NaN reads back as the fixed NaN and a zero; an infinity as infinity and a zero.
  const std::uint32_t nan_words[4] = {0x7fff0000u, 0, 0, 1};
  std::memcpy(quad, nan_words, 16);
  ASSERT_EQ(_mpi_ieee_extended_2_orvek_extended(quad, got), 0);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got[0]), 0x7ff5555555555555u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got[1]), 0u);
  const std::uint32_t inf_words[4] = {0xffff0000u, 0, 0, 0};
  std::memcpy(quad, inf_words, 16);
  ASSERT_EQ(_mpi_ieee_extended_2_orvek_extended(quad, got), 0);
  EXPECT_EQ(got[0], -__builtin_inf());
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got[1]), 0x8000000000000000u);
  // Too large for a double.
  const std::uint32_t big[4] = {0x7ffe0000u, 0, 0, 0};
  std::memcpy(quad, big, 16);
  EXPECT_EQ(_mpi_ieee_extended_2_orvek_extended(quad, got), unrepresentable);
  EXPECT_EQ(_mpi_external32_read_fn(back, dt::long_double, 1, quad, 0, nullptr), unrepresentable);
}

TEST_F(Representations, ClonesKeepStructureAndBounds) {
  const int e32 = _mpi_drep_external32;
  EXPECT_EQ(file_type_extent(dt::int_, e32), 4);
  EXPECT_EQ(file_type_extent(dt::long_, e32), 4);
  EXPECT_EQ(file_type_extent(dt::long_double, e32), 16);
  EXPECT_EQ(file_type_extent(dt::wchar, _mpi_drep_internal), 2);
  EXPECT_EQ(file_type_extent(dt::long_, _mpi_drep_internal), 8);

  // A vector of longs at a stride of 3 elements: 4-byte elements 12 bytes apart.
  const int v = build_vector(2, 1, 3, dt::long_);
  int etype = dt::long_, clone = -1, contains = 0;
  ASSERT_EQ(_mpi_type_clone(v, e32, &etype, &clone, &contains), 1);
  EXPECT_EQ(contains, 1);
  EXPECT_NE(etype, dt::long_);
  EXPECT_EQ(type_of(etype).size, 4);
  EXPECT_EQ(type_of(clone).stride, 12);
  EXPECT_EQ(type_of(clone).size, 8);

  // A struct keeps its byte displacements.
  const int blocklens[] = {1, 1};
  const std::int64_t displs[] = {0, 8};
  const int types[] = {dt::long_, dt::int_};
  const int s = build_struct(2, blocklens, displs, types);
  int none = -1;
  ASSERT_EQ(_mpi_type_clone(s, e32, &none, &clone, &contains), 1);
  EXPECT_EQ(type_of(clone).blocks[1].disp, 8);
  EXPECT_EQ(type_of(clone).size, 8);
  EXPECT_FALSE(type_of(clone).flags & type_flag::dense);  // a hole where the long shrank

  // Explicit bounds survive: struct{LB at 0, long at 0, UB at 32}.
  const int marked_lens[] = {1, 1, 1};
  const std::int64_t marked_displs[] = {0, 0, 32};
  const int marked_types[] = {dt::lb, dt::long_, dt::ub};
  const int marked = build_struct(3, marked_lens, marked_displs, marked_types);
  ASSERT_EQ(_mpi_type_clone(marked, e32, &none, &clone, &contains), 1);
  EXPECT_EQ(type_of(clone).extent, 32);

  // Nothing to change: the type itself; an int needs no clone at all.
  const int c = build_contiguous(3, dt::real16);
  ASSERT_EQ(_mpi_type_clone(c, e32, &none, &clone, &contains), 1);
  EXPECT_EQ(clone, c);
  EXPECT_EQ(_mpi_type_clone(dt::int_, e32, &none, &clone, &contains), 0);
  EXPECT_EQ(clone, -1);

  // An etype the filetype does not contain.
  int other = dt::double_;
  ASSERT_EQ(_mpi_type_clone(v, e32, &other, &clone, &contains), 1);
  EXPECT_EQ(contains, 0);
  EXPECT_EQ(other, dt::double_);
}

TEST_F(Representations, FindsRepresentationsAndTheirNeeds) {
  EXPECT_EQ(find_datarep("external32"), _mpi_drep_external32);
  EXPECT_EQ(find_datarep("nope"), -1);
  EXPECT_FALSE(_is_conversion_required(dt::wchar, _mpi_drep_native));
  EXPECT_TRUE(_is_conversion_required(dt::wchar, _mpi_drep_internal));
  EXPECT_FALSE(_is_conversion_required(dt::long_, _mpi_drep_internal));
  EXPECT_TRUE(_is_conversion_required(dt::long_, _mpi_drep_external32));
  EXPECT_FALSE(_is_conversion_required(dt::int_, _mpi_drep_external32));
  EXPECT_TRUE(has_conversion(_mpi_drep_internal, 1));
  EXPECT_FALSE(has_conversion(_mpi_drep_native, 0));
}

// A representation registered without an extent function keeps every type at its own extent:
// nothing is cloned, and the file extent is the memory one.
TEST_F(Representations, ARegisteredRepresentationWithoutExtentFunctionClonesNothing) {
  const int rep = _make_drep("no extent", 1);
  const int v = build_vector(3, 1, 2, dt::long_);
  for (const int type : {dt::int_, dt::long_, v}) {
    int none = -1, clone = -1, contains = 0;
    const int made = _mpi_type_clone(type, rep, &none, &clone, &contains);
    EXPECT_TRUE(made == 0 || clone == type) << type;
    EXPECT_EQ(file_type_extent(type, rep), type_of(type).extent) << type;
  }
}

TEST_F(Representations, CountsElementsIntoBuffersAndBytesBack) {
  // A struct {long, int}: 12 memory bytes, 8 in the file.
  const int blocklens[] = {1, 1};
  const std::int64_t displs[] = {0, 8};
  const int types[] = {dt::long_, dt::int_};
  const int s = build_struct(2, blocklens, displs, types);
  int none = -1, clone = -1, contains = 0;
  ASSERT_EQ(_mpi_type_clone(s, _mpi_drep_external32, &none, &clone, &contains), 1);
  std::int64_t n = 0, room = 10, bytes = 0;
  _fill_conv_buf(clone, 3, 6, &n, 1, &room, &bytes);  // from the int of item 0: int, long, (int)
  EXPECT_EQ(n, 2);
  EXPECT_EQ(bytes, 8);
  EXPECT_EQ(room, 2);
  n = 0, room = 1000, bytes = 0;
  _fill_conv_buf(clone, 3, 2, &n, 5, &room, &bytes);  // only one element remains
  EXPECT_EQ(n, 1);
  _fill_conv_buf(clone, 3, 0, &n, 0, &room, &bytes);
  EXPECT_EQ(n, 0);

  std::int64_t file = 8 + 4 + 2;  // one item, the long of the next, half its int
  EXPECT_EQ(_get_bytes(s, clone, &file), 12 + 8 + 2);  // data bytes, not extents
  EXPECT_EQ(file, 0);
  std::int64_t same = 40;
  EXPECT_EQ(_get_bytes(dt::int_, dt::int_, &same), 40);

  // Uniform types count arithmetically.
  int lclone = -1;
  ASSERT_EQ(_mpi_type_clone(dt::long_, _mpi_drep_external32, &none, &lclone, &contains), 1);
  n = 0, room = 4096, bytes = 0;
  _fill_conv_buf(lclone, 5000, 5000, &n, 0, &room, &bytes);
  EXPECT_EQ(n, 1024);
  std::int64_t f = 4094;
  EXPECT_EQ(_get_bytes(dt::long_, lclone, &f), 1023 * 8 + 4);
}

TEST_F(Representations, CountsEtypesInAFiletypeTile) {
  const int ft = build_vector(3, 2, 4, dt::int_);
  std::int64_t bytes = 14, count = 0;
  _get_etypes(ft, dt::int_, &bytes, &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(bytes, 0);
}

}  // namespace
}  // namespace mpi
