// A started library in one process with the predefined datatypes, for tests of the datatype room:
// the communicator room's stand-in for the core below (errors are recorded, not dispatched), and
// the transport's layout engine behind the layout service.
#pragma once

#include <gmock/gmock.h>

#include "mpi/core/handle_table.h"
#include "mpi/core/type_record.h"
#include "mpi/datatype/predefined_types.h"
#include "tests/mpi/comm/fake_core.h"

namespace mpi::testing_support {

struct TypeTables : ::testing::Test {
  void SetUp() override {
    fake::start(4, 0);
    _make_types();
    mark_predefined();
  }
  static int live_types() { return int(table(handle_kind_t::datatype).live); }
};

}  // namespace mpi::testing_support
