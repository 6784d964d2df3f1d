// Fresh tables with the predefined datatypes, for tests of the datatype room in one process.
#pragma once

#include <gmock/gmock.h>

#include "mpi/core/handle_table.h"
#include "mpi/core/type_record.h"
#include "mpi/datatype/predefined_types.h"

namespace mpi::testing_support {

struct TypeTables : ::testing::Test {
  void SetUp() override {
    reset_handle_tables();
    _make_types();
    mark_predefined();
  }
  static int live_types() { return int(table(handle_kind_t::datatype).live); }
};

}  // namespace mpi::testing_support
