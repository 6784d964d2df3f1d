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
  int handle = type;
  _release(datatype, &handle);
  drop_ref(datatype, type);
}

class Copies : public TypeTables {};

TEST_F(Copies, DuplicatesOwnTheirProgramsAndOutliveTheOriginal) {
  const int v = type_vector(3, 2, 4, dt::int_);
  _mpi_make_tavo_type(v);
  type_of(v).flags |= type_flag::committed;
  int d;
  ASSERT_EQ(_mpi_type_dup(v, &d, 1, 0), 0);
  EXPECT_TRUE(type_of(d).flags & type_flag::committed);
  EXPECT_NE(type_of(d).tavo_type, type_of(v).tavo_type);
  EXPECT_EQ(envelope_of(type_of(d).contents).combiner, Combiner::dup);
  EXPECT_EQ(type_of(d).contents->datatypes[0], v);

  // The DUP record keeps v readable after the application frees it.
  const int before = live_types();
  user_free(v);
  EXPECT_EQ(live_types(), before);
  EXPECT_EQ(type_of(v).size, 24);
  user_free(d);
  EXPECT_EQ(live_types(), before - 2);

  int self;
  ASSERT_EQ(_mpi_type_dup(dt::double_, &self, 1, 1), 0);
  EXPECT_EQ(self, dt::double_);
  int copy;
  ASSERT_EQ(_mpi_type_dup(dt::int_, &copy, 1, 0), 0);
  EXPECT_TRUE(type_of(copy).flags & type_flag::basic);
  EXPECT_EQ(type_of(copy).basic_type, dt::int_);
  EXPECT_EQ(type_of(copy).name, nullptr);
}

TEST_F(Copies, ReplicasCarryADeepCopyOfTheConstructorRecord) {
  const int bls[] = {1, 2};
  const std::int64_t displs[] = {0, 16};
  const int types[] = {dt::int_, dt::double_};
  const int s = type_struct(2, bls, displs, types);
  int r;
  ASSERT_EQ(_mpi_type_dup(s, &r, 1, 1), 0);
  const combiner_t* c = type_of(r).contents;
  ASSERT_NE(c, type_of(s).contents);
  EXPECT_EQ(c->code, Combiner::struct_);
  EXPECT_EQ(std::vector<int>(c->integers, c->integers + 3), (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(std::vector<std::int64_t>(c->addresses, c->addresses + 2),
            (std::vector<std::int64_t>{0, 16}));
  EXPECT_EQ(std::vector<int>(c->datatypes, c->datatypes + 2), (std::vector<int>{8, 14}));
  const Envelope e = envelope_of(c);
  EXPECT_EQ(e.num_integers, 3);
  EXPECT_EQ(e.num_addresses, 2);
  EXPECT_EQ(e.num_datatypes, 2);
  EXPECT_EQ(reported_combiner(Combiner::hvector_integer), Combiner::hvector);
  EXPECT_EQ(envelope_of(nullptr).combiner, Combiner::named);
}

TEST_F(Copies, ResizingSetsBoundsAndDensity) {
  int r;
  ASSERT_EQ(_mpi_type_create_resized(dt::int_, &r, -4, 12, 1), 0);
  const type_rec& t = type_of(r);
  EXPECT_EQ(t.lb, -4);
  EXPECT_EQ(t.ub, 8);
  EXPECT_EQ(t.extent, 12);
  EXPECT_EQ(t.size, 4);
  EXPECT_EQ(t.true_lb, 0);
  EXPECT_EQ(t.true_ub, 4);
  EXPECT_FALSE(t.flags & type_flag::dense);
  EXPECT_TRUE(t.flags & type_flag::committed);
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
  ASSERT_EQ(_mpi_type_create_resized(type_struct(3, bls, displs, types), &plain, 0, 4, 1), 0);
  EXPECT_EQ(type_of(plain).flags & (type_flag::explicit_lb | type_flag::explicit_ub), 0);
  EXPECT_FALSE(type_of(plain).flags & type_flag::committed);
  EXPECT_EQ(type_of(plain).tavo_type, nullptr);
}

// A kernel that records what it was given: adds in to inout element by element.
template <class T>
void add(void* in, void* inout, int* len, int*) {
  for (int i = 0; i < *len; ++i) static_cast<T*>(inout)[i] += static_cast<T*>(in)[i];
}
struct DoubleInt {
  double value;
  int index;
};
void add_double_int(void* in, void* inout, int* len, int*) {
  for (int i = 0; i < *len; ++i) {
    static_cast<DoubleInt*>(inout)[i].value += static_cast<DoubleInt*>(in)[i].value;
    static_cast<DoubleInt*>(inout)[i].index = static_cast<DoubleInt*>(in)[i].index;
  }
}
int recorded_len = -1;
void record_len(void*, void*, int* len, int*) { recorded_len = *len; }

TEST_F(Copies, AccumulateTakesWholeElements) {
  std::vector<reduction_kernel_t> kernels(2 * dt::count, nullptr);
  kernels[dt::int_] = add<int>;
  kernels[dt::double_int] = add_double_int;
  kernels[dt::count + dt::short_int] = record_len;
  accumulate_kernels = kernels.data();
  fill_accumulate_sizes();

  int in[6] = {1, 2, 3, 4, 5, 6}, inout[6] = {};
  EXPECT_EQ(_mpi_do_accum(in, inout, 20, dt::int_, 0), 20);
  EXPECT_EQ(_mpi_do_accum(in, inout, 22, dt::int_, 0), 20);
  EXPECT_THAT(inout, ::testing::ElementsAre(2, 4, 6, 8, 10, 0));
  EXPECT_EQ(_mpi_do_accum(in, inout, 16, dt::short_int, 1), 16);
  EXPECT_EQ(recorded_len, 2);
  EXPECT_EQ(_mpi_do_accum(in, inout, 7, dt::short_int, 1), 0);
  EXPECT_EQ(recorded_len, 0);

  // Two MPI_DOUBLE_INT elements packed 12 bytes apart, as a resized type carries them.
  std::byte incoming[24], target[24];
  for (int k = 0; k < 2; ++k) {
    const double v = 1.5 + k, t = 10.0 * (k + 1);
    const int index = 7 + k, none = 0;
    std::memcpy(incoming + 12 * k, &v, 8);
    std::memcpy(incoming + 12 * k + 8, &index, 4);
    std::memcpy(target + 12 * k, &t, 8);
    std::memcpy(target + 12 * k + 8, &none, 4);
  }
  EXPECT_EQ(_mpi_do_accum(incoming, target, 24, dt::double_int, 0), 24);
  double v;
  int index;
  std::memcpy(&v, target + 12, 8);
  std::memcpy(&index, target + 20, 4);
  EXPECT_EQ(v, 22.5);
  EXPECT_EQ(index, 8);
}

TEST_F(Copies, Fortran90AndMatchSizeChooseTheSmallestFittingType) {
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
    EXPECT_EQ(f90_real_base(c.p, c.r, false, &base).code, c.code);
    EXPECT_EQ(base, c.base);
  }
  int base = -1;
  EXPECT_FALSE(f90_real_base(10, 100, true, &base));
  EXPECT_EQ(base, dt::complex16);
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
  int type = -1;
  EXPECT_FALSE(match_size(typeclass_integer, 4, &type));
  EXPECT_EQ(type, dt::integer4);
  EXPECT_FALSE(match_size(typeclass_real, 4, &type));
  EXPECT_EQ(type, dt::real);
  EXPECT_EQ(match_size(typeclass_complex, 4, &type).code, Err::no_type_of_size);
  EXPECT_EQ(match_size(4, 8, &type).code, Err::bad_typeclass);
}

TEST_F(Copies, ExternalPackingChecksThenRefusesEveryRepresentation) {
  const std::int64_t size = 64, position = 0, negative = -1;
  const int uncommitted = type_contiguous(2, dt::int_);
  EXPECT_EQ(external_pack_check("external32", dt::int_, 1, &size, &position).code,
            Err::external32_unsupported);
  EXPECT_EQ(external_pack_check("native", dt::int_, 1, &size, &position).code,
            Err::datarep_unknown);
  EXPECT_EQ(external_pack_check("native", dt::int_, -1, &size, &position).code,
            Err::negative_count);
  EXPECT_EQ(external_pack_check("external32", uncommitted, 1, nullptr, nullptr).code,
            Err::uncommitted_type);
  EXPECT_EQ(external_pack_check("external32", dt::ub, 1, nullptr, nullptr).code, Err::marker_type);
  const Fault f = external_pack_check("external32", dt::int_, 1, &size, &negative);
  EXPECT_EQ(f.code, Err::bad_pack_position);
  EXPECT_EQ(f.value, -1);
}

TEST_F(Copies, NamesAreTrimmedAndCopiesStartWithout) {
  char name[max_type_name + 1];
  int length = -1;
  const int t = type_contiguous(2, dt::int_);
  get_type_name(t, name, &length);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(length, 0);
  set_type_name(t, "abc   ");
  get_type_name(t, name, &length);
  EXPECT_STREQ(name, "abc");
  EXPECT_EQ(length, 3);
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
  const int padded = type_contiguous(3, [] {
    int r;
    EXPECT_EQ(_mpi_type_create_resized(dt::int_, &r, 0, 12, 1), 0);
    return r;
  }());
  const int empty = type_contiguous(0, dt::int_);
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
