/*
 * Checks how a datatype is copied, resized, named and described, using the internal functions
 * beneath the public calls. Most tests build a type, derive another from it and compare the two
 * records, including the constructor record that envelopes are read from and the program that a
 * committed type owns. The rest cover functions that choose or measure types: accumulate on whole
 * elements, Fortran 90 and size matching, external packing checks and element counts.
 */
#include "mpi/datatype/type_copy.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "mpi/datatype/accumulate.h"
#include "mpi/datatype/constructors.h"
#include "mpi/datatype/layout_programs.h"
#include "mpi/datatype/type_checks.h"
#include "mpi/datatype/type_contents.h"
#include "mpi/datatype/type_queries.h"
#include "tests/mpi/datatype/type_fixture.h"

namespace mpi {
namespace {

using testing_support::TypeTables;
constexpr auto datatype = handle_kind_t::datatype;

// The application's free: its handle and the record's own reference.
void user_free(int type) {
  // The release takes an address, so it gets a copy; the plain handle is needed for the second
  // reference.
  int handle = type;
  _release(datatype, &handle);
  drop_ref(datatype, type);
}

class Copies : public TypeTables {};

TEST_F(Copies, DuplicatesOwnTheirProgramsAndOutliveTheOriginal) {
  const int v = build_vector(3, 2, 4, dt::int_);
  // Building the program and setting the flag by hand puts v in the committed state, which the
  // duplicate must then take over.
  _mpi_make_tavo_type(v);
  type_of(v).flags |= type_flag::committed;
  int d;
  // The last argument selects the kind of copy. With 0 the result is a new type whose record says
  // DUP and names v; with 1, used further down, a predefined type returns itself and a derived
  // type copies its original record.
  ASSERT_EQ(_mpi_type_dup(v, &d, 1, 0), 0);
  EXPECT_TRUE(type_of(d).flags & type_flag::committed);
  // Each type has a program of its own, so freeing one cannot take away the other's.
  EXPECT_NE(type_of(d).tavo_type, type_of(v).tavo_type);
  EXPECT_EQ(envelope_of(type_of(d).contents).combiner, Combiner::dup);
  EXPECT_EQ(type_of(d).contents->datatypes[0], v);

  // The DUP record keeps v readable after the application frees it.
  const int before = live_types();
  user_free(v);
  EXPECT_EQ(live_types(), before);
  EXPECT_EQ(type_of(v).size, 24);
  user_free(d);
  // Freeing d drops the last reference to v as well, so two rows disappear.
  EXPECT_EQ(live_types(), before - 2);

  int self;
  ASSERT_EQ(_mpi_type_dup(dt::double_, &self, 1, 1), 0);
  EXPECT_EQ(self, dt::double_);
  int copy;
  ASSERT_EQ(_mpi_type_dup(dt::int_, &copy, 1, 0), 0);
  EXPECT_TRUE(type_of(copy).flags & type_flag::basic);
  EXPECT_EQ(type_of(copy).basic_type, dt::int_);
  // The flags and the basic type are copied from MPI_INT, but its name is not.
  EXPECT_EQ(type_of(copy).name, nullptr);
}

TEST_F(Copies, ReplicasCarryADeepCopyOfTheConstructorRecord) {
  const int bls[] = {1, 2};
  const std::int64_t displs[] = {0, 16};
  const int types[] = {dt::int_, dt::double_};
  const int s = build_struct(2, bls, displs, types);
  int r;
  ASSERT_EQ(_mpi_type_dup(s, &r, 1, 1), 0);
  const combiner_t* c = type_of(r).contents;
  // The arrays are compared by content below; this shows that the record itself is not shared with
  // s.
  ASSERT_NE(c, type_of(s).contents);
  EXPECT_EQ(c->code, Combiner::struct_);
  // A struct record stores the count first and then the block lengths, hence three integers for
  // two blocks.
  EXPECT_EQ(std::vector<int>(c->integers, c->integers + 3), (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(std::vector<std::int64_t>(c->addresses, c->addresses + 2),
            (std::vector<std::int64_t>{0, 16}));
  EXPECT_EQ(std::vector<int>(c->datatypes, c->datatypes + 2), (std::vector<int>{8, 14}));
  const Envelope e = envelope_of(c);
  EXPECT_EQ(e.num_integers, 3);
  EXPECT_EQ(e.num_addresses, 2);
  EXPECT_EQ(e.num_datatypes, 2);
  EXPECT_EQ(reported_combiner(Combiner::hvector_integer), Combiner::hvector);
  // A type without a constructor record counts as a named, predefined one.
  EXPECT_EQ(envelope_of(nullptr).combiner, Combiner::named);
}

TEST_F(Copies, ResizingSetsBoundsAndDensity) {
  int r;
  // The upper bound follows from lb + extent = -4 + 12 = 8. The true bounds stay at 0 and 4, since
  // no data move.
  ASSERT_EQ(_mpi_type_create_resized(dt::int_, &r, -4, 12, 1), 0);
  const type_rec& t = type_of(r);
  EXPECT_EQ(t.lb, -4);
  EXPECT_EQ(t.ub, 8);
  EXPECT_EQ(t.extent, 12);
  EXPECT_EQ(t.size, 4);
  EXPECT_EQ(t.true_lb, 0);
  EXPECT_EQ(t.true_ub, 4);
  // The extent of 12 exceeds the 4 bytes of data, so consecutive items would leave gaps.
  EXPECT_FALSE(t.flags & type_flag::dense);
  EXPECT_TRUE(t.flags & type_flag::committed);
  // The source is committed, so the result is too, but it needs its own program because the stride
  // between items has changed from 4 to 12.
  EXPECT_NE(t.tavo_type, type_of(dt::int_).tavo_type);
  EXPECT_EQ(t.tavo_type->extent, 12);
  const combiner_t* c = t.contents;
  EXPECT_EQ(c->code, Combiner::resized);
  EXPECT_EQ(std::vector<std::int64_t>(c->addresses, c->addresses + 2),
            (std::vector<std::int64_t>{-4, 12}));
  EXPECT_EQ(c->n_integers, 0);

  // Back to an extent equal to the size: dense again, as the data are contiguous.
  int back;
  ASSERT_EQ(_mpi_type_create_resized(r, &back, 0, 4, 1), 0);
  EXPECT_TRUE(type_of(back).flags & type_flag::dense);
  // A marked struct loses its marker flags with its bounds.
  const int bls[] = {1, 1, 1};
  const std::int64_t displs[] = {-4, 0, 12};
  const int types[] = {dt::lb, dt::int_, dt::ub};
  int plain;
  ASSERT_EQ(_mpi_type_create_resized(build_struct(3, bls, displs, types), &plain, 0, 4, 1), 0);
  EXPECT_EQ(type_of(plain).flags & (type_flag::explicit_lb | type_flag::explicit_ub), 0);
  // The struct was never committed, so the resized copy is not either and has no program yet.
  EXPECT_FALSE(type_of(plain).flags & type_flag::committed);
  EXPECT_EQ(type_of(plain).tavo_type, nullptr);
}

// The transport hands the callback whole elements of a predefined type under a predefined
// operation; the collectives' kernels combine them.
TEST_F(Copies, AccumulateTakesWholeElements) {
  constexpr int sum = 2, maxloc = 4;
  fill_accumulate_sizes();
  int in[6] = {1, 2, 3, 4, 5, 6}, inout[6] = {};
  EXPECT_EQ(_mpi_do_accum(in, inout, 20, dt::int_, sum), 20);
  // 22 bytes hold five whole ints and a partial one. The return value is the 20 bytes consumed,
  // and this second run doubles the first five results while the sixth stays 0.
  EXPECT_EQ(_mpi_do_accum(in, inout, 22, dt::int_, sum), 20);
  EXPECT_THAT(inout, ::testing::ElementsAre(2, 4, 6, 8, 10, 0));
  // Less than one element: nothing is consumed or changed.
  EXPECT_EQ(_mpi_do_accum(in, inout, 3, dt::int_, sum), 0);

  // MPI_SHORT_INT elements keep their 8-byte layout.
  struct ShortInt {
    short value;
    int index;
  };
  // 5 beats 3, so the first target takes the value and index 1; -1 loses to 3, so the second keeps
  // index 8. The 16 bytes are two padded elements, not 6-byte ones.
  ShortInt pairs_in[2] = {{5, 1}, {-1, 2}}, pairs[2] = {{3, 7}, {3, 8}};
  EXPECT_EQ(_mpi_do_accum(pairs_in, pairs, 16, dt::short_int, maxloc), 16);
  EXPECT_EQ(pairs[0].value, 5);
  EXPECT_EQ(pairs[0].index, 1);
  EXPECT_EQ(pairs[1].index, 8);

  // Two MPI_DOUBLE_INT elements 12 bytes apart, as a resized type carries them: the first
  // replaces its target, the second keeps its own; nothing past them changes.
  const double in_values[2] = {20.7, 5.3}, target_values[2] = {10.1, 30.1};
  // Byte arrays filled through memcpy, because the second double sits at offset 12, which is not
  // 8-aligned. The 4 extra target bytes hold a pattern that a write past the second element would
  // destroy.
  std::byte incoming[24], target[28];
  std::memset(target, 0x5a, sizeof target);
  for (int k = 0; k < 2; ++k) {
    const int in_index = 7 + k, target_index = 3;
    std::memcpy(incoming + 12 * k, &in_values[k], 8);
    std::memcpy(incoming + 12 * k + 8, &in_index, 4);
    std::memcpy(target + 12 * k, &target_values[k], 8);
    std::memcpy(target + 12 * k + 8, &target_index, 4);
  }
  EXPECT_EQ(_mpi_do_accum(incoming, target, 24, dt::double_int, maxloc), 24);
  double v;
  int index;
  std::memcpy(&v, target, 8);
  std::memcpy(&index, target + 8, 4);
  EXPECT_EQ(v, 20.7);
  EXPECT_EQ(index, 7);
  std::memcpy(&v, target + 12, 8);
  std::memcpy(&index, target + 20, 4);
  EXPECT_EQ(v, 30.1);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(target[24], std::byte{0x5a});
  EXPECT_EQ(target[27], std::byte{0x5a});
}

TEST_F(Copies, Fortran90AndMatchSizeChooseTheSmallestFittingType) {
  // A value of -1 means that the argument was not given, so {-1, 100} is decided by the range
  // alone. Exceeding either limit moves to the next larger type: precision 7 or range 38 no longer
  // fits dt::real.
  const struct {
    int p, r;
    Err code;
    int base;
  } reals[] = {
      {6, 37, Err::success, dt::real},       {7, 37, Err::success, dt::real8},
      {6, 38, Err::success, dt::real8},      {15, 307, Err::success, dt::real8},
      {16, 291, Err::success, dt::real16},   {16, 292, Err::range_too_large, -1},
      {32, 0, Err::precision_too_large, -1}, {-1, 100, Err::success, dt::real8},
      {-1, -1, Err::f90_all_undefined, -1},
  };
  for (const auto& c : reals) {
    int base = -1;
    SCOPED_TRACE(::testing::Message() << c.p << ", " << c.r);
    // On failure base must keep the -1 it was set to, which is why it is reset for every row.
    EXPECT_EQ(f90_real_base(c.p, c.r, false, &base).code, c.code);
    EXPECT_EQ(base, c.base);
  }
  int base = -1;
  // The third argument asks for the complex counterpart: the request that would give dt::real8
  // yields dt::complex16.
  EXPECT_FALSE(f90_real_base(10, 100, true, &base));
  EXPECT_EQ(base, dt::complex16);
  // Two decimal digits fit a signed byte, as 99 is below 127, but three do not. Only -1 means
  // undefined; another negative such as -5 is met by the smallest type.
  const struct {
    int r;
    Err code;
    int base;
  } integers[] = {{2, Err::success, dt::integer1},  {3, Err::success, dt::integer2},
                  {5, Err::success, dt::integer},   {10, Err::success, dt::integer8},
                  {18, Err::success, dt::integer8}, {19, Err::precision_too_large, -1},
                  {-1, Err::f90_all_undefined, -1}, {-5, Err::success, dt::integer1}};
  for (const auto& c : integers) {
    base = -1;
    SCOPED_TRACE(c.r);
    EXPECT_EQ(f90_integer_base(c.r, &base).code, c.code);
    EXPECT_EQ(base, c.base);
  }
  // Stored in the record as precision first, then range, so integers[1] is 100.
  const int request[] = {10, 100};
  int first, second;
  ASSERT_EQ(make_f90_type(dt::real8, Combiner::f90_real, request, &first), 0);
  ASSERT_EQ(make_f90_type(dt::real8, Combiner::f90_real, request, &second), 0);
  // Equal requests are not shared: each call makes a new type.
  EXPECT_NE(first, second);
  const Envelope e = envelope_of(type_of(first).contents);
  EXPECT_EQ(e.combiner, Combiner::f90_real);
  EXPECT_EQ(e.num_integers, 2);
  EXPECT_EQ(e.num_datatypes, 0);
  EXPECT_EQ(type_of(first).contents->integers[1], 100);
  EXPECT_EQ(type_of(first).f90_flag, f90_parameterized);
  EXPECT_EQ(type_of(first).size, 8);
  EXPECT_NE(type_of(first).tavo_type, nullptr);
  int resized;
  ASSERT_EQ(_mpi_type_create_resized(first, &resized, 0, 16, 1), 0);
  // Resizing gives an ordinary derived type, so the Fortran 90 mark is not inherited.
  EXPECT_EQ(type_of(resized).f90_flag, 0);

  int type = -1;
  EXPECT_FALSE(match_size(typeclass_integer, 4, &type));
  EXPECT_EQ(type, dt::integer4);
  EXPECT_FALSE(match_size(typeclass_real, 4, &type));
  EXPECT_EQ(type, dt::real);
  EXPECT_EQ(match_size(typeclass_complex, 4, &type).code, Err::no_type_of_size);
  // Here 4 is passed as the class and 8 as the size, so the class is what gets refused.
  EXPECT_EQ(match_size(4, 8, &type).code, Err::bad_typeclass);
}

TEST_F(Copies, ExternalPackingChecksThenRefusesEveryRepresentation) {
  const std::int64_t size = 64, position = 0, negative = -1;
  const int uncommitted = build_contiguous(2, dt::int_);
  EXPECT_EQ(external_pack_check("external32", dt::int_, 1, &size, &position).code,
            Err::external32_unsupported);
  EXPECT_EQ(external_pack_check("native", dt::int_, 1, &size, &position).code,
            Err::datarep_unknown);
  // A negative count is reported ahead of the unknown representation.
  EXPECT_EQ(external_pack_check("native", dt::int_, -1, &size, &position).code,
            Err::negative_count);
  // With null size and position the type is still checked, and its fault comes before the refusal
  // of external32.
  EXPECT_EQ(external_pack_check("external32", uncommitted, 1, nullptr, nullptr).code,
            Err::uncommitted_type);
  EXPECT_EQ(external_pack_check("external32", dt::ub, 1, nullptr, nullptr).code, Err::marker_type);
  const Fault f = external_pack_check("external32", dt::int_, 1, &size, &negative);
  EXPECT_EQ(f.code, Err::bad_pack_position);
  EXPECT_EQ(f.value, -1);
}

TEST_F(Copies, NamesAreTrimmedAndCopiesStartWithout) {
  // One byte more than the longest name, for the terminator.
  char name[max_type_name + 1];
  int length = -1;
  const int t = build_contiguous(2, dt::int_);
  get_type_name(t, name, &length);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(length, 0);
  set_type_name(t, "abc   ");
  get_type_name(t, name, &length);
  EXPECT_STREQ(name, "abc");
  EXPECT_EQ(length, 3);
  // Longer than the limit, so the name is cut to max_type_name characters.
  set_type_name(t, std::string(300, 'x').c_str());
  get_type_name(t, name, &length);
  EXPECT_EQ(length, max_type_name);
  int r;
  ASSERT_EQ(_mpi_type_create_resized(t, &r, 0, 8, 1), 0);
  EXPECT_EQ(type_of(r).name, nullptr);
  free_type(t);
  get_type_name(dt::int_, name, &length);
  EXPECT_STREQ(name, "MPI_INT");
}

TEST_F(Copies, ElementCountsStopAtPartialElements) {
  // Three ints spaced 12 bytes apart. Counting works on data bytes and ignores the gaps: 8 bytes
  // are two ints, not a part of the first item.
  const int padded = build_contiguous(3, [] {
    int r;
    EXPECT_EQ(_mpi_type_create_resized(dt::int_, &r, 0, 12, 1), 0);
    return r;
  }());
  const int empty = build_contiguous(0, dt::int_);
  // -1 marks bytes that end inside an element: a short-int pair takes 6 bytes, so 8 end after
  // another short, but 7 leave half a short. An empty type accepts zero bytes only.
  const struct {
    int type;
    std::int64_t bytes, elements;
  } cases[] = {{dt::int_, 10, -1}, {dt::int_, 12, 3}, {dt::short_int, 8, 3}, {dt::short_int, 7, -1},
               {padded, 8, 2},     {padded, 12, 3},   {empty, 0, 0},         {empty, 4, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.bytes);
    EXPECT_EQ(elements_in_bytes(c.type, c.bytes), c.elements);
  }
}

}  // namespace
}  // namespace mpi
