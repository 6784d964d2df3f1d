// The batch program generator against a model: the pieces that the transport's own layout engine
// walks through a generated program are the pieces of the operations that went into it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "mpi/core/type_record.h"
#include "mpi/win/batch.h"
#include "platform/vorn/layout.h"

namespace mpi::win {
namespace {

struct Piece {
  std::int64_t offset, length;
  bool accumulate;
  int op;
  bool operator==(const Piece&) const = default;
};

// Joins pieces that touch and agree on what they do: merging records is the generator's right.
std::vector<Piece> coalesce(const std::vector<Piece>& in) {
  std::vector<Piece> out;
  for (const Piece& p : in) {
    if (p.length == 0) continue;
    if (!out.empty() && out.back().offset + out.back().length == p.offset &&
        out.back().accumulate == p.accumulate && out.back().op == p.op) {
      out.back().length += p.length;
    } else {
      out.push_back(p);
    }
  }
  return out;
}

void put64(std::vector<std::uint32_t>& code, std::int64_t v) {
  std::uint32_t w[2];
  std::memcpy(w, &v, sizeof v);
  code.insert(code.end(), w, w + 2);
}

// Fake datatypes: a program, its blocks, a basic type.
struct FakeType {
  std::vector<std::uint32_t> code;
  vorn::dgsp_descr_t descr{};
  std::vector<std::pair<std::int64_t, std::int64_t>> blocks;  // per item
  int basic;
};

std::vector<FakeType> fakes;
std::map<int, int> held;

FakeType dense(std::int64_t size, int basic) {
  FakeType t;
  t.code = {std::uint32_t(vorn::Op::copy), 0};
  put64(t.code, size);
  put64(t.code, 0);
  t.code.push_back(std::uint32_t(vorn::Op::iterate));
  t.code.push_back(std::uint32_t(-vorn::copy_words));
  t.descr = {.code_words = std::int32_t(t.code.size()),
             .depth = 1,
             .density = vorn::Density::dense,
             .size = size,
             .extent = size,
             .left_extent = 0,
             .right_extent = size};
  t.blocks = {{0, size}};
  t.basic = basic;
  return t;
}

// `n` blocks of `block` bytes, `stride` apart, item extent `extent`.
FakeType strided(int n, std::int64_t block, std::int64_t stride, std::int64_t extent, int basic) {
  FakeType t;
  t.code = {std::uint32_t(vorn::Op::mcopy), std::uint32_t(n)};
  for (int k = 0; k < n; ++k) {
    put64(t.code, k * stride);
    put64(t.code, block);
    t.blocks.push_back({k * stride, block});
  }
  const std::int32_t w = std::int32_t(t.code.size());
  t.code.push_back(std::uint32_t(vorn::Op::iterate));
  t.code.push_back(std::uint32_t(-w));
  t.descr = {.code_words = std::int32_t(t.code.size()),
             .depth = 1,
             .density = vorn::Density::general,
             .size = n * block,
             .extent = extent,
             .left_extent = 0,
             .right_extent = (n - 1) * stride + block};
  t.basic = basic;
  return t;
}

const BatchTypes fake_types = {
    .program = [](int type) -> const vorn::dgsp_descr_t* { return &fakes[type].descr; },
    .basic_type = [](int type) { return fakes[type].basic; },
    .hold = [](int type) { ++held[type]; },
    .drop = [](int type) { --held[type]; },
};

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes.clear();
    held.clear();
    fakes.push_back(dense(8, dt::double_));  // 0
    fakes.push_back(dense(4, dt::int_));     // 1
    for (int k = 0; k < 7; ++k)              // 2 to 8: more than listed
      fakes.push_back(strided(2 + k % 3, 8, 16 + 8 * k, 24 + 16 * k + 8 * (k % 3), dt::double_));
    for (FakeType& t : fakes) t.descr.code = t.code.data();
  }

  // The pieces of `count` items of `type` at `address`, as a model.
  static void model(std::vector<Piece>& out, std::uint64_t address, int count, int type, int op,
                    bool accumulate) {
    const FakeType& t = fakes[std::size_t(type)];
    for (int j = 0; j < count; ++j)
      for (auto [off, len] : t.blocks)
        out.push_back({std::int64_t(address) + j * t.descr.extent + off, len, accumulate, op});
  }

  // Flushes and walks the program through the transport's engine, from base 0.
  static std::vector<Piece> walk(win_cache_t& cache, concat_stream_t& s,
                                 vorn::dgsp_descr_t* out_descr = nullptr) {
    std::vector<std::uint32_t> code;
    vorn::dgsp_descr_t descr;
    const std::int32_t words = s.words;
    cache.flush(s, fake_types, code, descr);
    EXPECT_EQ(std::int32_t(code.size()), words + vorn::iterate_words);
    descr.code = code.data();
    if (out_descr) *out_descr = descr;
    vorn::vorn_layout_t layout;
    EXPECT_EQ(vorn::register_layout(&descr, &layout), vorn::Err::ok);
    vorn::Cursor cursor;
    cursor.start(vorn::checked_layout(layout), 0, std::uint64_t(descr.size));
    std::vector<Piece> pieces;
    cursor.walk(std::uint64_t(descr.size), [&](std::byte* at, std::uint64_t n,
                                               const vorn::Cursor::Mode& mode) {
      pieces.push_back({std::int64_t(reinterpret_cast<std::uintptr_t>(at)), std::int64_t(n),
                        mode.accumulate, mode.accumulate ? mode.operation : -1});
    });
    EXPECT_EQ(vorn::release_layout(layout), vorn::Err::ok);
    return pieces;
  }
};

TEST_F(Batch, ConsecutiveDoublesMergeIntoOneCopy) {
  win_cache_t cache(2, 64);
  concat_stream_t& s = cache.stream(StreamSet::put_target, 1);
  for (int k = 0; k < 512; ++k)
    cache.append(s, StreamSide::target, false, -1, 8, 4096 + 8 * k, 1, 0, fake_types);
  EXPECT_EQ(s.bytes, batch_bytes);
  EXPECT_EQ(s.words, vorn::copy_words);
  EXPECT_EQ(cache.free_records(), 63);
  vorn::dgsp_descr_t descr;
  const auto pieces = coalesce(walk(cache, s, &descr));
  EXPECT_EQ(pieces, (std::vector<Piece>{{4096, 4096, false, -1}}));
  EXPECT_EQ(descr.left_extent, 4096);
  EXPECT_EQ(descr.right_extent, 8192);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(cache.free_records(), 64);
  EXPECT_EQ(held[0], 0);
}

// Seeded random puts of dense and strided types, more distinct strided types than a stream lists,
// some adjacent to the one before: the program moves exactly the model's bytes in order.
TEST_F(Batch, RandomPiecesMatchTheModel) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    win_cache_t cache(1, 256);
    concat_stream_t& s = cache.stream(StreamSet::put_origin, 0);
    std::vector<Piece> expect;
    std::uint64_t next = 0;
    for (int k = 0; k < 60; ++k) {
      const int type = int(rng() % fakes.size());
      const int count = 1 + int(rng() % 3);
      const std::uint64_t address = rng() % 2 ? next : next + 8 * (1 + rng() % 16);
      model(expect, address, count, type, -1, false);
      cache.append(s, StreamSide::origin, false, -1, count * fakes[type].descr.size, address, count,
                   type, fake_types);
      next = address + std::uint64_t(count * fakes[type].descr.extent);
    }
    ASSERT_EQ(coalesce(walk(cache, s)), coalesce(expect)) << "seed " << seed;
    for (auto [type, n] : held) EXPECT_EQ(n, 0) << "type " << type;
  }
}

// The target side of accumulates: an accumulate instruction wherever the operator or the basic
// type changes, none between two of the same, and the origin side stays plain.
TEST_F(Batch, OperatorChangesStartAccumulateInstructions) {
  win_cache_t cache(1, 16);
  concat_stream_t& t = cache.stream(StreamSet::put_target, 0);
  concat_stream_t& o = cache.stream(StreamSet::put_origin, 0);
  constexpr int sum = 2, max = 0;
  struct {
    int op, type;
    std::uint64_t address;
  } ops[] = {{sum, 0, 0}, {sum, 0, 8}, {max, 0, 16}, {max, 2, 64}, {sum, 2, 256}};
  std::vector<Piece> expect;
  for (auto [op, type, address] : ops) {
    model(expect, address, 1, type, op, true);
    cache.append(t, StreamSide::target, true, op, fakes[type].descr.size, address, 1, type,
                 fake_types);
    cache.append(o, StreamSide::origin, true, op, fakes[type].descr.size, 1000 + address, 1, type,
                 fake_types);
  }
  EXPECT_EQ(t.words, 3 * vorn::accumulate_words + 2 * vorn::copy_words + 2 * vorn::gosub_words +
                         fakes[2].descr.code_words);
  EXPECT_EQ(coalesce(walk(cache, t)), coalesce(expect));
  for (const Piece& p : walk(cache, o)) EXPECT_FALSE(p.accumulate);
}

TEST(CacheRecords, FromTheHint) {
  EXPECT_EQ(cache_records(-1, 4), default_cache_records);
  EXPECT_EQ(cache_records(-1, 1), max_cache_records_per_rank);
  EXPECT_EQ(cache_records(0, 4), 0);
  EXPECT_EQ(cache_records(1, 4), 32);
}

// An accumulate of MPI_SHORT_INT pairs moves each pair's 8 bytes whole.
TEST(AppendProgram, ShortIntPairsTravelWhole) {
  FakeType pair = strided(2, 4, 4, 8, dt::short_int);
  pair.descr.code = pair.code.data();
  std::vector<std::uint32_t> plain, widened;
  append_program(plain, pair.descr, -1, dt::short_int);
  append_program(widened, pair.descr, 2, dt::short_int);
  EXPECT_EQ(plain, pair.code);
  std::int64_t first, second;
  std::memcpy(&first, &widened[4], 8);
  std::memcpy(&second, &widened[8], 8);
  EXPECT_EQ(first, 8);
  EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace mpi::win
