/*
 * Checks the lists that describe a file access: datatypes flattened into pieces, lists trimmed and
 * merged, an access split among responders, and positions mapped through a view. Helpers convert
 * between lists and plain vectors of offset and length, so expectations cover the order of the
 * pieces as well as their extent. The split tests pair a disk list with a memory list for each
 * responder, and the largest of them compares the result byte by byte with a simple model. Lists
 * come from the library's allocators and are released with std::free, by the test itself or by
 * Split's destructor.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "mpi/core/type_record.h"
#include "mpi/datatype/array_types.h"
#include "mpi/datatype/constructors.h"
#include "mpi/datatype/type_build.h"
#include "mpi/datatype/type_copy.h"
#include "mpi/io/access_split.h"
#include "mpi/io/io_config.h"
#include "mpi/io/iolist.h"
#include "mpi/io/iolist_dump.h"
#include "mpi/io/view_position.h"
#include "tests/mpi/datatype/type_fixture.h"

namespace mpi {
namespace {

using testing_support::TypeTables;
using Pieces = std::vector<std::pair<std::int64_t, std::int64_t>>;

Pieces pieces_of(const iolist& l) {
  Pieces out;
  for (std::int64_t i = 0; i < l.cnt; ++i)
    out.emplace_back(l.entries()[i].offset, l.entries()[i].len);
  return out;
}

// The extra entry keeps the requested room above zero for an empty list; it also explains the
// max_cnt of 3 that the dump test expects for two pieces. The caller frees the result.
iolist* list_of(const Pieces& p) {
  iolist* l = _iolist_new(std::int64_t(p.size()) + 1);
  for (auto [o, n] : p) iolist_append(l, o, n);
  return l;
}

class AccessLists : public TypeTables {};

TEST_F(AccessLists, FlattensTypesIntoCoalescedPieces) {
  // A vector of a dense type: one piece per block; at a stride of one block, one piece.
  const int v = build_vector(3, 2, 4, dt::int_);
  // The stride of 4 ints is 16 bytes and a block of 2 ints fills 8 of them, which leaves the gap
  // of 8.
  EXPECT_EQ(pieces_of(type_iolist(v)), (Pieces{{0, 8}, {16, 8}, {32, 8}}));
  EXPECT_EQ(type_iolist(v).largest_gap, 8);
  const int packed = build_vector(3, 2, 2, dt::int_);
  EXPECT_EQ(pieces_of(type_iolist(packed)), (Pieces{{0, 24}}));

  // Blocks that go backwards keep block order; a negative gap never raises the largest gap.
  const int blocklens[] = {1, 1};
  const std::int64_t displs[] = {16, 0};
  const int types[] = {dt::double_, dt::int_};
  const int s = build_struct(2, blocklens, displs, types);
  const iolist& sl = type_iolist(s);
  EXPECT_EQ(pieces_of(sl), (Pieces{{16, 8}, {0, 4}}));
  // These bounds span all pieces, whatever their order: first_byte is the lowest offset, not that
  // of the first entry, and last_byte is one past the highest byte, here 16 + 8.
  EXPECT_EQ(sl.first_byte, 0);
  EXPECT_EQ(sl.last_byte, 24);
  EXPECT_EQ(sl.size, 12);

  // Nested: a vector of the struct repeats its pieces at the struct's extent.
  const int nested = build_contiguous(2, s);
  // The struct's extent is 24, so its second copy starts there. The pieces at 16 and at 24 touch
  // in the file but are not neighbours in the list, so they stay separate.
  EXPECT_EQ(pieces_of(type_iolist(nested)), (Pieces{{16, 8}, {0, 4}, {40, 8}, {24, 4}}));

  const int empty = build_contiguous(0, dt::int_);
  EXPECT_EQ(type_iolist(empty).cnt, 0);
}

// Types of one piece tile a view with holes as wide as their extent leaves: the largest gap says
// so, as it does for the types of several pieces.
TEST_F(AccessLists, OnePieceTypesCountTheGapBetweenTheirInstances) {
  int resized;
  ASSERT_EQ(_mpi_type_create_resized(build_contiguous(1024, dt::int_), &resized, 0, 8192, 1), 0);
  const int sizes[] = {100}, subsizes[] = {10}, starts[] = {30};
  const int subarray = build_subarray(1, sizes, subsizes, starts, order_c, dt::int_);
  const int blocklen[] = {3};
  const std::int64_t at[] = {40};
  const int hindexed = build_hindexed(1, blocklen, at, dt::int_);
  struct Case {
    int type;
    Pieces pieces;
    std::int64_t gap;
  };
  // The gap is the extent less the piece. The resized type leaves 8192 - 4096; the subarray has 40
  // bytes in an extent of 400, which leaves 360. The indexed type starts at byte 40, but its
  // extent is only its 12 bytes, so its instances touch and the gap is 0.
  for (const Case& c : {Case{resized, {{0, 4096}}, 4096}, Case{subarray, {{120, 40}}, 360},
                        Case{hindexed, {{40, 12}}, 0}, Case{dt::int_, {{0, 4}}, 0}}) {
    EXPECT_EQ(pieces_of(type_iolist(c.type)), c.pieces) << c.type;
    EXPECT_EQ(type_iolist(c.type).largest_gap, c.gap) << c.type;
  }
}

TEST_F(AccessLists, TrimsAndMerges) {
  struct Case {
    Pieces in;
    std::int64_t limit;
    Pieces out;
    std::int64_t size;
  };
  // The limit is a file offset, not an amount of data: 25 cuts the piece at 20 to 5 bytes and
  // leaves 15 in all. A piece that starts at or after the limit disappears, and the list may end
  // up empty.
  const Case cases[] = {
      {{{0, 10}, {20, 10}}, 25, {{0, 10}, {20, 5}}, 15},
      {{{0, 10}, {20, 10}}, 20, {{0, 10}}, 10},
      {{{10, 10}}, 10, {}, 0},
      {{{10, 10}}, 5, {}, 0},
      {{{0, 10}}, 40, {{0, 10}}, 10},
  };
  for (const Case& c : cases) {
    iolist* l = list_of(c.in);
    _iolist_trim(l, c.limit);
    EXPECT_EQ(pieces_of(*l), c.out) << c.limit;
    EXPECT_EQ(l->size, c.size);
    std::free(l);
  }

  iolist* a = list_of({{0, 10}, {30, 10}, {100, 5}});
  iolist* b = list_of({{5, 10}, {32, 2}, {36, 20}, {200, 1}});
  iolist* m = _iolist_merge(a, b);
  // Overlapping pieces join and their shared bytes count once. From 30 the piece of 10 swallows
  // {32, 2} and is extended by {36, 20} up to 56, hence a length of 26.
  EXPECT_EQ(pieces_of(*m), (Pieces{{0, 15}, {30, 26}, {100, 5}, {200, 1}}));
  EXPECT_EQ(m->size, 15 + 26 + 5 + 1);
  for (iolist* l : {a, b, m}) std::free(l);

  iovec* v = _iovec_new(4);
  iovec_append(v, 1000, 10);
  iovec_append(v, 1010, 10);  // continues the first
  iovec_append(v, 2000, 10);
  EXPECT_EQ(v->cnt, 2u);
  // Here the limit counts bytes of data, unlike the offset that _iolist_trim takes. The first
  // entry holds 20 after the two joined, so 5 remain for the second.
  _iovec_trim(v, 25);
  EXPECT_EQ(v->size, 25u);
  EXPECT_EQ(v->entries()[1].len, 5u);
  std::free(v);
}

// One split call with fresh lists, for n responders.
struct Split {
  std::vector<iolist*> disk;
  std::vector<iovec*> memory;
  // Both lists of a responder start with the same room, in entries. The object owns them and its
  // destructor frees them, so it must not be copied.
  explicit Split(int n, std::int64_t room = 16) {
    for (int k = 0; k < n; ++k) {
      disk.push_back(_iolist_new(room));
      memory.push_back(_iovec_new(room));
    }
  }
  ~Split() {
    for (auto* l : disk) std::free(l);
    for (auto* v : memory) std::free(v);
  }
};

TEST_F(AccessLists, SplitsAtBlockBoundariesAmongResponders) {
  constexpr std::int64_t MiB = 1 << 20;
  Split s(4);
  const SplitGeometry g{
      .view = {0, dt::byte, dt::byte}, .block = MiB, .responders = 4, .growth = 16};
  std::vector<char> buf(21);
  std::int64_t remaining = 21;
  // Blocks go to responders in turn, so block 2 belongs to responder 2 and block 3 to responder 3.
  // The access starts 10 bytes before the border at 3 MiB: 10 bytes go to the first and 11 to the
  // second, whose memory therefore starts at buf + 10.
  _create_disk_iolists_and_memory_iovecs(g, 3 * MiB - 10, buf.data(), dt::byte, 0, &remaining,
                                         s.disk.data(), s.memory.data());
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(pieces_of(*s.disk[2]), (Pieces{{3 * MiB - 10, 10}}));
  EXPECT_EQ(pieces_of(*s.disk[3]), (Pieces{{3 * MiB, 11}}));
  EXPECT_EQ(s.memory[3]->entries()[0].base, reinterpret_cast<std::uintptr_t>(buf.data()) + 10);
}

// Expands the lists of one call into (file offset, memory address) per byte, in list order.
using ByteMap = std::vector<std::pair<std::int64_t, std::uint64_t>>;
// Disk and memory lists are cut at different places, so their entries cannot be matched one to
// one; only the bytes, taken in list order, correspond.
void expand(const iolist& d, const iovec& m, ByteMap* out) {
  std::vector<std::uint64_t> addresses;
  for (std::uint64_t i = 0; i < m.cnt; ++i)
    for (std::uint64_t b = 0; b < m.entries()[i].len; ++b)
      addresses.push_back(m.entries()[i].base + b);
  // Equal sizes keep the index into addresses within bounds below. A failure returns from this
  // helper only, and the calling test goes on.
  ASSERT_EQ(std::int64_t(addresses.size()), d.size);
  std::size_t next = 0;
  for (std::int64_t i = 0; i < d.cnt; ++i)
    for (std::int64_t b = 0; b < d.entries()[i].len; ++b)
      out->emplace_back(d.entries()[i].offset + b, addresses[next++]);
}

// The plain model: data byte j lies at file offset disp + tiling of the filetype, and at memory
// address buf + tiling of the memory type.
std::int64_t tiled(int type, std::int64_t j) {
  const type_rec& t = type_of(type);
  const iolist& l = type_iolist(type);
  // q counts whole instances and r is the byte within one, which the loop then carries through the
  // pieces. With every other int, byte 5 passes the first piece of 4, leaving r = 1 in the piece
  // at 8, so it lies at 9. The type must have data, since its size is the divisor.
  std::int64_t q = j / t.size, r = j % t.size, k = 0;
  while (l.entries()[k].len <= r) r -= l.entries()[k++].len;
  return q * t.extent + l.entries()[k].offset + r;
}

TEST_F(AccessLists, PassesCoverTheAccessInOrderAndResumeWhereTheyStopped) {
  int ft;
  ASSERT_EQ(_mpi_type_create_resized(dt::int_, &ft, 0, 12, 1), 0);  // 4 data bytes every 12
  const int mt = build_vector(40, 1, 2, dt::int_);                  // every other int
  std::vector<int> buf(80);
  const auto origin = reinterpret_cast<std::uintptr_t>(buf.data());
  // The total is exactly one instance of the memory type, 40 ints of 4 bytes. Data byte 8 opens
  // the third filetype instance, at file offset 100 + 24 = 124, which is in block 3 and so belongs
  // to responder 1.
  constexpr std::int64_t total = 160, start = 8;  // starts inside a filetype piece

  for (bool with_cursor : {false, true}) {
    // Room for 3 entries fills up long before the data ends and forces many short passes; 64
    // leaves the block size as the limit. Both must give the same bytes, with and without a
    // cursor.
    for (std::int64_t room : {std::int64_t(64), std::int64_t(3)}) {
      Split s(2, room);
      const SplitGeometry g{.view = {100, dt::byte, ft}, .block = 32, .responders = 2, .growth = 8};
      SplitCursor cursor;
      ByteMap got;
      std::int64_t remaining = total, done = 0, passes = 0;
      // The bound on passes ends the loop if a call makes no progress; the check of remaining
      // after it then fails instead of the test hanging.
      while (remaining > 0 && passes < 100) {
        // File and memory positions both count data bytes and advance together by what the
        // previous passes placed. The same cursor object is handed to each pass, while a null one
        // leaves the call with the positions alone.
        _create_disk_iolists_and_memory_iovecs(g, start + done, buf.data(), mt, done, &remaining,
                                               s.disk.data(), s.memory.data(),
                                               with_cursor ? &cursor : nullptr);
        std::int64_t pass = 0;
        for (int k = 0; k < 2; ++k) {
          // One pass gives a responder at most one block of 32 bytes.
          EXPECT_LE(s.disk[k]->size, 32);
          EXPECT_EQ(std::uint64_t(s.disk[k]->size), s.memory[k]->size);
          EXPECT_LE(s.memory[k]->cnt, s.memory[k]->max_cnt);
          for (std::int64_t i = 0; i < s.disk[k]->cnt; ++i) {
            const iolist_entry& e = s.disk[k]->entries()[i];
            // Blocks are counted from the start of the file, not from the view's displacement of
            // 100. The next check keeps an entry from crossing into a block that belongs to the
            // other responder.
            EXPECT_EQ((e.offset / 32) % 2, k);
            EXPECT_EQ(e.offset / 32, (e.offset + e.len - 1) / 32);
          }
          pass += s.disk[k]->size;
        }
        // Bytes of one pass, in responder order, then data order within each responder.
        ByteMap one;
        for (int k = 0; k < 2; ++k) expand(*s.disk[k], *s.memory[k], &one);
        std::sort(one.begin(), one.end());
        got.insert(got.end(), one.begin(), one.end());
        done += pass;
        ++passes;
      }
      ASSERT_EQ(remaining, 0);
      ByteMap model;
      for (std::int64_t j = 0; j < total; ++j)
        model.emplace_back(100 + tiled(ft, start + j), origin + std::uint64_t(tiled(mt, j)));
      // Sorting both sides leaves the question of which memory byte belongs to which file byte. A
      // byte that is missing, repeated or paired with a wrong address makes the vectors differ.
      std::sort(got.begin(), got.end());
      std::sort(model.begin(), model.end());
      EXPECT_EQ(got, model) << "room " << room << " cursor " << with_cursor;
    }
  }
}

TEST_F(AccessLists, GrowsMemoryListsWhenAsked) {
  // Every other char makes 16 memory entries of one byte, while the file side is contiguous, so it
  // is the memory list that fills up.
  const int mt = build_vector(16, 1, 2, dt::char_);
  std::vector<char> buf(32);
  for (bool grow : {false, true}) {
    Split s(1, 4);
    const SplitGeometry g{.view = {0, dt::byte, dt::byte},
                          .block = 1024,
                          .responders = 1,
                          .growth = 4,
                          .grow_memory = grow};
    std::int64_t remaining = 16;
    _create_disk_iolists_and_memory_iovecs(g, 0, buf.data(), mt, 0, &remaining, s.disk.data(),
                                           s.memory.data());
    // Four entries hold 4 bytes, and the pass stops with 12 to go. With grow_memory the list is
    // enlarged instead and one call places all 16.
    EXPECT_EQ(remaining, grow ? 0 : 12);
    EXPECT_EQ(s.disk[0]->size, grow ? 16 : 4);
  }
}

TEST_F(AccessLists, MapsViewPositionsAcrossHoles) {
  const int ft = build_vector(2, 1, 4, dt::int_);  // data at 0 and 16, extent 20
  const View v{.disp = 0, .etype = dt::int_, .filetype = ft};
  std::int64_t at;
  ASSERT_TRUE(view_byte_offset(v, 0, &at));
  EXPECT_EQ(at, 0);
  ASSERT_TRUE(view_byte_offset(v, 1, &at));
  EXPECT_EQ(at, 16);
  ASSERT_TRUE(view_byte_offset(v, 3, &at));
  // Positions count etypes: 3 is the second int of the second instance, 20 + 16.
  EXPECT_EQ(at, 36);
  EXPECT_FALSE(view_byte_offset(v, -1, &at));
  // At 4 bytes each, 2^62 etypes would need a byte offset of 2^64, so the call has to refuse
  // rather than wrap.
  EXPECT_FALSE(view_byte_offset(v, std::int64_t(1) << 62, &at));

  struct End {
    std::int64_t disp, file_size, etypes;
  };
  for (const End& e :
       {End{0, 8, 1}, End{0, 20, 2}, End{0, 24, 3}, End{0, 0, 0}, End{100, 50, 0}, End{4, 24, 2}}) {
    // The end is the first etype position at or past the end of the file. With 8 bytes only the
    // int at 0 is covered, and the next one, at 16, is position 1. A file that ends before the
    // displacement gives 0.
    EXPECT_EQ(view_end_position({e.disp, dt::int_, ft}, e.file_size), e.etypes)
        << e.disp << " " << e.file_size;
  }
  EXPECT_EQ(view_end_position({0, dt::byte, dt::byte}, std::int64_t(5) << 31), std::int64_t(5)
                                                                                   << 31);

  EXPECT_EQ(last_file_byte(v, 1000000, 0), -1);
  // The result is the last byte touched, not one past it: 8 bytes of data fill the ints at 0 and
  // 16 and end at 19. An access of no bytes has no last byte and gives -1.
  EXPECT_EQ(last_file_byte(v, 0, 8), 19);
  EXPECT_EQ(last_file_byte({7, dt::byte, dt::byte}, 3, 10), 19);

  const int empty = build_contiguous(0, dt::int_);
  // A filetype without data has nothing to tile with, so any position maps to the displacement and
  // the end is 0 however long the file is.
  ASSERT_TRUE(view_byte_offset({48, dt::int_, empty}, 5, &at));
  EXPECT_EQ(at, 48);
  EXPECT_EQ(view_end_position({48, dt::int_, empty}, 1000), 0);
  // The advance is count times type size over etype size, 10 * 8 / 4 = 20; an etype of size zero
  // gives 0 instead of a division by it.
  EXPECT_EQ(etype_advance(10, 4, 0), 0);
  EXPECT_EQ(etype_advance(10, 8, 4), 20);
}

// A view rises when each piece starts at or after the end of the one before, across instances.
TEST_F(AccessLists, TellsViewsThatGoBackward) {
  const int gaps = build_vector(2, 1, 4, dt::int_);
  const int blocklens[] = {1, 1};
  const std::int64_t down[] = {16, 0}, up[] = {0, 16};
  const int types[] = {dt::int_, dt::int_};
  const int backward = build_struct(2, blocklens, down, types);
  const int forward = build_struct(2, blocklens, up, types);
  // Blocks one int apart that are two ints long.
  const int overlapping = build_vector(2, 2, 1, dt::int_);
  // Touching is allowed, as the plain int shows, but overlap is not: the overlapping type has its
  // second block at 4 while the first ends at 8. An empty type has no piece that could go back.
  struct Case {
    int filetype;
    bool rises;
  };
  for (const Case c :
       {Case{dt::int_, true}, Case{gaps, true}, Case{forward, true}, Case{backward, false},
        Case{overlapping, false}, Case{build_contiguous(0, dt::int_), true}})
    EXPECT_EQ(view_rises({0, dt::int_, c.filetype}), c.rises) << c.filetype;
}

TEST_F(AccessLists, DumpsListsToStandardError) {
  // The configuration turns a list's index into the task named in the dump: index 0 is task 5 and
  // index 1 is task 7.
  set_io_config({.responders = {5, 7}});
  iolist* a = list_of({{0, 8}, {16, 8}});
  iolist* none = list_of({});
  iolist* disk[2] = {none, a};
  iovec* v = _iovec_new(2);
  // The address is wider than 32 bits on purpose, as the dump shows only its low half, 0x34567890.
  iovec_append(v, 0x1234567890, 8);
  iovec* empty = _iovec_new(1);
  iovec* memory[2] = {v, empty};
  const int ft = build_vector(2, 1, 4, dt::int_);
  testing::internal::CaptureStderr();
  _disk_iolists_print("f", 40, disk, 2, 3);
  _memory_iovecs_print("f", 40, memory, 2, 3);
  _type_iolist_print(ft, "filetype", 3);
  const std::string out = testing::internal::GetCapturedStderr();
  // Empty lists are left out, headings included: responder 5 is missing from the disk part and
  // responder 7 from the memory part.
  EXPECT_THAT(out, testing::StartsWith("Task 3: DISK IOLISTS for file f\n"
                                       "Task 3: current offset = 40\n"
                                       "Task 3: Responder 7\n"
                                       "Task 3: size = 16\n"
                                       "Task 3: max_cnt = 3\n"
                                       "Task 3: cnt = 2\n"
                                       "Task 3: first_byte = 0\n"
                                       "Task 3: last_byte = 24\n"
                                       "\tTask 3: offset = 0, len = 8\n"
                                       "\tTask 3: offset = 16, len = 8\n"
                                       "Task 3\n"
                                       "Task 3: MEMORY IOVECS for file f\n"
                                       "Task 3: current offset = 40\n"
                                       "Task 3: Responder 5\n"
                                       "Task 3: cnt = 1\n"
                                       "Task 3: size = 8\n"
                                       "\tTask 3: base = 0x34567890, len = 8\n"
                                       "Task 3\n"
                                       "Task 3: IOLIST for filetype "));
  // The type's number is known only at run time, so the tail is built from it. Both matches
  // include the filetype heading, so together they cover the whole output.
  const std::string t = std::to_string(ft);
  EXPECT_THAT(
      out, testing::EndsWith("Task 3: IOLIST for filetype " + t + "\nTask 3: cnt(" + t +
                             ") = 2\nTask 3: size(" + t + ") = 8\nTask 3: first_byte(" + t +
                             ") = 0\nTask 3: last_byte(" + t + ") = 20\nTask 3: largest_gap(" + t +
                             ") = 12\n\tTask 3: offset = 0, len = 4\n"
                             "\tTask 3: offset = 16, len = 4\nTask 3\n"));
  std::free(a);
  std::free(none);
  std::free(v);
  std::free(empty);
  // The responders are global state and would otherwise reach the tests that run later.
  set_io_config({});
}

}  // namespace
}  // namespace mpi
