#include "mpi/datatype/program_compiler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "mpi/core/memory.h"
#include "mpi/datatype/layout_programs.h"

namespace mpi {

namespace {

using vorn::copy_words;
using vorn::gosub_words;
using vorn::iterate_words;
using vorn::Op;
namespace gw = vorn::gosub_word;

constexpr int mcopy_header_words = vorn::mcopy_words(0);
constexpr int mcopy_pair_words = vorn::mcopy_words(1) - mcopy_header_words;
// A regular type's own GOSUB and ITERATE, behind which its inner program starts.
constexpr int regular_words = gosub_words + iterate_words;

// Stamps the compile that placed and emitted each type's program; it moves between the passes.
std::int32_t _mpi_dgsm_compile_counter = 0;

bool has(const type_rec& t, std::uint8_t flag) { return (t.flags & flag) != 0; }

// A simple block is one contiguous piece of blocklen x size bytes at disp + true_lb.
bool simple(std::int64_t blocklen, const type_rec& c) {
  return has(c, type_flag::dense) || (blocklen == 1 && has(c, type_flag::contiguous));
}

// A regular type whose repetitions touch calls its component directly, count x blocklen times.
bool folded(const type_rec& t, const type_block_t& b, const type_rec& c) {
  return t.nblocks == 1 || t.stride == b.blocklen * c.extent;
}

struct Depth {
  int max = 0, cur = 0;
  void enter(int levels = 1) {
    cur += levels;
    max = std::max(max, cur);
  }
  void leave(int levels = 1) { cur -= levels; }
};

// The levels that a call into an already placed program adds. Every component is counted through
// each of its uses, which on shared components grows exponentially: the height is kept in the
// record, where it never changes once the type is built.
int height(int type) {
  type_rec& t = type_of(type);
  if (t.dgsp_height != 0) return t.dgsp_height;
  int below = 0;
  if (has(t, type_flag::contiguous)) {
    below = 0;
  } else if (has(t, type_flag::block_list)) {
    for (int i = 0; i < t.nblocks; ++i) below = std::max(below, height(t.blocks[i].type));
  } else {
    const type_block_t& b = t.blocks[0];
    const type_rec& c = type_of(b.type);
    if (simple(b.blocklen, c)) {
      below = 1;
    } else {
      below = (folded(t, b, c) ? 0 : 1) + height(b.type);
    }
  }
  t.dgsp_height = 1 + below;
  return t.dgsp_height;
}

void bump_depth(int type, Depth& depth) {
  depth.enter(height(type));
  depth.leave(height(type));
}

void map_dgsp(int type, int& words, Depth& depth);

void place(int component, int& words, Depth& depth) {
  if (type_of(component).dgsp_stamp == _mpi_dgsm_compile_counter) {
    bump_depth(component, depth);
  } else {
    map_dgsp(component, words, depth);
  }
}

bool all_simple(const type_rec& t) {
  for (int i = 0; i < t.nblocks; ++i)
    if (!simple(t.blocks[i].blocklen, type_of(t.blocks[i].type))) return false;
  return true;
}

// Assigns the start of the type and of every component that needs its own program, and counts
// words and depth.
void map_dgsp(int type, int& words, Depth& depth) {
  type_rec& t = type_of(type);
  t.dgsp_start = words;
  t.dgsp_stamp = _mpi_dgsm_compile_counter;
  depth.enter();
  if (has(t, type_flag::contiguous)) {
    words += copy_words + iterate_words;
  } else if (has(t, type_flag::block_list)) {
    const bool mcopy = all_simple(t);
    bool new_piece = true;
    std::int64_t end = 0;
    for (int i = 0; i < t.nblocks; ++i) {
      const type_block_t& b = t.blocks[i];
      const type_rec& c = type_of(b.type);
      if (!simple(b.blocklen, c)) {
        words += gosub_words;
        new_piece = true;
        continue;
      }
      const std::int64_t off = b.disp + c.true_lb;
      if (new_piece || off != end) {
        words += !mcopy ? copy_words : i == 0 ? vorn::mcopy_words(1) : mcopy_pair_words;
        new_piece = false;
        end = off;
      }
      end += b.blocklen * c.size;
    }
    words += iterate_words;
    for (int i = 0; i < t.nblocks; ++i) {
      const type_block_t& b = t.blocks[i];
      if (!simple(b.blocklen, type_of(b.type))) place(b.type, words, depth);
    }
  } else {
    const type_block_t& b = t.blocks[0];
    const type_rec& c = type_of(b.type);
    words += regular_words;
    if (simple(b.blocklen, c)) {
      depth.enter();
      words += copy_words + iterate_words;
      depth.leave();
    } else if (folded(t, b, c)) {
      place(b.type, words, depth);
    } else {
      depth.enter();
      words += regular_words;
      place(b.type, words, depth);
      depth.leave();
    }
  }
  depth.leave();
}

void put64(std::uint32_t* code, int at, std::int64_t value) {
  std::memcpy(code + at, &value, sizeof value);
}
std::int64_t get64(const std::uint32_t* code, int at) {
  std::int64_t value;
  std::memcpy(&value, code + at, sizeof value);
  return value;
}

void emit_copy(std::uint32_t* code, int at, std::int64_t length, std::int64_t offset) {
  code[at] = std::uint32_t(Op::copy);
  put64(code, at + 2, length);
  put64(code, at + 4, offset);
}

void emit_gosub(std::uint32_t* code, int at, int target, std::int64_t repetitions,
                std::int64_t offset, std::int64_t stride) {
  code[at] = std::uint32_t(Op::gosub);
  code[at + gw::target] = std::uint32_t(target);
  code[at + gw::resume] = gosub_words;
  put64(code, at + gw::repetitions, repetitions);
  put64(code, at + gw::offset, offset);
  put64(code, at + gw::stride, stride);
}

void emit_iterate(std::uint32_t* code, int at, int program_start) {
  code[at] = std::uint32_t(Op::iterate);
  code[at + 1] = std::uint32_t(program_start - at);
}

void code_dgsp(int type, std::uint32_t* code);

// Emits a called component's program unless this compile has emitted it already.
void emit_component(int component, std::uint32_t* code) {
  type_rec& c = type_of(component);
  if (c.dgsp_stamp != _mpi_dgsm_compile_counter) {
    c.pieces = 0;
    code_dgsp(component, code);
  }
}

void code_block_list(type_rec& t, std::uint32_t* code) {
  const int start = t.dgsp_start;
  const bool mcopy = all_simple(t);
  int pos = start;
  bool new_piece = true;
  std::int64_t end = 0;
  int length_at = 0;  // the current piece's length word
  for (int i = 0; i < t.nblocks; ++i) {
    const type_block_t b = t.blocks[i];
    type_rec& c = type_of(b.type);
    if (!simple(b.blocklen, c)) {
      emit_gosub(code, pos, c.dgsp_start - pos, b.blocklen, b.disp, c.extent);
      pos += gosub_words;
      new_piece = true;
      emit_component(b.type, code);
      t.pieces += b.blocklen * c.pieces;
      continue;
    }
    const std::int64_t off = b.disp + c.true_lb;
    if (new_piece || off != end) {
      if (mcopy) {
        if (pos == start) {
          code[start] = std::uint32_t(Op::mcopy);
          code[start + 1] = 0;
          pos += mcopy_header_words;
        }
        ++code[start + 1];
        put64(code, pos, off);
        length_at = pos + 2;
        put64(code, length_at, 0);
        pos += mcopy_pair_words;
      } else {
        emit_copy(code, pos, 0, off);
        length_at = pos + 2;
        pos += copy_words;
        t.pieces += 1;
      }
      new_piece = false;
      end = off;
    }
    const std::int64_t bytes = b.blocklen * c.size;
    put64(code, length_at, get64(code, length_at) + bytes);
    end += bytes;
  }
  if (mcopy) t.pieces = code[start + 1];
  emit_iterate(code, pos, start);
}

void code_regular(type_rec& t, std::uint32_t* code) {
  const int pos = t.dgsp_start;
  const type_block_t b = t.blocks[0];
  type_rec& c = type_of(b.type);
  const std::int64_t count = t.nblocks;
  emit_gosub(code, pos, regular_words, count, b.disp, t.stride);
  t.pieces = count;
  emit_iterate(code, pos + gosub_words, pos);
  if (simple(b.blocklen, c)) {
    emit_copy(code, pos + regular_words, b.blocklen * c.size, c.true_lb);
    emit_iterate(code, pos + regular_words + copy_words, pos + regular_words);
    return;
  }
  if (folded(t, b, c)) {
    put64(code, pos + gw::repetitions, count * b.blocklen);
    put64(code, pos + gw::stride, c.extent);
    code[pos + gw::target] = std::uint32_t(c.dgsp_start - pos);
    t.pieces = count * b.blocklen;
  } else {
    const int inner = pos + regular_words;
    emit_gosub(code, inner, c.dgsp_start - inner, b.blocklen, 0, c.extent);
    emit_iterate(code, inner + gosub_words, inner);
    t.pieces *= b.blocklen;
  }
  emit_component(b.type, code);
  t.pieces *= c.pieces;
}

// Emits the program at the start that map_dgsp gave it; both passes walk the tree in one order.
void code_dgsp(int type, std::uint32_t* code) {
  type_rec& t = type_of(type);
  t.dgsp_stamp = _mpi_dgsm_compile_counter;
  if (has(t, type_flag::contiguous)) {
    emit_copy(code, t.dgsp_start, t.size, t.true_lb);
    emit_iterate(code, t.dgsp_start + copy_words, t.dgsp_start);
    t.pieces = 1;
  } else if (has(t, type_flag::block_list)) {
    code_block_list(t, code);
  } else {
    code_regular(t, code);
  }
}

vorn::Density density_of(const type_rec& t) {
  if (has(t, type_flag::dense)) return vorn::Density::dense;
  if (has(t, type_flag::contiguous)) return vorn::Density::contiguous;
  return vorn::Density::general;
}

}  // namespace

ProgramWords elementary_program(int bytes) {
  ProgramWords code{};
  emit_copy(code.data(), 0, bytes, 0);
  emit_iterate(code.data(), copy_words, 0);
  return code;
}

vorn::dgsp_descr_t compile_dgsp(int type) {
  ++_mpi_dgsm_compile_counter;
  int words = 0;
  Depth depth;
  map_dgsp(type, words, depth);
  // Reserved words are zero, so that one type always compiles to the same words.
  auto* code = static_cast<std::uint32_t*>(_mem_alloc(std::size_t(words) * sizeof(std::uint32_t)));
  std::memset(code, 0, std::size_t(words) * sizeof(std::uint32_t));
  ++_mpi_dgsm_compile_counter;
  type_rec& t = type_of(type);
  t.pieces = 0;
  code_dgsp(type, code);
  return {
      .code = code,
      .code_words = words,
      .depth = depth.max,
      .density = density_of(t),
      .size = t.size,
      .extent = t.extent,
      .left_extent = t.true_lb,
      .right_extent = t.true_ub,
  };
}

namespace {

// Most merges fit in these without touching the heap.
constexpr int merge_local_blocks = 64;
constexpr int merge_local_words = 600;

// A shared program folds into one COPY per block only when every block moves the same count.
bool single_copy(const vorn::dgsp_descr_t& d) {
  return d.density == vorn::Density::dense && d.code_words == copy_words + iterate_words &&
         d.code[0] == std::uint32_t(Op::copy) && d.code[copy_words] == std::uint32_t(Op::iterate);
}

}  // namespace

int dgsp_merge(int n, const std::int64_t* displs, const int* counts,
               const vorn::dgsp_descr_t* const* descrs, int same, tavo_type_t* out,
               vorn::dgsp_descr_t* out_descr, std::uint32_t* out_code, block_summary* summaries,
               int out_code_bytes, int register_program) {
  auto descr_of = [&](int i) -> const vorn::dgsp_descr_t& { return *descrs[same ? 0 : i]; };
  const int head_words = n * gosub_words + iterate_words;
  std::int64_t words = head_words;
  int depth = 0;
  std::int64_t size = 0;
  std::int64_t lo = std::numeric_limits<std::int64_t>::max();
  std::int64_t hi = std::numeric_limits<std::int64_t>::min();
  for (int i = 0; i < n; ++i) {
    const vorn::dgsp_descr_t& d = descr_of(i);
    if (!same || i == 0) words += d.code_words;
    depth = std::max(depth, d.depth);
    size += std::int64_t(counts[i]) * d.size;
    const std::int64_t run = counts[i] > 1 ? std::int64_t(counts[i] - 1) * d.extent : 0;
    lo = std::min(lo, displs[i] + d.left_extent + std::min<std::int64_t>(run, 0));
    hi = std::max(hi, displs[i] + d.right_extent + std::max<std::int64_t>(run, 0));
  }

  if (!register_program && words > out_code_bytes / std::int64_t(sizeof(std::uint32_t))) return -1;

  std::array<std::int32_t, merge_local_blocks> local_starts;
  std::vector<std::int32_t> heap_starts;
  std::int32_t* starts = local_starts.data();
  if (!same && n > merge_local_blocks) {
    heap_starts.resize(std::size_t(n));
    starts = heap_starts.data();
  }
  std::array<std::uint32_t, merge_local_words> local_code;
  std::vector<std::uint32_t> heap_code;
  std::uint32_t* code = local_code.data();
  if (!register_program) {
    code = out_code;
  } else if (words > merge_local_words) {
    heap_code.resize(std::size_t(words));
    code = heap_code.data();
  }
  std::memset(code, 0, std::size_t(words) * sizeof(std::uint32_t));

  int at = head_words;
  for (int i = 0; i < (same ? 1 : n); ++i) {
    const vorn::dgsp_descr_t& d = descr_of(i);
    std::memcpy(code + at, d.code, std::size_t(d.code_words) * sizeof(std::uint32_t));
    starts[i] = at;
    at += d.code_words;
  }

  bool fold_all = false;
  if (register_program && same && n > 0 && single_copy(descr_of(0))) {
    fold_all = std::all_of(counts, counts + n, [&](int c) { return c == counts[0]; });
    if (fold_all) put64(code, starts[0] + 2, get64(code, starts[0] + 2) * counts[0]);
  }
  for (int i = 0; i < n; ++i) {
    const vorn::dgsp_descr_t& d = descr_of(i);
    const int start = starts[same ? 0 : i];
    const int gosub = i * gosub_words;
    std::int64_t repetitions = counts[i];
    if (fold_all) {
      repetitions = 1;
    } else if (register_program && !same && single_copy(d)) {
      put64(code, start + 2, get64(code, start + 2) * counts[i]);
      repetitions = 1;
    }
    emit_gosub(code, gosub, start - gosub, repetitions, displs[i], d.extent);
    if (summaries != nullptr && !register_program)
      summaries[i] = {d.depth,       std::int32_t(d.density), d.size,
                      d.left_extent, d.right_extent,          d.extent};
  }
  emit_iterate(code, n * gosub_words, 0);

  const vorn::dgsp_descr_t merged = {
      .code = code,
      .code_words = std::int32_t(words),
      .depth = depth + 1,
      .density = vorn::Density::general,
      .size = size,
      .extent = 0,
      .left_extent = lo,
      .right_extent = hi,
  };
  if (!register_program) {
    *out_descr = merged;
    return 0;
  }
  if (const int rc = tavo::tavo_type_create(&merged, out)) _exit_error(114, __LINE__, __FILE__, rc);
  return 0;
}

}  // namespace mpi
