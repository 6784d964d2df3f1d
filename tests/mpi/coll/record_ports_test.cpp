// The records port over the library's own tables: datatypes as the argument checks tell them
// apart, and operators made, read and freed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mpi/coll/call.h"
#include "mpi/coll/operators.h"
#include "mpi/coll/ports.h"
#include "mpi/core/type_record.h"

namespace mpi {

[[noreturn]] void out_of_memory() { std::abort(); }

namespace coll {
namespace {

void nothing(void*, void*, int*, int*) {}

struct RecordPorts : testing::Test {
  void SetUp() override {
    reset_handle_tables();
    install_record_ports();
  }
};

TEST_F(RecordPorts, DatatypesByStatusSlotAndBasicType) {
  for (int i = 0; i < dt::count; ++i) {
    const int h = alloc_record(handle_kind_t::datatype, 1);
    type_of(h) = elementary_template;
    type_of(h).size = type_of(h).extent = 4;
    type_of(h).true_ub = 4;
  }
  // A vector of two ints, not yet committed; then a Fortran-90 alias of MPI_INTEGER.
  const int vec = alloc_record(handle_kind_t::datatype, 1);
  type_of(vec) = derived_template;
  type_of(vec).header.user = 1;
  type_of(vec).extent = 12;
  type_of(vec).size = 8;
  type_of(vec).true_ub = 12;
  const int alias = alloc_record(handle_kind_t::datatype, 1);
  type_of(alias) = elementary_template;
  type_of(alias).f90_flag = f90_parameterized;
  type_of(alias).basic_type = dt::integer;

  const Records& r = ports.records;
  EXPECT_EQ(r.type_status(dt::int_), TypeStatus::committed);
  EXPECT_EQ(r.type_status(vec), TypeStatus::uncommitted);
  EXPECT_EQ(r.type_status(vec + 100), TypeStatus::invalid);
  EXPECT_EQ(r.type_status(-1), TypeStatus::invalid);
  TypeSlot s;
  r.type_slot(vec, &s);
  EXPECT_EQ(s.extent, 12);
  EXPECT_EQ(s.size, 8);
  EXPECT_EQ(s.dense, 0u);
  EXPECT_EQ(s.true_extent, 12);
  r.type_slot(dt::int_, &s);
  EXPECT_EQ(s.dense, 1u);
  EXPECT_EQ(r.basic_type(dt::double_), dt::double_);
  EXPECT_EQ(r.basic_type(alias), dt::integer);
  EXPECT_EQ(r.basic_type(vec), -1);  // a derived type stands for no predefined one
}

TEST_F(RecordPorts, OperatorsAreMadeReadAndFreed) {
  const Records& r = ports.records;
  int h = r.make_op(nothing, 0);
  op_rec_view v;
  ASSERT_TRUE(r.op(h, &v));
  EXPECT_EQ(v.fn, &nothing);
  EXPECT_EQ(v.commute, 0u);
  EXPECT_EQ(v.language, 1u);
  const int kept = h;
  r.release_op(&h);
  EXPECT_EQ(h, -1);
  EXPECT_FALSE(r.op(kept, &v));
}

}  // namespace
}  // namespace coll
}  // namespace mpi
