/*
 * Checks how access hints for a file are built, sent and released, and that the disk loop using
 * them still moves the right bytes. The library's fcntl hook points at a fake that logs each hint
 * block, so a test can read what was announced. The hook, `calls` and `accept` are globals that
 * the fixture resets before each test; the I/O configuration is not, so a test that sets it also
 * puts it back. The last two tests do real reads and writes in a temporary directory.
 */
#include "mpi/io/agent/kirz.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mpi/io/io_config.h"
#include "tests/mpi/io/temp_dir.h"

namespace mpi {
namespace {

using testing_support::TempDir;

// The fake file system library: records the hint blocks, accepts at most `accept` ranges.
std::vector<KIRZ_mar> calls;
int accept = kirz_max_ranges;
// The trimmed count is written back into the caller's block, which tells the caller how many
// ranges were taken. The copy is logged after that, so `calls` holds accepted counts, not
// requested ones.
int fake_fcntl(int, void* block) {
  auto* b = static_cast<KIRZ_mar*>(block);
  b->requested = std::min(b->requested, accept);
  calls.push_back(*b);
  return 0;
}

struct FileSystemHints : ::testing::Test {
  void SetUp() override {
    calls.clear();
    accept = kirz_max_ranges;
    _mpi_kirz_fn = {.fcntl = fake_fcntl};
  }
  // The hook outlives the test, so clearing it keeps later code in the process from reaching the
  // fake.
  void TearDown() override { _mpi_kirz_fn = {}; }
};

// The caller owns the list and releases it with std::free.
iolist* list_of(std::initializer_list<std::pair<std::int64_t, std::int64_t>> p) {
  iolist* l = _iolist_new(std::int64_t(p.size()));
  for (auto [o, n] : p) iolist_append(l, o, n);
  return l;
}

TEST_F(FileSystemHints, HintsOnlyIrregularAccesses) {
  iolist* one = list_of({{0, 10}});
  iolist* strided = list_of({{0, 10}, {100, 10}, {200, 10}});
  // Two pieces have a single gap, so the lengths, 10 and 20, are what make this list irregular.
  iolist* uneven = list_of({{0, 10}, {100, 20}});
  EXPECT_FALSE(_kirz_use_mar(*one));
  EXPECT_FALSE(_kirz_use_mar(*strided));
  EXPECT_TRUE(_kirz_use_mar(*uneven));
  for (iolist* l : {one, strided, uneven}) std::free(l);
}

struct Range {
  std::int64_t block;
  int start, length;
  bool operator==(const Range&) const = default;
};
std::vector<Range> announced(const KIRZ_mar& b) {
  std::vector<Range> out;
  for (int i = 0; i < b.requested; ++i)
    out.push_back({b.access[i].block, b.access[i].start, b.access[i].length});
  return out;
}

TEST_F(FileSystemHints, CutsRangesAtBlocksAndMergesWithinOne) {
  struct Case {
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
    std::vector<Range> ranges;
  };
  // With 4096-byte blocks, bytes 4000 to 4199 split into 96 in block 0 and 104 in block 1. In the
  // second case block 0 gets one range that covers the gap: 4096 - 100 = 3996. In the third, 100
  // up to 220 gives 120.
  const Case cases[] = {
      {{{4000, 200}}, {{0, 4000, 96}, {1, 0, 104}}},
      {{{100, 50}, {4000, 200}}, {{0, 100, 3996}, {1, 0, 104}}},
      {{{100, 10}, {210, 10}}, {{0, 100, 120}}},
  };
  for (const Case& c : cases) {
    iolist* l = _iolist_new(4);
    for (auto [o, n] : c.pieces) iolist_append(l, o, n);
    kirz_ring ring{};
    KIRZ_mar block = kirz_mar_template();
    int count = 8, done = 0;
    std::int64_t index = 0, offset = l->entries()[0].offset;
    _kirz_release_prefetch(ring, 0, 0, 0, &count, 4096, &index, &offset, *l, &block, 1, 3, &done);
    EXPECT_EQ(announced(calls.back()), c.ranges);
    EXPECT_EQ(done, 1);
    std::free(l);
  }

  // Fewer ranges accepted: the next call starts from the first one refused.
  accept = 1;
  iolist* l = list_of({{100, 50}, {5000, 10}, {9000, 10}});
  kirz_ring ring{};
  KIRZ_mar block = kirz_mar_template();
  int count = 8, done = 0;
  std::int64_t index = 0, offset = 100;
  _kirz_release_prefetch(ring, 0, 0, 0, &count, 4096, &index, &offset, *l, &block, 0, 3, &done);
  // The pieces lie in blocks 0, 1 and 2 and just the first range is taken. The cursor moves to
  // piece 1, but the offset is 4096, where block 1 starts, not the piece's own 5000.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(offset, 4096);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(ring.entries[0].block, 0);
  std::free(l);
}

// Data shipping: the start block carries the buffer size at byte 40 and is offered up to three
// times; the stop block is all zero.
struct Offer {
  std::int32_t size;
  bool zero_elsewhere;
};
std::vector<Offer> offers;
int refusals = 0;
int shipping_fcntl(int, void* block) {
  const auto* b = static_cast<const std::byte*>(block);
  Offer o{0, true};
  std::memcpy(&o.size, b + kirz_shipping_size_at, 4);
  for (std::size_t i = 0; i < kirz_shipping_block_bytes; ++i)
    if ((i < kirz_shipping_size_at || i >= kirz_shipping_size_at + 4) && b[i] != std::byte{0})
      o.zero_elsewhere = false;
  offers.push_back(o);
  // With 2 refusals the answers are -1, -1, 0; once the counter is used up, further offers
  // succeed.
  return refusals-- > 0 ? -1 : 0;
}

TEST_F(FileSystemHints, DataShippingIsOfferedThreeTimesWithTheBufferSize) {
  _mpi_kirz_fn = {.fcntl = shipping_fcntl};
  struct Case {
    int refusals;
    bool started;
    std::size_t offers;
  };
  for (const Case c : {Case{0, true, 1}, Case{2, true, 3}, Case{3, false, 3}}) {
    offers.clear();
    refusals = c.refusals;
    EXPECT_EQ(kirz_start_shipping(3, 65536), c.started) << c.refusals;
    ASSERT_EQ(offers.size(), c.offers) << c.refusals;
    for (const Offer& o : offers) {
      EXPECT_EQ(o.size, 65536);
      EXPECT_TRUE(o.zero_elsewhere);
    }
  }
  offers.clear();
  refusals = 0;
  kirz_stop_shipping(3);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].size, 0);
  EXPECT_TRUE(offers[0].zero_elsewhere);
}

TEST_F(FileSystemHints, TheWindowedLoopMovesTheSameBytesAsThePlainOne) {
  TempDir dir;
  IoStartup hints;
  hints.kirz_mar = 2;
  set_io_config(hints);
  iolist* l = list_of({{10, 5000}, {9000, 30}, {9100, 7000}, {30000, 100}, {40000, 9000}});
  std::vector<std::byte> data(std::size_t(l->size));
  // 13 is odd, so the pattern repeats after 256 bytes and data shifted by less would not match.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(i * 13 + 1);
  std::mutex m;
  for (int accepted : {8, 1}) {
    accept = accepted;
    calls.clear();
    // Each round has its own file, so the second cannot pass on bytes the first one wrote.
    const int fd = ::open(dir.path("w" + std::to_string(accepted)).c_str(), O_RDWR | O_CREAT, 0644);
    const DiskOutcome w = windowed_disk_loop(fd, *l, data.data(), Direction::write, m, 4096);
    EXPECT_EQ(w.error, Err::success);
    EXPECT_EQ(w.bytes, l->size);
    std::vector<std::byte> back(data.size());
    // Reading back with the plain loop keeps a misplacement in the windowed loop from cancelling
    // itself out.
    const DiskOutcome r = disk_loop(fd, *l, back.data(), Direction::read, m);
    EXPECT_EQ(r.bytes, l->size);
    EXPECT_EQ(back, data);
    EXPECT_GE(calls.size(), 2u);
    // Every range announced is released by the end.
    int out = 0, in = 0;
    for (const KIRZ_mar& c : calls) {
      out += c.requested;
      in += c.released;
    }
    EXPECT_EQ(out, in) << accepted;
    ::close(fd);
  }
  set_io_config({});
  std::free(l);
}

// A collective cycle's buffer holds its block: each piece at its offset from the cycle's base.
TEST_F(FileSystemHints, TheWindowedLoopPlacesPiecesInACycleBuffer) {
  TempDir dir;
  IoStartup hints;
  hints.kirz_mar = 1;
  set_io_config(hints);
  accept = 8;
  constexpr std::int64_t base = 8192;
  iolist* l = list_of({{base + 10, 50}, {base + 300, 3000}, {base + 5000, 20}});
  std::vector<std::byte> block(6000), back(6000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::byte(i * 7 + 3);
  std::mutex m;
  const int fd = ::open(dir.path("placed").c_str(), O_RDWR | O_CREAT, 0644);
  const DiskOutcome w = windowed_disk_loop(fd, *l, block.data(), Direction::write, m, 4096, base);
  EXPECT_EQ(w.bytes, l->size);
  const DiskOutcome r = windowed_disk_loop(fd, *l, back.data(), Direction::read, m, 4096, base);
  EXPECT_EQ(r.bytes, l->size);
  EXPECT_FALSE(r.truncated);
  // Only the pieces are compared, since the gaps between them are not part of the transfer.
  for (std::int64_t i = 0; i < l->cnt; ++i) {
    const std::size_t at = std::size_t(l->entries()[i].offset - base);
    const std::size_t n = std::size_t(l->entries()[i].len);
    EXPECT_TRUE(std::equal(block.begin() + at, block.begin() + at + n, back.begin() + at)) << i;
  }
  // A file that ends inside the second piece: the data stop there.
  ASSERT_EQ(::ftruncate(fd, base + 1000), 0);
  // The second piece starts at base + 300, so 700 of its 3000 bytes remain, after the 50 of the
  // first. The reported cut is a file offset, not a buffer position.
  const DiskOutcome cut = windowed_disk_loop(fd, *l, back.data(), Direction::read, m, 4096, base);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.truncated_at, base + 1000);
  EXPECT_EQ(cut.bytes, 50 + 700);
  ::close(fd);
  set_io_config({});
  std::free(l);
}

}  // namespace
}  // namespace mpi
