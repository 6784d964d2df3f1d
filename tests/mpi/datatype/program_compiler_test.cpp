/*
 * Compiles datatypes and compares the words that come out with programs spelled out by hand. Small
 * builders make single instructions and program() joins them; because jumps are relative, a
 * finished program can be placed unchanged inside a larger one. One group of tests compiles types
 * through compile_dgsp, the other joins existing descriptors through dgsp_merge. Both copy the
 * words out before the compiler's buffer or the merged type is freed.
 */
#include "mpi/datatype/program_compiler.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <vector>

#include "mpi/datatype/layout_programs.h"
#include "mpi/datatype/type_build.h"
#include "tests/mpi/datatype/type_fixture.h"

namespace mpi {
namespace {

using testing_support::TypeTables;
using Words = std::vector<std::uint32_t>;

// Instructions spelled out as the transport reads them.
void w64(Words& w, std::int64_t v) {
  // The low half comes first. The high half is shifted as unsigned, so -4 gives 0xFFFFFFFC and
  // then 0xFFFFFFFF.
  w.push_back(std::uint32_t(v));
  w.push_back(std::uint32_t(std::uint64_t(v) >> 32));
}
// Six words in all, with the length before the offset, which is why an iterate right after a
// single copy goes back by 6.
Words copy(std::int64_t length, std::int64_t offset) {
  Words w{0, 0};
  w64(w, length);
  w64(w, offset);
  return w;
}
// Ten words in all. The 10 in the third word is that same length, so control resumes just behind
// the call; target also counts from the call's first word.
Words gosub(int target, std::int64_t reps, std::int64_t offset, std::int64_t stride) {
  Words w{2, std::uint32_t(target), 10, 0};
  w64(w, reps);
  w64(w, offset);
  w64(w, stride);
  return w;
}
// The operand is the negative distance in words from this iterate to the start of its body.
Words iterate(int back) { return {3, std::uint32_t(back)}; }
// Takes 2 + 4n words, so two pairs make ten and the iterate after them goes back by 10. Offset
// comes before length here, unlike in copy.
Words mcopy(std::vector<std::pair<std::int64_t, std::int64_t>> pairs) {
  Words w{1, std::uint32_t(pairs.size())};
  for (auto [offset, length] : pairs) {
    w64(w, offset);
    w64(w, length);
  }
  return w;
}
Words program(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Read the program from words: descr.code refers to a buffer that compiled() has already freed.
// The other fields of descr stay usable.
struct Compiled {
  Words words;
  vorn::dgsp_descr_t descr;
};
Compiled compiled(int type) {
  const vorn::dgsp_descr_t d = compile_dgsp(type);
  Compiled c{Words(d.code, d.code + d.code_words), d};
  // The caller owns the code that compile_dgsp returns. The cast is needed because the descriptor
  // holds it as a const pointer.
  std::free(const_cast<std::uint32_t*>(d.code));
  return c;
}

// The stride is given in elements and turned into bytes by the old type's extent. For vector(3, 2,
// 4, int) that is 16 bytes, and the extent is 2 * 16 + 8 = 40.
int vector(int count, int bl, int stride, int old) {
  const int t = _make_unitype(count, bl, std::int64_t(stride) * type_of(old).extent, old, 1);
  mark_dense_if_gapless(t);
  return t;
}
int structure(std::vector<int> bls, std::vector<std::int64_t> displs, std::vector<int> types) {
  return _make_compound_type(int(bls.size()), bls.data(), displs.data(), types.data(),
                             DensityHint::check_both, BlockForm::struct_, 1);
}

class Compiler : public TypeTables {};

TEST_F(Compiler, EmitsTheProgramsOfTheWorkedExamples) {
  const int v = vector(3, 2, 4, dt::int_);
  // The call and its iterate take 10 + 2 = 12 words, so the body starts at word 12. It copies 8
  // bytes at 0, 16 and 32.
  const Words vector_words = program({gosub(12, 3, 0, 16), iterate(-10), copy(8, 0), iterate(-6)});
  // The pieces are the byte ranges of one item: an int and two vectors of three blocks make 1 + 2
  // * 3 = 7. Where two calls share a body their targets differ but meet: 22 from word 0 and 12
  // from word 10 both give word 22.
  const struct {
    int type;
    Words words;
    int depth;
    vorn::Density density;
    std::int64_t pieces;
  } cases[] = {
      {v, vector_words, 2, vorn::Density::general, 3},
      {structure({1, 2}, {0, 8}, {dt::int_, v}),
       program({copy(4, 0), gosub(12, 2, 8, 40), iterate(-16), vector_words}), 3,
       vorn::Density::general, 7},
      {vector(1, 4, 1, v), program({gosub(12, 4, 0, 40), iterate(-10), vector_words}), 3,
       vorn::Density::general, 12},
      {dt::short_int, program({mcopy({{0, 2}, {4, 4}}), iterate(-10)}), 1, vorn::Density::general,
       2},
      {dt::double_int, program({copy(12, 0), iterate(-6)}), 1, vorn::Density::contiguous, 1},
      {vector(0, 1, 1, dt::int_), program({copy(0, 0), iterate(-6)}), 1, vorn::Density::dense, 1},
      // One vector used twice: one copy of its program, two calls.
      {structure({1, 1}, {0, 100}, {v, v}),
       program({gosub(22, 1, 0, 40), gosub(12, 1, 100, 40), iterate(-20), vector_words}), 3,
       vorn::Density::general, 6},
      // Touching simple blocks are one piece; a call between them splits them.
      {structure({1, 1, 1}, {0, 4, 8}, {dt::int_, dt::int_, dt::double_}),
       program({copy(16, 0), iterate(-6)}), 1, vorn::Density::dense, 1},
      {structure({1, 1, 1}, {0, 4, 44}, {dt::int_, v, dt::int_}),
       program({copy(4, 0), gosub(18, 1, 4, 40), copy(4, 44), iterate(-22), vector_words}), 3,
       vorn::Density::general, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const Compiled got = compiled(c.type);
    EXPECT_EQ(got.words, c.words);
    EXPECT_EQ(got.descr.depth, c.depth);
    EXPECT_EQ(got.descr.density, c.density);
    EXPECT_EQ(type_of(c.type).pieces, c.pieces);
    // Compiling a second time must give the same words and piece count, so a compile may leave
    // nothing behind that changes the next one.
    const Compiled again = compiled(c.type);
    EXPECT_EQ(again.words, got.words);
    EXPECT_EQ(type_of(c.type).pieces, c.pieces);
  }
}

TEST_F(Compiler, FoldsAVectorOfAGaplessNonSimpleType) {
  const int v = vector(3, 2, 4, dt::int_);  // extent 40
  // The block stride of 120 equals three extents of 40, so the two blocks of three abut and become
  // one call with 6 repetitions.
  const int t = _make_unitype(2, 3, 3 * 40, v, 1);
  EXPECT_EQ(compiled(t).words,
            program({gosub(12, 6, 0, 40), iterate(-10),
                     program({gosub(12, 3, 0, 16), iterate(-10), copy(8, 0), iterate(-6)})}));
}

TEST_F(Compiler, SharedComponentsCostOneProgramEach) {
  // Twenty levels of a struct that uses the level below twice: linear, not exponential, work.
  int t = vector(2, 1, 2, dt::int_);
  // Each level adds two calls and an iterate, 22 words, to the 20 words of the innermost vector,
  // and one to its depth of 2. Without sharing, the vector's program would appear 2^20 times.
  for (int level = 0; level < 20; ++level) t = structure({1, 1}, {0, 1000}, {t, t});
  const Compiled c = compiled(t);
  EXPECT_EQ(c.descr.code_words, 20 * 22 + 20);
  EXPECT_EQ(c.descr.depth, 22);
}

// Merges with folding on, the last argument of dgsp_merge, and returns a copy of the words. The
// descriptor is copied out as well, but its code pointer must not be followed after the free. With
// same set to 1, descrs holds one entry that serves all blocks.
std::vector<std::uint32_t> merged_words(int n, std::vector<std::int64_t> displs,
                                        std::vector<int> counts,
                                        std::vector<const vorn::dgsp_descr_t*> descrs, int same,
                                        vorn::dgsp_descr_t* descr) {
  tavo_type_t out = nullptr;
  EXPECT_EQ(dgsp_merge(n, displs.data(), counts.data(), descrs.data(), same, &out, nullptr, nullptr,
                       nullptr, 0, 1),
            0);
  *descr = *out;
  Words w(out->code, out->code + out->code_words);
  _mpi_type_free(&out);
  return w;
}

TEST_F(Compiler, MergesBlocksIntoOneProgram) {
  vorn::dgsp_descr_t d;
  const tavo_type_t ints = type_of(dt::int_).tavo_type;
  // Five ints fold into one copy of 20 bytes, so each call repeats once. Both calls reach word 22,
  // and 22 + 8 gives the 30 words. The right extent is 100 + 20 = 120.
  EXPECT_EQ(
      merged_words(2, {0, 100}, {5, 5}, {ints}, 1, &d),
      program({gosub(22, 1, 0, 4), gosub(12, 1, 100, 4), iterate(-20), copy(20, 0), iterate(-6)}));
  EXPECT_EQ(d.code_words, 30);
  EXPECT_EQ(d.depth, 2);
  EXPECT_EQ(d.size, 40);
  EXPECT_EQ(d.left_extent, 0);
  EXPECT_EQ(d.right_extent, 120);

  // Unequal counts over one shared program cannot fold it.
  EXPECT_EQ(
      merged_words(2, {0, 100}, {5, 3}, {ints}, 1, &d),
      program({gosub(22, 5, 0, 4), gosub(12, 3, 100, 4), iterate(-20), copy(4, 0), iterate(-6)}));
  EXPECT_EQ(d.size, 32);
}

TEST_F(Compiler, MergesIntoTheCallersBufferWithoutFolding) {
  const tavo_type_t ints = type_of(dt::int_).tavo_type;
  const std::int64_t displs[] = {0, 100};
  const int counts[] = {5, 5};
  const vorn::dgsp_descr_t* descrs[] = {ints};
  std::uint32_t code[30];
  vorn::dgsp_descr_t d;
  block_summary summaries[2];
  // The buffer size is in bytes. The program needs 22 + 8 = 30 words, so 29 words are refused and
  // 30 fit exactly.
  EXPECT_EQ(dgsp_merge(2, displs, counts, descrs, 1, nullptr, &d, code, summaries, 29 * 4, 0), -1);
  ASSERT_EQ(dgsp_merge(2, displs, counts, descrs, 1, nullptr, &d, code, summaries, 30 * 4, 0), 0);
  EXPECT_EQ(Words(code, code + 30), program({gosub(22, 5, 0, 4), gosub(12, 5, 100, 4), iterate(-20),
                                             copy(4, 0), iterate(-6)}));
  // The descriptor points into the caller's array, so that array must outlive it.
  EXPECT_EQ(d.code, code);
  // A summary describes one item of its block, here a 4-byte int, not all five.
  EXPECT_EQ(summaries[1].size, 4);
  EXPECT_EQ(summaries[1].density, int(vorn::Density::dense));
}

TEST_F(Compiler, MergesManyBlocksThroughTheHeap) {
  const int n = 70;
  std::vector<std::int64_t> displs(n);
  std::vector<int> counts(n, 2);
  std::vector<const vorn::dgsp_descr_t*> descrs(n, type_of(dt::double_).tavo_type);
  for (int i = 0; i < n; ++i) displs[i] = 64 * i;
  vorn::dgsp_descr_t d;
  // With same set to 0 each block gets its own 8-word program, even though all the descriptors are
  // equal. That makes 700 + 2 + 560 = 1262 words.
  const Words w = merged_words(n, displs, counts, descrs, 0, &d);
  ASSERT_EQ(d.code_words, 10 * n + 2 + 8 * n);
  EXPECT_EQ(d.size, 16 * n);
  EXPECT_EQ(d.right_extent, 64 * (n - 1) + 16);
  const int last = 10 * (n - 1);
  // The last call stands at word 690 and its body at 702 + 552 = 1254, so its target is 564. Its
  // two doubles have folded into one copy of 16 bytes.
  EXPECT_EQ(Words(w.begin() + last, w.begin() + last + 10),
            gosub(10 * n + 2 + 8 * (n - 1) - last, 1, 64 * (n - 1), 8));
  EXPECT_EQ(Words(w.end() - 8, w.end()), program({copy(16, 0), iterate(-6)}));
}

}  // namespace
}  // namespace mpi
