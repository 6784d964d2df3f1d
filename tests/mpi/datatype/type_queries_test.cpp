// The datatype queries as a program calls them: names, the MPI-1 and MPI-2 bound queries on
// markers and resized types, and the external pack calls, which refuse every representation.
#include <gmock/gmock.h>

#include <string>

#include "mpi.h"

namespace {

// The library's codes for the refusals below.
constexpr int uncommitted_type = 109;
constexpr int negative_count = 103;
constexpr int external32_refused = 328;
constexpr int representation_unknown = 394;

// The buffer and length start with values no test expects, so a call that succeeds without writing
// them shows up. The length must leave out the terminating NUL.
std::string name_of(MPI_Datatype type) {
  char name[MPI_MAX_OBJECT_NAME] = "untouched";
  int length = -1;
  EXPECT_EQ(MPI_Type_get_name(type, name, &length), MPI_SUCCESS);
  EXPECT_EQ(length, int(std::string(name).size()));
  return name;
}

// The tests fill this by position, so the order of the fields matters: lb, ub, extent, true_lb,
// true_extent, size, all in bytes.
struct Bounds {
  MPI_Aint lb, ub, extent, true_lb, true_extent;
  int size;
};

// Every bound query of `type`; the MPI-1 and MPI-2 forms must agree.
Bounds bounds_of(MPI_Datatype type) {
  Bounds b{};
  // Each call gets its own variable, so that two forms giving different answers are noticed.
  MPI_Aint lb2 = 0, extent2 = 0, extent1 = 0;
  EXPECT_EQ(MPI_Type_lb(type, &b.lb), MPI_SUCCESS);
  EXPECT_EQ(MPI_Type_ub(type, &b.ub), MPI_SUCCESS);
  EXPECT_EQ(MPI_Type_extent(type, &extent1), MPI_SUCCESS);
  EXPECT_EQ(MPI_Type_get_extent(type, &lb2, &extent2), MPI_SUCCESS);
  EXPECT_EQ(MPI_Type_get_true_extent(type, &b.true_lb, &b.true_extent), MPI_SUCCESS);
  EXPECT_EQ(MPI_Type_size(type, &b.size), MPI_SUCCESS);
  EXPECT_EQ(lb2, b.lb);
  EXPECT_EQ(extent1, extent2);
  b.extent = extent2;
  EXPECT_EQ(b.ub - b.lb, b.extent);
  return b;
}

// `what` names the type in the failure message, since the checks are shared by all callers.
void expect_bounds(MPI_Datatype type, const Bounds& want, const char* what) {
  const Bounds got = bounds_of(type);
  EXPECT_EQ(got.lb, want.lb) << what;
  EXPECT_EQ(got.ub, want.ub) << what;
  EXPECT_EQ(got.extent, want.extent) << what;
  EXPECT_EQ(got.true_lb, want.true_lb) << what;
  EXPECT_EQ(got.true_extent, want.true_extent) << what;
  EXPECT_EQ(got.size, want.size) << what;
}

TEST(TypeNames, AreTrimmedCutAndKeptPerType) {
  MPI_Datatype pair;
  // Never committed: names can be set and read on a type that is not ready for communication.
  MPI_Type_contiguous(2, MPI_INT, &pair);
  EXPECT_EQ(name_of(pair), "") << "an unnamed derived type";
  EXPECT_EQ(name_of(MPI_INT), "MPI_INT");
  EXPECT_EQ(name_of(MPI_WCHAR), "MPI_WCHAR");

  const std::string long_name(300, 'n');
  struct Case {
    std::string given, stored;
  };
  // The order matters, since all cases name the same type. "short" comes after a longer name to
  // show that nothing of the old one remains. Trailing blanks go while inner ones stay, and of 300
  // characters the first 255 are kept.
  for (const Case& c : {Case{"abc   ", "abc"}, Case{"a longer name first", "a longer name first"},
                        Case{"short", "short"}, Case{long_name, long_name.substr(0, 255)},
                        Case{"   ", ""}, Case{"", ""}}) {
    ASSERT_EQ(MPI_Type_set_name(pair, const_cast<char*>(c.given.c_str())), MPI_SUCCESS);
    EXPECT_EQ(name_of(pair), c.stored) << "given \"" << c.given << "\"";
  }

  // Named before resizing, so that the empty name of the resized type shows the name was not
  // copied.
  MPI_Type_set_name(pair, const_cast<char*>("pair"));
  MPI_Datatype resized;
  MPI_Type_create_resized(pair, 0, 16, &resized);
  EXPECT_EQ(name_of(resized), "") << "resizing does not carry the name";
  // Naming and then freeing the resized type must leave the name of the original alone.
  MPI_Type_set_name(resized, const_cast<char*>("padded pair"));
  MPI_Type_free(&resized);
  EXPECT_EQ(name_of(pair), "pair");
  MPI_Type_free(&pair);
}

TEST(TypeBounds, FollowMarkersResizingAndThePredefinedPairs) {
  // A 2-byte short, 2 bytes of padding and a 4-byte int: extent 8, but only 6 bytes of data.
  expect_bounds(MPI_SHORT_INT, {0, 8, 8, 0, 8, 6}, "MPI_SHORT_INT");
  // The data ends at 16 + 4 = 20, which is the true extent; the extent is rounded up to 32 for the
  // long double's alignment of 16.
  expect_bounds(MPI_LONG_DOUBLE_INT, {0, 32, 32, 0, 20, 20}, "MPI_LONG_DOUBLE_INT");
  expect_bounds(MPI_LB, {0, 0, 0, 0, 0, 0}, "MPI_LB");
  expect_bounds(MPI_UB, {0, 0, 0, 0, 0, 0}, "MPI_UB");

  MPI_Datatype resized;
  MPI_Type_create_resized(MPI_INT, -4, 12, &resized);
  // The upper bound is -4 + 12 = 8, while the true bounds still describe the 4 bytes of the int at
  // 0.
  expect_bounds(resized, {-4, 8, 12, 0, 4, 4}, "MPI_INT resized to -4, 12");

  // An int at 4 between markers at -8 and 16: the markers set the bounds, the int the true ones.
  int lengths[3] = {1, 1, 1};
  MPI_Aint displacements[3] = {-8, 4, 16};
  MPI_Datatype types[3] = {MPI_LB, MPI_INT, MPI_UB};
  MPI_Datatype marked;
  MPI_Type_create_struct(3, lengths, displacements, types, &marked);
  expect_bounds(marked, {-8, 16, 24, 4, 4, 4}, "int between markers");

  // Resizing keeps the old type's true bounds.
  MPI_Datatype marked_resized;
  // The new bounds replace those the markers had set: 0 to 40 instead of -8 to 16.
  MPI_Type_create_resized(marked, 0, 40, &marked_resized);
  expect_bounds(marked_resized, {0, 40, 40, 4, 4, 4}, "marked type resized");
  for (MPI_Datatype* t : {&resized, &marked, &marked_resized}) MPI_Type_free(t);
}

TEST(ExternalPacking, RefusesEveryRepresentationAfterItsArgumentChecks) {
  // Lets the calls return their codes instead of ending the program. The handler belongs to the
  // communicator that later tests share, so the fatal one is put back at the end.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  int ints[2] = {1, 2};
  char packed[64];
  // Unusual start values, so that any write by a refused call is seen in the checks below.
  MPI_Aint position = 5, size = -7;
  char external32[] = "external32", native[] = "native";
  EXPECT_EQ(MPI_Pack_external(external32, ints, 2, MPI_INT, packed, sizeof packed, &position),
            external32_refused);
  EXPECT_EQ(MPI_Pack_external(native, ints, 2, MPI_INT, packed, sizeof packed, &position),
            representation_unknown);
  // Both the count and the representation are bad here; getting the count's code shows that the
  // arguments are checked first.
  EXPECT_EQ(MPI_Pack_external(native, ints, -1, MPI_INT, packed, sizeof packed, &position),
            negative_count);
  EXPECT_EQ(MPI_Unpack_external(external32, packed, sizeof packed, &position, ints, 2, MPI_INT),
            external32_refused);
  EXPECT_EQ(MPI_Pack_external_size(external32, 2, MPI_INT, &size), external32_refused);
  EXPECT_EQ(position, 5) << "nothing is packed or unpacked";
  EXPECT_EQ(size, -7);

  MPI_Datatype uncommitted;
  MPI_Type_contiguous(2, MPI_INT, &uncommitted);
  // Likewise the uncommitted type is reported ahead of the refusal of external32.
  EXPECT_EQ(MPI_Pack_external_size(external32, 1, uncommitted, &size), uncommitted_type);
  MPI_Type_free(&uncommitted);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
}

}  // namespace
