// Random nested datatypes between two real tasks: each task builds the same types, and every
// message goes through the transport gathered by one task's compiled program and scattered by the
// other's, so the data must arrive exactly where the type-map model puts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mpi/core/handle_table.h"
#include "mpi/core/memory.h"
#include "mpi/datatype/layout_programs.h"
#include "mpi/datatype/predefined_types.h"
#include "platform/roq/job.h"
#include "tavo/tavo.h"
#include "tests/mpi/datatype/type_model.h"

namespace mpi {

// The core's fatal paths, which the datatype code calls and this job does not expect.
void* _mem_alloc(std::size_t bytes) { return std::malloc(bytes == 0 ? 4 : bytes); }
[[noreturn]] void out_of_memory() { std::abort(); }
[[noreturn]] void _tavo_error(int) { std::abort(); }
[[noreturn]] void _exit_error(int, int, const char*, std::int64_t) { std::abort(); }

namespace {

using testing_support::Element;
using testing_support::Map;

tavo::tavo_enviro_t environment{};

int fail_job(int, int code) {
  ADD_FAILURE() << "fatal transport error " << code;
  return 0;
}

class Job : public ::testing::Environment {
 public:
  void SetUp() override {
    environment.eager_limit = -1;
    environment.buffer_memory = -1;
    environment.max_buffer_memory = -1;
    environment.envelope_memory = -1;
    const roq::Place& p = roq::place();
    ASSERT_EQ(tavo::tavo_connect(p.tasks, p.task, 0, fail_job, &environment), 0);
    reset_handle_tables();
    _make_types();
    mark_predefined();
  }
  void TearDown() override { EXPECT_EQ(tavo::tavo_finalize(), 0); }
};
[[maybe_unused]] ::testing::Environment* const job = ::testing::AddGlobalTestEnvironment(new Job);

int me() { return roq::place().task; }
int partner() { return me() ^ 1; }
bool has_partner() { return partner() < roq::place().tasks; }
constexpr int context = 9;

// The bytes that `count` items of the model cover, and the buffer that holds them.
struct Span {
  std::int64_t lo = 0, hi = 1;
};
Span span_of(const Map& items) {
  Span s;
  for (const Element& e : items) {
    s.lo = std::min(s.lo, e.offset);
    s.hi = std::max(s.hi, e.offset + e.length);
  }
  return s;
}

// Receives from the partner and sends to it, both nonblocking, and waits for both: the transport
// holds each layout for as long as its transfer runs.
void send_recv(const void* out, std::int64_t out_count, tavo_type_t out_type, void* in,
               std::int64_t in_count, tavo_type_t in_type, std::int64_t bytes) {
  std::uint64_t handles[2] = {};
  tavo::tavo_status_t statuses[2]{};
  ASSERT_EQ(tavo::tavo_recv(in, in_count, in_type, partner(), 1, context, &handles[0], &statuses[0],
                            nullptr, 0, 0),
            0);
  ASSERT_EQ(tavo::tavo_send(out, out_count, out_type, partner(), 1, context, nullptr, &handles[1],
                            tavo::Mode::standard, nullptr, 0, 0, 0),
            0);
  ASSERT_EQ(tavo::tavo_wait(2, handles, nullptr, statuses, 1, 2, 1), 0);
  EXPECT_EQ(statuses[0].bytes, bytes);
}

// A program outlives the transfers that use it: each holds it only while it runs.
TEST(Transfers, ProgramsOutliveTheirTransfers) {
  if (!has_partner()) GTEST_SKIP();
  const tavo_type_t ints = type_of(dt::int_).tavo_type;
  const int out[3] = {1, 2, 3 + me()};
  for (int round = 0; round < 3; ++round) {
    int in[3] = {};
    send_recv(out, 3, ints, in, 12, vorn::VORN_BYTE, 12);
    send_recv(out, 12, vorn::VORN_BYTE, in, 3, ints, 12);
    EXPECT_EQ(in[2], 3 + partner());
  }
}

TEST(Transfers, RandomTypesArriveWhereTheirModelPutsThem) {
  if (!has_partner()) GTEST_SKIP();
  testing_support::BasicGenerator<false> g(4711);
  constexpr int items = 3;
  for (int round = 0; round < 150; ++round) {
    const testing_support::Modelled m = g.any(3);
    SCOPED_TRACE(m.how);
    if (!(type_of(m.type).flags & type_flag::committed)) {
      _mpi_make_tavo_type(m.type);
      type_of(m.type).flags |= type_flag::committed;
    }
    const type_rec& t = type_of(m.type);
    Map all;
    for (int j = 0; j < items; ++j) append(all, shifted(m.map, j * t.extent));
    const Span s = span_of(all);
    std::vector<std::byte> typed(std::size_t(s.hi - s.lo));
    for (std::size_t i = 0; i < typed.size(); ++i) typed[i] = std::byte(i * 13 + me());
    std::byte* base = typed.data() - s.lo;

    // Gathered here, arriving as plain bytes there: the model's order.
    std::vector<std::byte> expected;
    std::vector<std::byte> partner_typed(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) partner_typed[i] = std::byte(i * 13 + partner());
    const std::byte* partner_base = partner_typed.data() - s.lo;
    for (const Element& e : all)
      expected.insert(expected.end(), partner_base + e.offset, partner_base + e.offset + e.length);
    const std::int64_t bytes = items * t.size;
    std::vector<std::byte> flat(static_cast<std::size_t>(bytes));
    send_recv(base, items, t.tavo_type, flat.data(), bytes, vorn::VORN_BYTE, bytes);
    EXPECT_EQ(flat, expected);

    // Plain bytes there, scattered by the type here.
    std::vector<std::byte> mine_flat;
    for (const Element& e : all)
      mine_flat.insert(mine_flat.end(), base + e.offset, base + e.offset + e.length);
    std::vector<std::byte> scattered(typed.size()), model(typed.size());
    for (std::size_t i = 0, p = 0; i < all.size(); ++i)
      for (std::int64_t k = 0; k < all[i].length; ++k)
        model[std::size_t(all[i].offset - s.lo + k)] = expected[p++];
    send_recv(mine_flat.data(), bytes, vorn::VORN_BYTE, scattered.data() - s.lo, items, t.tavo_type,
              bytes);
    EXPECT_EQ(scattered, model);
  }
}

}  // namespace
}  // namespace mpi
