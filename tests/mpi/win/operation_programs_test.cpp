// The target's program of an accumulate: a count of a dense datatype arrives as one block, which
// the transport combines with one call of the kernel where it lies, whatever the count.
#include <gtest/gtest.h>

#include <vector>

#include "mpi/win/operation_programs.h"
#include "platform/vorn/layout.h"
#include "tests/mpi/datatype/type_fixture.h"

namespace mpi::win {
namespace {

constexpr int sum = 2;

struct AccumulateProgram : testing_support::TypeTables {};

TEST_F(AccumulateProgram, ADenseCountIsOneBlock) {
  const struct {
    int type;
    std::int64_t count;
  } cases[] = {{dt::int_, 1 << 16}, {dt::double_, 1000}, {dt::short_int, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::int32_t element = accumulate_element_size(c.type);
    std::int64_t count = c.count;
    std::vector<std::uint32_t> code;
    vorn::dgsp_descr_t d = operation_program(c.type, count, sum, true, element, code);
    d.code = code.data();
    vorn::vorn_layout_t handle;
    ASSERT_EQ(vorn::register_layout(&d, &handle), vorn::Err::ok);
    const std::uint64_t bytes = std::uint64_t(c.count * accumulate_size(c.type));
    vorn::Cursor cursor;
    constexpr std::uintptr_t base = 1 << 20;
    cursor.start(vorn::checked_layout(handle), base, bytes);
    int pieces = 0;
    std::uintptr_t at = 0;
    std::uint64_t length = 0;
    cursor.walk(bytes, [&](std::byte* to, std::uint64_t n, const vorn::Cursor::Mode& mode) {
      EXPECT_TRUE(mode.accumulate);
      EXPECT_EQ(mode.operation, sum);
      if (pieces++ == 0) at = reinterpret_cast<std::uintptr_t>(to);
      length += n;
    });
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(at, base);
    EXPECT_EQ(length, bytes);
    vorn::release_layout(handle);
  }
}

}  // namespace
}  // namespace mpi::win
