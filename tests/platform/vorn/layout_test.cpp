// The layout engine against a plain recursive interpreter of the same programs, on random programs
// walked in random cuts; registration checks, reference counts, pack and unpack bounds, and the
// accumulate switch with elements split between fragments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "platform/vorn/layout.h"
#include "platform/vorn/transport.h"

namespace vorn {
namespace {

using Code = std::vector<std::uint32_t>;

// Low word first, then high. The cast to unsigned comes before the shift, so negative offsets keep
// their two's complement bits: -24 becomes 0xffffffe8, 0xffffffff.
void put64(Code& c, std::int64_t v) {
  c.push_back(std::uint32_t(std::uint64_t(v)));
  c.push_back(std::uint32_t(std::uint64_t(v) >> 32));
}
// Six words: opcode, a zero, length, offset. Length comes before offset here, while an MCOPY pair
// holds its address first; swapping the two still gives a program that can be walked, only with
// other blocks.
void copy(Code& c, std::int64_t length, std::int64_t offset) {
  c.push_back(std::uint32_t(Op::copy));
  c.push_back(0);
  put64(c, length);
  put64(c, offset);
}
// The operand is the distance from the ITERATE's own opcode back to `start`. The size already
// counts that opcode, hence the + 1: behind one COPY of six words it is 0 - 7 + 1 = -6.
void iterate(Code& c, int start) {
  c.push_back(std::uint32_t(Op::iterate));
  c.push_back(std::uint32_t(start - int(c.size()) + 1));
}
// A GOSUB whose target is filled in later; returns its position.
int gosub(Code& c, std::int64_t repetitions, std::int64_t offset, std::int64_t stride,
          int resume = gosub_words) {
  // The caller must set word `at` + 1 to the subprogram's position minus `at`. Left at zero it
  // makes the call its own target, which registration refuses.
  const int at = int(c.size());
  c.push_back(std::uint32_t(Op::gosub));
  c.push_back(0);
  c.push_back(std::uint32_t(resume));
  c.push_back(0);
  put64(c, repetitions);
  put64(c, offset);
  put64(c, stride);
  return at;
}

// The plain model: every block of one item, in order, by recursion.
struct Block {
  std::int64_t address;
  std::int64_t length;
};

// Appends to `out` in stream order, so overlapping blocks stay in the order in which they are
// written. ITERATE ends one pass: in a subprogram it returns to the loop of the call, in the main
// program it ends the item. Nothing here stops a cycle of calls, so the program must have none.
void expand(const Code& c, int pc, std::int64_t base, std::vector<Block>& out) {
  for (;;) {
    const std::uint32_t* w = c.data() + pc;
    switch (static_cast<Op>(w[0])) {
      case Op::copy:
        if (operand64(w + 2) > 0) out.push_back({base + operand64(w + 4), operand64(w + 2)});
        pc += copy_words;
        break;
      case Op::mcopy:
        // Pair k starts at word 2 + 4k, address first and length two words later. Pairs of length
        // zero leave no block, as with COPY, so an empty `out` means an item without bytes.
        for (int k = 0; k < operand32(w + 1); ++k)
          if (operand64(w + 4 + 4 * k) > 0)
            out.push_back({base + operand64(w + 2 + 4 * k), operand64(w + 4 + 4 * k)});
        pc += mcopy_words(operand32(w + 1));
        break;
      case Op::gosub:
        // Repetition k runs the subprogram at base + offset + k * stride, so nested calls add up
        // their displacements. With zero repetitions the subprogram is never entered, but the
        // resume below still applies.
        for (std::int64_t k = 0; k < operand64(w + gosub_word::repetitions); ++k)
          expand(c, pc + operand32(w + 1),
                 base + operand64(w + gosub_word::offset) + k * operand64(w + gosub_word::stride),
                 out);
        // The resume distance counts from the GOSUB's opcode. The plain value gosub_words goes on
        // right behind the call; a larger one jumps over what follows it.
        pc += operand32(w + gosub_word::resume);
        break;
      case Op::iterate: return;
      case Op::accumulate: pc += accumulate_words; break;
    }
  }
}

// Returns the address of every byte in stream order, relative to the base of item 0; item n lies
// at n * extent. The result may be shorter than `total`, so callers have to go by its size.
std::vector<std::int64_t> model_addresses(const Code& c, std::int64_t extent, std::uint64_t total) {
  std::vector<std::int64_t> bytes;
  for (std::int64_t item = 0; bytes.size() < total; ++item) {
    std::vector<Block> blocks;
    expand(c, 0, item * extent, blocks);
    // Every item runs the same program, so one without bytes means that none has any, and the loop
    // would never reach `total`.
    if (blocks.empty()) break;
    for (const Block& b : blocks)
      for (std::int64_t i = 0; i < b.length && bytes.size() < total; ++i)
        bytes.push_back(b.address + i);
  }
  return bytes;
}

// Random programs: a main program of copies, multi-copies and calls, then subprograms that may
// call earlier ones (backward targets), with repetitions and strides of any sign, some calls
// resuming past a block they skip.
class ProgramMaker {
 public:
  explicit ProgramMaker(std::uint32_t seed) : random_(seed) {}

  // Works through a list of calls whose targets are still open: each one gets either an earlier
  // leaf or a new subprogram appended at the end, whose own calls join the list. It ends because
  // bodies at depth 3 make no calls, which bounds the nesting at four levels, the depth that
  // make_layout declares.
  Code make() {
    Code c;
    std::vector<int> calls;  // GOSUBs of the main program, to point at subprograms
    body(c, calls, 0, 0);
    std::vector<int> leaves;
    while (!calls.empty()) {
      const int at = calls.back();
      calls.pop_back();
      // Half of the calls reuse an earlier subprogram that calls nothing, when there is one: a
      // target behind the caller, and no way round to itself.
      if (!leaves.empty() && pick(0, 1) == 0) {
        c[std::size_t(at) + 1] =
            std::uint32_t(leaves[std::size_t(pick(0, int(leaves.size()) - 1))] - at);
        continue;
      }
      const int start = int(c.size());
      // Kept apart from `calls` until the body is complete, since only then is it known whether
      // the subprogram is a leaf that later calls may reuse.
      std::vector<int> inner;
      body(c, inner, start, depth_of_[at] + 1);
      if (inner.empty()) leaves.push_back(start);
      c[std::size_t(at) + 1] = std::uint32_t(start - at);
      for (int i : inner) calls.push_back(i);
    }
    return c;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

  // Must be called with `start` equal to the current size, because the closing ITERATE goes back
  // there. The calls it makes are appended to `calls` with their targets still zero.
  void body(Code& c, std::vector<int>& calls, int start, int depth) {
    const int n = pick(1, 4);
    for (int i = 0; i < n; ++i) {
      // Kinds 2 and 3 are the calls. From depth 3 on only copies and multi-copies are drawn,
      // without which make() need not come to an end.
      const int kind = depth < 3 ? pick(0, 3) : pick(0, 1);
      if (kind == 0) {
        copy(c, pick(0, 3) == 0 ? 0 : pick(1, 24), pick(-64, 64));
      } else if (kind == 1) {
        const int pairs = pick(1, 4);
        c.push_back(std::uint32_t(Op::mcopy));
        c.push_back(std::uint32_t(pairs));
        for (int k = 0; k < pairs; ++k) {
          put64(c, pick(-64, 64));
          put64(c, pick(0, 12));
        }
      } else {
        // The skipped COPY has a length of its own: an engine that ignored the resume distance
        // would put seven extra bytes from offset 0 into the stream.
        const bool skip = kind == 3;
        const int at = gosub(c, pick(0, 4), pick(-64, 64), pick(-48, 48),
                             skip ? gosub_words + copy_words : gosub_words);
        if (skip) copy(c, 7, 0);  // never runs: the call resumes behind it
        depth_of_[at] = depth;
        calls.push_back(at);
      }
    }
    iterate(c, start);
  }

  std::mt19937 random_;
  // From the position of a GOSUB to the depth of the body that holds it; the subprogram made for
  // that call is one deeper.
  std::map<int, int> depth_of_;
};

// The caller owns the one reference that registration gives and returns it with
// release_layout(&layout->descr). The density, size and left extent are declarations that must fit
// the program: callers that say contiguous or dense also pass the size.
const Layout* make_layout(const Code& c, std::int64_t extent, Density density = Density::general,
                          std::int64_t size = 0, std::int64_t left = 0) {
  dgsp_descr_t d{.code = c.data(),
                 .code_words = std::int32_t(c.size()),
                 .depth = 4,
                 .density = density,
                 .size = size,
                 .extent = extent,
                 .left_extent = left,
                 .right_extent = 0,
                 .element_size = 0};
  vorn_layout_t handle = nullptr;
  EXPECT_EQ(register_layout(&d, &handle), Err::ok);
  return checked_layout(handle);
}

TEST(LayoutEngine, AgreesWithThePlainModelOnRandomProgramsCutAnywhere) {
  // The base is the middle of the arena, since offsets, strides and extents may all be negative.
  constexpr std::int64_t arena = 1 << 20, middle = arena / 2;
  std::vector<std::uint8_t> memory(arena);
  // The i / 251 term breaks the period of 256 that i * 7 alone would have: byte 0 holds 0 and byte
  // 256 holds 1792 + 1, which is 1 in eight bits. A read that is off by 256 therefore shows.
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = std::uint8_t(i * 7 + i / 251);
  std::mt19937 random(12345);
  for (std::uint32_t seed = 0; seed < 400; ++seed) {
    const Code code = ProgramMaker(seed).make();
    const std::int64_t extent = std::uniform_int_distribution<int>(-300, 300)(random);
    std::uint64_t total = std::uniform_int_distribution<int>(0, 3000)(random);
    std::vector<std::int64_t> model = model_addresses(code, extent, total);
    // Keep the items inside the arena.
    for (std::size_t i = 0; i < model.size(); ++i)
      if (model[i] < -middle + 1024 || model[i] > middle - 1024) model.resize(i);
    // The model may hold fewer bytes than were drawn, after an item without bytes or an address
    // near the arena's edge. The cursor must get the same count, or the two streams would differ
    // in length.
    total = model.size();
    const Layout* layout = make_layout(code, extent);
    ASSERT_NE(layout, nullptr) << "seed " << seed;

    // Gather in random cuts.
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(memory.data()) + middle;
    Cursor cursor;
    cursor.start(layout, base, total);
    std::vector<std::uint8_t> gathered;
    while (cursor.remaining() > 0) {
      const std::uint64_t cut = std::uniform_int_distribution<int>(1, 97)(random);
      const std::uint64_t got = cursor.walk(cut, [&](std::byte* at, std::uint64_t n, auto&) {
        const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(at);
        gathered.insert(gathered.end(), p, p + n);
      });
      // A walk that moves nothing leaves the remainder as it was, and the loop would spin. Leaving
      // it lets the size check below report the failure.
      if (got == 0) break;
    }
    ASSERT_EQ(gathered.size(), model.size()) << "seed " << seed;
    for (std::size_t i = 0; i < model.size(); ++i)
      ASSERT_EQ(gathered[i], memory[std::size_t(middle + model[i])])
          << "seed " << seed << " byte " << i;

    // Scatter the same stream back into a cleared copy: later writes win in both.
    std::vector<std::uint8_t> placed(arena, 0), expected(arena, 0);
    for (std::size_t i = 0; i < model.size(); ++i)
      expected[std::size_t(middle + model[i])] = std::uint8_t(i + 1);
    cursor.start(layout, reinterpret_cast<std::uintptr_t>(placed.data()) + middle, model.size());
    // Runs on across the walks, so the byte at stream position i gets the value i + 1 wherever the
    // cuts fall, just as in `expected`.
    std::size_t next = 0;
    while (cursor.remaining() > 0) {
      const std::uint64_t cut = std::uniform_int_distribution<int>(1, 97)(random);
      if (cursor.walk(cut, [&](std::byte* at, std::uint64_t n, auto&) {
            for (std::uint64_t i = 0; i < n; ++i)
              reinterpret_cast<std::uint8_t*>(at)[i] = std::uint8_t(++next);
          }) == 0)
        break;
    }
    // Compares the whole arena, so a write outside the layout's blocks fails as well as a missing
    // one.
    ASSERT_EQ(placed, expected) << "seed " << seed;

    // The copying visitors that packing and the links use take their own strided shortcuts.
    std::vector<std::uint8_t> packed(model.size());
    cursor.start(layout, base, total);
    // One visitor serves all the walks, because it carries the place in the packed stream from one
    // cut to the next.
    Gather gather{reinterpret_cast<std::byte*>(packed.data())};
    while (cursor.remaining() > 0)
      if (cursor.walk(std::uniform_int_distribution<int>(1, 97)(random), gather) == 0) break;
    ASSERT_EQ(packed, gathered) << "seed " << seed;
    std::vector<std::uint8_t> stream(model.size());
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = std::uint8_t(i + 1);
    // The stream again holds i + 1 at position i, so `expected` still applies. Without this
    // clearing, the bytes placed by the first scatter would hide any that this one leaves out.
    std::fill(placed.begin(), placed.end(), 0);
    cursor.start(layout, reinterpret_cast<std::uintptr_t>(placed.data()) + middle, model.size());
    Scatter scatter{reinterpret_cast<const std::byte*>(stream.data())};
    while (cursor.remaining() > 0)
      if (cursor.walk(std::uniform_int_distribution<int>(1, 97)(random), scatter) == 0) break;
    ASSERT_EQ(placed, expected) << "seed " << seed;
    release_layout(&layout->descr);
  }
}

TEST(LayoutEngine, CopyingVisitorsMoveStridedRunsOfEveryBlockSize) {
  // Runs of `size`-byte blocks, `stride` apart: as contiguous items, and as two items of a vector
  // of one COPY (a grid of runs, `gap` apart).
  struct Case {
    std::int64_t size, stride;
  };
  // The stride runs from block start to block start and is never smaller than the block, so blocks
  // do not overlap. -24 walks downwards, and 40 at 40 leaves no gap.
  const Case cases[] = {{1, 3},   {2, 6},   {4, 8},   {8, 16},  {8, -24}, {12, 16},
                        {16, 40}, {24, 32}, {32, 48}, {40, 40}, {5, 7}};
  // These keep every case inside the 16384 bytes of memory and the rows apart. The longest run is
  // 49 * 48 + 32 = 2384 bytes, less than the gap of 2600; the downward one reaches 49 * 24 = 1176
  // bytes below the middle.
  constexpr std::int64_t run = 50, middle = 8192, gap = 2600;
  for (const Case& c : cases) {
    for (const bool vector : {false, true}) {
      SCOPED_TRACE(testing::Message() << "size " << c.size << " stride " << c.stride
                                      << (vector ? " vector" : " contiguous"));
      Code code;
      const Layout* layout;
      // The vector form repeats the block 50 times within an item and walks two items, `gap`
      // apart. The contiguous form has one block per item with the stride as extent, so its single
      // row is 50 items.
      const std::int64_t rows = vector ? 2 : 1;
      if (vector) {
        const int call = gosub(code, run, 0, c.stride);
        iterate(code, 0);
        // Possible only once the main program is complete, as the subprogram starts right behind
        // it: 10 words of GOSUB and 2 of ITERATE put it at word 12.
        code[std::size_t(call) + 1] = std::uint32_t(int(code.size()) - call);
        const int sub = int(code.size());
        copy(code, c.size, 0);
        iterate(code, sub);
        layout = make_layout(code, gap);
      } else {
        copy(code, c.size, 0);
        iterate(code, 0);
        layout = make_layout(code, c.stride, Density::contiguous, c.size, 0);
      }
      std::vector<std::int64_t> where;  // of every byte, in order
      for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t k = 0; k < run; ++k)
          for (std::int64_t b = 0; b < c.size; ++b)
            where.push_back(middle + r * gap + k * c.stride + b);
      const std::uint64_t total = where.size();
      std::vector<std::uint8_t> memory(2 * middle), stream(total), expected(total);
      for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = std::uint8_t(i * 5 + 1);
      for (std::size_t i = 0; i < total; ++i) expected[i] = memory[std::size_t(where[i])];
      const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(memory.data()) + middle;
      Cursor cursor;
      // Cut through the middle of a block, then the rest in one walk.
      const std::uint64_t cut = std::uint64_t(3 * c.size + 1);
      cursor.start(layout, base, total);
      Gather gather{reinterpret_cast<std::byte*>(stream.data())};
      EXPECT_EQ(cursor.walk(cut, gather), cut);
      // Asks for more than is left; the walk has to stop at the end of the stream and return only
      // what it moved.
      EXPECT_EQ(cursor.walk(total, gather), total - cut);
      EXPECT_EQ(stream, expected);
      // And all in one walk, where a grid goes out row by row.
      std::fill(stream.begin(), stream.end(), 0);
      cursor.start(layout, base, total);
      Gather whole{reinterpret_cast<std::byte*>(stream.data())};
      EXPECT_EQ(cursor.walk(total, whole), total);
      EXPECT_EQ(stream, expected);

      std::vector<std::uint8_t> placed(memory.size(), 0), model(memory.size(), 0);
      for (std::size_t i = 0; i < total; ++i) model[std::size_t(where[i])] = expected[i];
      cursor.start(layout, reinterpret_cast<std::uintptr_t>(placed.data()) + middle, total);
      Scatter scatter{reinterpret_cast<const std::byte*>(stream.data())};
      // Stops one byte short of a block, so the next walk starts with that block's last byte: 7
      // bytes, then 1, for size 8. For size 1 this is a walk of zero bytes, which must return 0
      // and change nothing.
      EXPECT_EQ(cursor.walk(std::uint64_t(c.size - 1), scatter), std::uint64_t(c.size - 1));
      EXPECT_EQ(cursor.walk(total, scatter), total - std::uint64_t(c.size - 1));
      EXPECT_EQ(placed, model);
      release_layout(&layout->descr);
    }
  }
}

TEST(LayoutEngine, WalksAStridedVectorAndALongMcopy) {
  // A vector of 1000 doubles, one every third, by a repeated subprogram of one COPY.
  Code vector;
  const int call = gosub(vector, 1000, 0, 24);
  iterate(vector, 0);
  vector[std::size_t(call) + 1] = std::uint32_t(int(vector.size()) - call);
  const int sub = int(vector.size());
  copy(vector, 8, 0);
  iterate(vector, sub);
  std::vector<double> in(3000), out(1000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = double(i);
  // One item spans the whole input, 1000 * 24 bytes, and its 8000 bytes of data are exactly what
  // the cursor is started with.
  const Layout* layout = make_layout(vector, 24000);
  Cursor cursor;
  cursor.start(layout, reinterpret_cast<std::uintptr_t>(in.data()), 8000);
  std::byte* to = reinterpret_cast<std::byte*>(out.data());
  EXPECT_EQ(cursor.walk(8000,
                        [&](std::byte* at, std::uint64_t n, auto&) {
                          std::memcpy(to, at, n);
                          to += n;
                        }),
            8000u);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], double(3 * i));
  release_layout(&layout->descr);

  // Forty thousand unsorted pairs in one MCOPY.
  constexpr int pairs = 40000;
  Code mcopy{std::uint32_t(Op::mcopy), std::uint32_t(pairs)};
  for (int k = 0; k < pairs; ++k) {
    // The addresses fall while the stream rises: pair 0 reads the last element, at byte 79998, and
    // the final pair reads byte 0. The target thus ends up as the source reversed.
    put64(mcopy, std::int64_t(pairs - 1 - k) * 2);
    put64(mcopy, 2);
  }
  iterate(mcopy, 0);
  std::vector<std::uint16_t> source(pairs), target(pairs);
  for (int k = 0; k < pairs; ++k) source[std::size_t(k)] = std::uint16_t(k);
  layout = make_layout(mcopy, 0);
  cursor.start(layout, reinterpret_cast<std::uintptr_t>(source.data()), 2 * pairs);
  to = reinterpret_cast<std::byte*>(target.data());
  // The cut is odd and the pairs are two bytes long, so walks end inside a pair: the first takes
  // 166 pairs and one byte of the next.
  while (cursor.remaining() > 0)
    cursor.walk(333, [&](std::byte* at, std::uint64_t n, auto&) {
      std::memcpy(to, at, n);
      to += n;
    });
  for (int k = 0; k < pairs; ++k) ASSERT_EQ(target[std::size_t(k)], pairs - 1 - k);
  release_layout(&layout->descr);
}

TEST(LayoutEngine, DensityShortcutsUseTheLeftExtentAndANullBase) {
  Code c;
  copy(c, 12, 4);
  iterate(c, 0);
  // Contiguous items of 12 bytes at 4 past each 16-byte item, based at address zero.
  const Layout* layout = make_layout(c, 16, Density::contiguous, 12, 4);
  Cursor cursor;
  // With base zero the visited pointers are the plain offsets. The visitor only records them and
  // must not read through them. The 30 bytes make 12 at 4, 12 at 20 and the last 6 at 36.
  cursor.start(layout, 0, 30);
  std::vector<Block> seen;
  cursor.walk(30, [&](std::byte* at, std::uint64_t n, auto&) {
    seen.push_back({std::int64_t(reinterpret_cast<std::uintptr_t>(at)), std::int64_t(n)});
  });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].address, 4);
  EXPECT_EQ(seen[1].address, 20);
  EXPECT_EQ(seen[2].address, 36);
  EXPECT_EQ(seen[2].length, 6);
  release_layout(&layout->descr);
}

TEST(LayoutRegistry, RefusesMalformedProgramsAndCountsReferences) {
  // True for bad_program alone; success or any other error code counts as not refused.
  const auto refused = [](Code c) {
    dgsp_descr_t d{.code = c.data(), .code_words = std::int32_t(c.size())};
    vorn_layout_t handle = nullptr;
    return register_layout(&d, &handle) == Err::bad_program;
  };
  Code truncated;
  copy(truncated, 4, 0);
  // Leaves a COPY one word short, with no ITERATE behind it.
  truncated.pop_back();
  EXPECT_TRUE(refused(truncated));
  EXPECT_TRUE(refused(Code{99, 0}));
  Code recursive;
  const int call = gosub(recursive, 2, 0, 0);
  recursive[std::size_t(call) + 1] = 0;  // calls itself
  iterate(recursive, 0);
  EXPECT_TRUE(refused(recursive));
  Code off_the_end;
  const int jump = gosub(off_the_end, 1, 0, 0);
  off_the_end[std::size_t(jump) + 1] = 1000;
  iterate(off_the_end, 0);
  EXPECT_TRUE(refused(off_the_end));

  EXPECT_EQ(checked_layout(VORN_BYTE)->descr.density, Density::dense);
  EXPECT_EQ(VORN_BYTE->code[0], std::uint32_t(Op::copy));
  // Has the right type but never went through register_layout, so it must not be taken for a
  // layout.
  dgsp_descr_t foreign{};
  EXPECT_EQ(checked_layout(&foreign), nullptr);

  Code c;
  copy(c, 4, 0);
  iterate(c, 0);
  // Registration leaves the count at 1, so the reserve below makes it 2 and two releases are due.
  // The layout is not looked at after the second one.
  const Layout* layout = make_layout(c, 4, Density::dense, 4);
  EXPECT_EQ(reserve_layout(&layout->descr), Err::ok);
  EXPECT_EQ(layout->references.load(), 2);
  EXPECT_EQ(release_layout(&layout->descr), Err::ok);
  EXPECT_EQ(layout->references.load(), 1);
  EXPECT_EQ(release_layout(&layout->descr), Err::ok);
}

TEST(LayoutUtil, PackAndUnpackAdvanceThePositionAndStayInBounds) {
  Code c;
  // Three 8-byte blocks 16 apart in a 48-byte item give 24 bytes of data per item, so the 48 bytes
  // packed below are two items.
  const int call = gosub(c, 3, 0, 16);
  iterate(c, 0);
  c[std::size_t(call) + 1] = std::uint32_t(int(c.size()) - call);
  const int sub = int(c.size());
  copy(c, 8, 0);
  iterate(c, sub);
  const Layout* layout = make_layout(c, 48);
  std::vector<std::uint8_t> in(96), packed(64), back(96, 0);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::uint8_t(i);
  vorn_util_cmd_t cmd{};
  cmd.command = UtilCmd::pack;
  cmd.pack = {.layout = &layout->descr,
              .in = in.data(),
              .bytes = 48,
              .out = packed.data(),
              .out_size = 64,
              .position = 8};
  ASSERT_EQ(util(&cmd), Err::ok);
  EXPECT_EQ(cmd.pack.position, 56u);
  // The input byte at i holds i, so each value names its source: position 8 has the first block,
  // 16 the second, and 32, after 24 bytes of data, the first block of item 1 at input byte 48.
  EXPECT_EQ(packed[8], 0);
  EXPECT_EQ(packed[16], 16);
  EXPECT_EQ(packed[32], 48);
  cmd.pack.position = 20;  // 48 more would pass 64
  EXPECT_EQ(util(&cmd), Err::out_of_bounds);
  // A refused pack leaves the position where it was.
  EXPECT_EQ(cmd.pack.position, 20u);

  vorn_util_cmd_t un{};
  un.command = UtilCmd::unpack;
  un.unpack = {.layout = &layout->descr,
               .in = packed.data(),
               .in_size = 56,
               .out = back.data(),
               .bytes = 48,
               .position = 8};
  ASSERT_EQ(util(&un), Err::ok);
  EXPECT_EQ(un.unpack.position, 56u);
  for (int item = 0; item < 2; ++item)
    for (int rep = 0; rep < 3; ++rep)
      for (int b = 0; b < 8; ++b) {
        const std::size_t at = std::size_t(item * 48 + rep * 16 + b);
        EXPECT_EQ(back[at], in[at]);
      }
  // From 8 the 48 bytes end exactly at the input size of 56, which is allowed; from 9 they would
  // end at 57.
  un.unpack.position = 9;
  EXPECT_EQ(util(&un), Err::out_of_bounds);
  // The position is still 20, which alone would be out of bounds, so this also shows that the
  // layout is checked first.
  cmd.pack.layout = nullptr;
  EXPECT_EQ(util(&cmd), Err::bad_layout);
  release_layout(&layout->descr);
}

// Sums 32-bit integers, and checks that it only ever sees whole, aligned elements.
std::atomic<int> misfed{0};
// A wrong call is counted in `misfed` and summed all the same; the test reads the counter at the
// end. Only `in` has its alignment checked. The return value is the number of bytes combined,
// whole elements only.
std::int64_t sum_ints(void* in, void* inout, std::int64_t bytes, int datatype, int operation) {
  if (bytes % 4 != 0 || reinterpret_cast<std::uintptr_t>(in) % 4 != 0 || datatype != 7 ||
      operation != 3)
    misfed.fetch_add(1);
  const std::int64_t n = bytes / 4;
  for (std::int64_t i = 0; i < n; ++i) {
    std::int32_t a, b;
    std::memcpy(&a, static_cast<std::byte*>(in) + 4 * i, 4);
    std::memcpy(&b, static_cast<std::byte*>(inout) + 4 * i, 4);
    b += a;
    std::memcpy(static_cast<std::byte*>(inout) + 4 * i, &b, 4);
  }
  return n * 4;
}

TEST(LayoutAccumulate, CombinesWholeElementsAcrossFragmentsAndCalls) {
  // {4, op 3, type 7}, then a vector of blocks of three ints, one block every 20 bytes.
  Code c{std::uint32_t(Op::accumulate), 3, 7};
  const int call = gosub(c, 4, 0, 20);
  iterate(c, 0);
  // The call sits behind the three words of ACCUMULATE, so its target is 15 - 3 = 12, not the
  // subprogram's absolute position.
  c[std::size_t(call) + 1] = std::uint32_t(int(c.size()) - call);
  const int sub = int(c.size());
  copy(c, 12, 0);
  iterate(c, sub);
  dgsp_descr_t d{.code = c.data(),
                 .code_words = std::int32_t(c.size()),
                 .size = 48,
                 .extent = 80,
                 .element_size = 4};
  vorn_layout_t handle;
  ASSERT_EQ(register_layout(&d, &handle), Err::ok);
  accumulate_function.store(sum_ints);
  const Layout* layout = checked_layout(handle);

  // Two items on both sides: 2 * 80 bytes of target are 40 ints, and 2 * 48 bytes of data are 24.
  std::vector<std::int32_t> target(40, 1000), incoming(24);
  for (int i = 0; i < 24; ++i) incoming[std::size_t(i)] = i + 1;
  const std::byte* stream = reinterpret_cast<const std::byte*>(incoming.data());
  Cursor cursor;
  cursor.start(layout, reinterpret_cast<std::uintptr_t>(target.data()), 96);
  Accumulator accumulator;
  std::mt19937 random(7);
  std::uint64_t fed = 0;
  // Fragments of odd sizes, copied to odd addresses, split elements between them.
  alignas(16) std::byte odd[128];
  while (cursor.remaining() > 0) {
    const std::uint64_t cut =
        std::min<std::uint64_t>(std::uniform_int_distribution<int>(1, 11)(random), 96 - fed);
    // Each fragment overwrites the one before, so the first bytes of a split element survive only
    // if the accumulator has kept them itself.
    std::memcpy(odd + 1, stream + fed, cut);
    const std::byte* from = odd + 1;
    cursor.walk(cut, [&](std::byte* at, std::uint64_t n, const Cursor::Mode& mode) {
      ASSERT_TRUE(mode.accumulate);
      // Goes by the cursor's mark and not by the start of a walk: a fragment may begin in the
      // middle of an element whose first bytes the accumulator already has.
      if (mode.piece_start) accumulator.begin_piece();
      accumulator.add(at, from, n, mode.operation, mode.datatype, 4);
      from += n;
    });
    fed += cut;
  }
  EXPECT_EQ(misfed.load(), 0);
  for (int item = 0; item < 2; ++item)
    for (int rep = 0; rep < 4; ++rep)
      for (int k = 0; k < 3; ++k) {
        // For item 1, repetition 2 and k = 1 this is 12 + 6 + 1 + 1 = 20, found at target index 20
        // + 10 + 1 = 31.
        const int value = item * 12 + rep * 3 + k + 1;
        EXPECT_EQ(target[std::size_t(item * 20 + rep * 5 + k)], 1000 + value);
      }
  EXPECT_EQ(target[3], 1000);  // the gap between blocks is left alone
  release_layout(handle);
}

// An accumulate into one contiguous block, as a contiguous target datatype makes it, over data
// that lie aligned for their elements but not for anything wider: one call combines them all,
// where they lie.
std::atomic<int> combine_calls{0};
const void* combined_from = nullptr;
// Keeps the source address of the first call only; the counter tells whether there were more.
std::int64_t count_and_sum(void* in, void* inout, std::int64_t bytes, int datatype, int operation) {
  if (combine_calls.fetch_add(1) == 0) combined_from = in;
  return sum_ints(in, inout, bytes, datatype, operation);
}

TEST(LayoutAccumulate, CombinesAnAlignedBlockWhereItLiesInOneCall) {
  constexpr int ints = 64 * 1024;
  Code c{std::uint32_t(Op::accumulate), 3, 7};
  copy(c, 4 * ints, 0);
  iterate(c, 0);
  dgsp_descr_t d{.code = c.data(),
                 .code_words = std::int32_t(c.size()),
                 .size = 4 * ints,
                 .extent = 4 * ints,
                 .element_size = 4};
  vorn_layout_t handle;
  ASSERT_EQ(register_layout(&d, &handle), Err::ok);
  accumulate_function.store(count_and_sum);
  std::vector<std::int32_t> target(ints, 1000);
  alignas(64) static std::int32_t arriving[ints + 1];
  const std::int32_t* incoming = arriving + 1;  // 4-aligned, not 8-aligned
  for (int i = 0; i < ints; ++i) arriving[i + 1] = i;
  Cursor cursor;
  cursor.start(checked_layout(handle), reinterpret_cast<std::uintptr_t>(target.data()), 4 * ints);
  Accumulator accumulator;
  const std::byte* from = reinterpret_cast<const std::byte*>(incoming);
  cursor.walk(4 * ints, [&](std::byte* at, std::uint64_t n, const Cursor::Mode& mode) {
    if (mode.piece_start) accumulator.begin_piece();
    accumulator.add(at, from, n, mode.operation, mode.datatype, 4);
    from += n;
  });
  EXPECT_EQ(combine_calls.load(), 1);
  // The function was given the caller's own address, so the data were not copied to a better
  // aligned place first.
  EXPECT_EQ(combined_from, incoming);
  // Steps of 997 end at 64805, so the last element is checked separately below.
  for (int i = 0; i < ints; i += 997) EXPECT_EQ(target[std::size_t(i)], 1000 + i);
  EXPECT_EQ(target[ints - 1], 1000 + ints - 1);
  release_layout(handle);
}

}  // namespace
}  // namespace vorn
