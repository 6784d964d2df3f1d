// The layout engine: registered data gather/scatter programs and the cursor that walks one over a
// buffer, stopping and resuming at any byte. Sends gather through it into a link, arrivals scatter
// through it out of one, and pack and unpack use it directly.
//
// A registered layout is immutable but for its reference count, so walking needs no lock. The
// cursor belongs to one transfer and is used by one thread at a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "platform/vorn/vorn.h"

namespace [[gnu::visibility("hidden")]] vorn {

// What a handle points at: the description first, so that the handle is the record's address.
struct Layout {
  dgsp_descr_t descr;
  std::atomic<std::uint64_t> magic;
  std::atomic<std::int64_t> references;
  bool accumulates;  // holds an ACCUMULATE: the density shortcuts would skip it
  bool is_static;    // VORN_BYTE: never freed
  // The program's words follow the record; descr.code points at them.
  const std::uint32_t* code() const { return descr.code; }
};

inline constexpr std::uint64_t live_layout = 0x4c41594f55540001ull;
inline constexpr std::uint64_t dead_layout = 0xdeadbeefdeadbeefull;

// Nested GOSUB levels that a program may use; deeper ones are refused at registration.
inline constexpr int max_layout_depth = 32;

// The layout of a handle, or null for a null, freed or foreign one.
const Layout* checked_layout(vorn_layout_t handle);

Err register_layout(const dgsp_descr_t* descr, vorn_layout_t* out);
Err reserve_layout(vorn_layout_t handle);
Err release_layout(vorn_layout_t handle);

// The accumulate function that ACCUMULATE switches a placing program to; null until registered.
extern std::atomic<vorn_accumulate_fn> accumulate_function;

// Combines placed bytes into their target through the accumulate function. A piece may come in
// fragments; an element split between two is carried over so that the function always sees whole
// elements in aligned memory.
class Accumulator {
 public:
  void begin_piece() { carry_length_ = 0; }
  void add(std::byte* target, const std::byte* in, std::uint64_t bytes, int operation, int datatype,
           int element_size);

 private:
  static constexpr std::size_t stage_bytes = 4096;
  static constexpr std::size_t carry_bytes = 64;
  alignas(64) std::byte stage_[stage_bytes];
  alignas(64) std::byte carry_[carry_bytes];
  std::uint64_t carry_length_ = 0;
  std::byte* carry_target_ = nullptr;
};

// One walk of a layout over the items at `base`. walk() hands out the next contiguous blocks in
// order, as visit(address, length, mode), until `budget` bytes or the data end.
class Cursor {
 public:
  struct Mode {
    bool accumulate = false;
    bool piece_start = false;
    int operation = 0;
    int datatype = 0;
  };

  void start(const Layout* layout, std::uintptr_t base, std::uint64_t total);
  std::uint64_t remaining() const { return remaining_; }
  // Where the next bytes lie when they are one block from here on, with its length in `length`:
  // a dense layout's rest, or the rest of a contiguous item. Null for anything else.
  std::byte* next_block(std::uint64_t* length) const;
  // Moves on by `n` bytes that were placed or taken without the cursor, within next_block's.
  void skip(std::uint64_t n) {
    walked_ += n;
    remaining_ -= n;
  }
  const Layout* layout() const { return layout_; }

  template <class Visit>
  std::uint64_t walk(std::uint64_t budget, Visit&& visit);

 private:
  struct Frame {
    std::int32_t start;   // first word of the program this frame runs
    std::int32_t resume;  // where the caller goes on; -1 for the item level
    std::int64_t repetition;
    std::int64_t repetitions;  // -1: as many as the data need
    std::int64_t stride;
    std::uintptr_t base0;           // base of repetition 0
    std::uintptr_t base;            // base of the current repetition
    std::uint64_t walked_at_entry;  // bytes walked when repetition 0 began
  };

  template <class Visit>
  std::uint64_t walk_dense(std::uint64_t budget, Visit& visit);
  template <class Visit>
  bool walk_grid(const std::uint32_t* w, std::int64_t repetitions, std::uint64_t budget,
                 Visit& visit, std::uint64_t& done);
  template <class Visit>
  std::uint64_t walk_program(std::uint64_t budget, Visit& visit);
  void step_iterate();

  const Layout* layout_ = nullptr;
  std::uint64_t remaining_ = 0;
  std::uint64_t walked_ = 0;  // bytes handed out so far
  std::int32_t pc_ = 0;
  std::int32_t depth_ = 0;
  std::uint64_t block_done_ = 0;  // bytes of the current COPY or MCOPY pair already handed out
  std::int32_t pair_ = 0;
  bool exhausted_ = false;  // a whole item carried no bytes: the rest cannot be placed
  Mode mode_;
  Frame frames_[max_layout_depth + 1];
};

inline std::int64_t operand64(const std::uint32_t* words) {
  std::int64_t v;
  std::memcpy(&v, words, sizeof v);
  return v;
}
inline std::int32_t operand32(const std::uint32_t* words) {
  return static_cast<std::int32_t>(*words);
}

// Where `bytes` of data walked by `layout` lie when they are one block, which a link may then move
// as plain memory: as an offset from the walk's base, the lower bound of a dense or contiguous
// layout, or the place of the only COPY of a program that holds them all (a count folded into
// one block). Nothing when they are not one block.
inline std::optional<std::int64_t> one_block(const Layout& layout, std::uint64_t bytes) {
  const dgsp_descr_t& d = layout.descr;
  if (layout.accumulates || d.size <= 0) return std::nullopt;
  if (d.density == Density::dense ||
      (d.density == Density::contiguous && bytes <= static_cast<std::uint64_t>(d.size)))
    return d.left_extent;
  const std::uint32_t* code = layout.code();
  if (d.code_words == copy_words + iterate_words && code[0] == std::uint32_t(Op::copy) &&
      code[copy_words] == std::uint32_t(Op::iterate) && operand64(code + 2) > 0 &&
      static_cast<std::uint64_t>(operand64(code + 2)) >= bytes)
    return operand64(code + 4);
  return std::nullopt;
}

// Copies that the compiler turns into one move for the short blocks of strided layouts.
inline void copy_block(void* to, const void* from, std::uint64_t n) {
  switch (n) {
    case 8: std::memcpy(to, from, 8); return;
    case 4: std::memcpy(to, from, 4); return;
    case 16: std::memcpy(to, from, 16); return;
    default: std::memcpy(to, from, n);
  }
}

// The packed side of a copy: written when gathering to it, read when scattering from it.
template <bool to_stream>
using StreamPointer = std::conditional_t<to_stream, std::byte*, const std::byte*>;

// `count` blocks of `len` bytes, `stride` apart on the strided side and packed on the other. The
// block sizes of the basic types get loops of fixed-size moves, which the compiler keeps in
// registers; a vector of single elements spends all its time here.

template <bool to_stream, std::uint64_t len>
inline void strided_fixed(StreamPointer<to_stream> stream, std::uintptr_t spread,
                          std::int64_t stride, std::int64_t count) {
#pragma GCC unroll 4
  for (std::int64_t k = 0; k < count; ++k, stream += len, spread += std::uintptr_t(stride)) {
    void* at = reinterpret_cast<void*>(spread);
    if constexpr (to_stream) {
      std::memcpy(stream, at, len);
    } else {
      std::memcpy(at, stream, len);
    }
  }
}

template <bool to_stream>
inline void strided_copy(StreamPointer<to_stream> stream, std::uintptr_t spread,
                         std::int64_t stride, std::uint64_t len, std::int64_t count) {
  switch (len) {
    case 1: return strided_fixed<to_stream, 1>(stream, spread, stride, count);
    case 2: return strided_fixed<to_stream, 2>(stream, spread, stride, count);
    case 4: return strided_fixed<to_stream, 4>(stream, spread, stride, count);
    case 8: return strided_fixed<to_stream, 8>(stream, spread, stride, count);
    case 12: return strided_fixed<to_stream, 12>(stream, spread, stride, count);
    case 16: return strided_fixed<to_stream, 16>(stream, spread, stride, count);
    case 24: return strided_fixed<to_stream, 24>(stream, spread, stride, count);
    case 32: return strided_fixed<to_stream, 32>(stream, spread, stride, count);
    default:
      for (std::int64_t k = 0; k < count; ++k, stream += len, spread += std::uintptr_t(stride)) {
        void* at = reinterpret_cast<void*>(spread);
        if constexpr (to_stream) {
          std::memcpy(stream, at, len);
        } else {
          std::memcpy(at, stream, len);
        }
      }
  }
}

// `rows` strided runs, `row_stride` apart: one choice of loop for all of them.
template <bool to_stream, std::uint64_t len>
inline void grid_fixed(StreamPointer<to_stream> stream, std::uintptr_t spread,
                       std::int64_t row_stride, std::int64_t rows, std::int64_t stride,
                       std::int64_t count) {
  for (std::int64_t r = 0; r < rows; ++r, spread += std::uintptr_t(row_stride)) {
    strided_fixed<to_stream, len>(stream, spread, stride, count);
    stream += len * std::uint64_t(count);
  }
}

template <bool to_stream>
inline void grid_copy(StreamPointer<to_stream> stream, std::uintptr_t spread,
                      std::int64_t row_stride, std::int64_t rows, std::int64_t stride,
                      std::uint64_t len, std::int64_t count) {
  switch (len) {
    case 4: return grid_fixed<to_stream, 4>(stream, spread, row_stride, rows, stride, count);
    case 8: return grid_fixed<to_stream, 8>(stream, spread, row_stride, rows, stride, count);
    case 16: return grid_fixed<to_stream, 16>(stream, spread, row_stride, rows, stride, count);
    default:
      for (std::int64_t r = 0; r < rows; ++r, spread += std::uintptr_t(row_stride)) {
        strided_copy<to_stream>(stream, spread, stride, len, count);
        stream += len * std::uint64_t(count);
      }
  }
}

// Whole MCOPY pairs from pair `k` on, while `left` bytes hold them; each goes to move(at, n).
// Returns the first pair not taken.
template <class Move>
inline std::int32_t whole_pairs(const std::uint32_t* pair_words, std::int32_t k, std::int32_t pairs,
                                std::uintptr_t base, std::uint64_t& left, Move&& move) {
  for (; k < pairs; ++k) {
    const std::uint32_t* p = pair_words + 4 * std::ptrdiff_t{k};
    const std::int64_t length = operand64(p + 2);
    if (length <= 0) continue;
    if (static_cast<std::uint64_t>(length) > left) break;
    move(reinterpret_cast<std::byte*>(base + static_cast<std::uintptr_t>(operand64(p))),
         static_cast<std::uint64_t>(length));
    left -= static_cast<std::uint64_t>(length);
  }
  return k;
}

// Visitors that copy blocks out to a stream (gather) or in from one (scatter); both take runs of
// equal strided blocks, and grids of such runs, in one call.
template <bool to_stream>
struct StreamCopy {
  StreamPointer<to_stream> stream;
  static void copy_and_pass(StreamPointer<to_stream>& at_stream, std::byte* block,
                            std::uint64_t n) {
    if constexpr (to_stream) {
      copy_block(at_stream, block, n);
    } else {
      copy_block(block, at_stream, n);
    }
    at_stream += n;
  }
  void operator()(std::byte* block, std::uint64_t n, const Cursor::Mode&) {
    copy_and_pass(stream, block, n);
  }
  void strided(std::uintptr_t spread, std::int64_t stride, std::uint64_t len, std::int64_t count) {
    strided_copy<to_stream>(stream, spread, stride, len, count);
    stream += len * std::uint64_t(count);
  }
  void grid(std::uintptr_t spread, std::int64_t row_stride, std::int64_t rows, std::int64_t stride,
            std::uint64_t len, std::int64_t count) {
    grid_copy<to_stream>(stream, spread, row_stride, rows, stride, len, count);
    stream += len * std::uint64_t(count) * std::uint64_t(rows);
  }
  // The stream pointer stays in a register here: a store through it could alias a member.
  std::int32_t pairs(const std::uint32_t* pair_words, std::int32_t k, std::int32_t count,
                     std::uintptr_t base, std::uint64_t& left) {
    StreamPointer<to_stream> at_stream = stream;
    k = whole_pairs(pair_words, k, count, base, left,
                    [&](std::byte* block, std::uint64_t n) { copy_and_pass(at_stream, block, n); });
    stream = at_stream;
    return k;
  }
};
using Gather = StreamCopy<true>;
using Scatter = StreamCopy<false>;

template <class Visit>
std::uint64_t Cursor::walk(std::uint64_t budget, Visit&& visit) {
  if (budget > remaining_) budget = remaining_;
  if (budget == 0 || exhausted_) return 0;
  const Density density = layout_->descr.density;
  std::uint64_t done = (!layout_->accumulates && density != Density::general)
                           ? walk_dense(budget, visit)
                           : walk_program(budget, visit);
  remaining_ -= done;
  return done;
}

template <class Visit>
std::uint64_t Cursor::walk_dense(std::uint64_t budget, Visit& visit) {
  const dgsp_descr_t& d = layout_->descr;
  const std::uintptr_t base = frames_[0].base0 + static_cast<std::uintptr_t>(d.left_extent);
  if (d.size <= 0) {
    exhausted_ = true;
    return 0;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(d.size);
  if (d.density == Density::dense) {
    visit(reinterpret_cast<std::byte*>(base + walked_), budget, mode_);
    walked_ += budget;
    return budget;
  }
  std::uint64_t done = 0;
  if constexpr (requires { visit.strided(base, d.extent, size, std::int64_t{}); }) {
    // Whole items from an item boundary on are one strided run.
    if (walked_ % size == 0 && budget >= size) {
      const std::uint64_t items = budget / size;
      visit.strided(base + (walked_ / size) * static_cast<std::uint64_t>(d.extent), d.extent, size,
                    static_cast<std::int64_t>(items));
      done = items * size;
      walked_ += done;
    }
  }
  while (done < budget) {
    const std::uint64_t item = walked_ / size, within = walked_ % size;
    const std::uint64_t n = std::min(size - within, budget - done);
    visit(reinterpret_cast<std::byte*>(base + item * static_cast<std::uint64_t>(d.extent) + within),
          n, mode_);
    walked_ += n;
    done += n;
  }
  return done;
}

// A frame whose whole program is one GOSUB of a single COPY is a grid of equal blocks: its
// repetitions times the call's. Whole repetitions that fit the budget go out as strided runs
// without entering the call; the cursor is left at the frame's ITERATE after the last of them.
template <class Visit>
bool Cursor::walk_grid(const std::uint32_t* w, std::int64_t repetitions, std::uint64_t budget,
                       Visit& visit, std::uint64_t& done) {
  Frame& f = frames_[depth_];
  const std::uint32_t* code = layout_->code();
  const std::int32_t target = pc_ + operand32(w + gosub_word::target);
  if (f.start != pc_ || operand32(w + gosub_word::resume) != gosub_words ||
      code[pc_ + gosub_words] != std::uint32_t(Op::iterate) ||
      code[target] != std::uint32_t(Op::copy) ||
      code[target + copy_words] != std::uint32_t(Op::iterate))
    return false;
  const std::int64_t length = operand64(code + target + 2);
  if (length <= 0) return false;
  const std::uint64_t len = static_cast<std::uint64_t>(length);
  // One repetition's bytes; a product that overflows is no grid worth taking.
  if (repetitions > std::int64_t(budget / len)) return false;
  const std::uint64_t row = len * static_cast<std::uint64_t>(repetitions);
  std::int64_t rows = std::int64_t(budget / row);
  if (f.repetitions >= 0) rows = std::min(rows, f.repetitions - f.repetition);
  if (rows <= 0) return false;
  const std::uintptr_t offset =
      static_cast<std::uintptr_t>(operand64(w + gosub_word::offset) + operand64(code + target + 4));
  const std::int64_t stride = operand64(w + gosub_word::stride);
  const std::uintptr_t first =
      f.base0 + static_cast<std::uintptr_t>(f.repetition * f.stride) + offset;
  visit.grid(first, f.stride, rows, stride, len, repetitions);
  const std::uint64_t bytes = row * static_cast<std::uint64_t>(rows);
  done += bytes;
  walked_ += bytes;
  f.repetition += rows - 1;
  f.base = f.base0 + static_cast<std::uintptr_t>(f.repetition * f.stride);
  if (depth_ == 0) f.walked_at_entry = walked_ - row;  // the item level counts per item
  pc_ += gosub_words;                                  // at the frame's ITERATE
  return true;
}

template <class Visit>
std::uint64_t Cursor::walk_program(std::uint64_t budget, Visit& visit) {
  const std::uint32_t* code = layout_->code();
  std::uint64_t done = 0;
  while (done < budget) {
    const std::uint32_t* w = code + pc_;
    Frame& f = frames_[depth_];
    switch (static_cast<Op>(w[0])) {
      case Op::copy: {
        const std::int64_t length = operand64(w + 2);
        const std::int64_t offset = operand64(w + 4);
        // A repeated subprogram of one COPY is a strided vector: walk it in a tight loop.
        if (block_done_ == 0 && f.start == pc_ && depth_ > 0 &&
            w[6] == std::uint32_t(Op::iterate) && length > 0 && !mode_.accumulate) {
          const std::uint64_t len = static_cast<std::uint64_t>(length);
          std::int64_t rep = f.repetition;
          std::uintptr_t b = f.base;
          const std::int64_t stride = f.stride;
          const std::int64_t count =
              std::min<std::int64_t>(f.repetitions - rep, std::int64_t((budget - done) / len));
          if constexpr (requires { visit.strided(b, stride, len, count); }) {
            visit.strided(b + static_cast<std::uintptr_t>(offset), stride, len, count);
          } else {
            for (std::int64_t k = 0; k < count; ++k)
              visit(reinterpret_cast<std::byte*>(b + static_cast<std::uintptr_t>(offset) +
                                                 static_cast<std::uintptr_t>(k * stride)),
                    len, mode_);
          }
          done += std::uint64_t(count) * len;
          rep += count;
          b += static_cast<std::uintptr_t>(count * stride);
          walked_ += (rep - f.repetition) * len;
          if (rep != f.repetition) {
            f.repetition = rep - 1;
            f.base = b - static_cast<std::uintptr_t>(f.stride);
            pc_ += copy_words;  // at the ITERATE, which moves to the next repetition or returns
            break;
          }
        }
        const std::uint64_t length_u = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        const std::uint64_t n = std::min(length_u - block_done_, budget - done);
        if (n > 0) {
          mode_.piece_start = block_done_ == 0;
          visit(reinterpret_cast<std::byte*>(f.base + static_cast<std::uintptr_t>(offset) +
                                             block_done_),
                n, mode_);
          block_done_ += n;
          done += n;
          walked_ += n;
        }
        if (block_done_ == length_u) {
          block_done_ = 0;
          pc_ += copy_words;
        }
        break;
      }
      case Op::mcopy: {
        const std::int32_t pairs = operand32(w + 1);
        if (pair_ >= pairs) {
          pair_ = 0;
          pc_ += mcopy_words(pairs > 0 ? pairs : 0);
          break;
        }
        if (block_done_ == 0) {
          // Whole pairs while the budget holds them, without going round the dispatch.
          mode_.piece_start = true;
          const std::uintptr_t base = f.base;
          std::uint64_t left = budget - done;
          const std::uint64_t before = left;
          std::int32_t k;
          if constexpr (requires { visit.pairs(w + 2, pair_, pairs, base, left); }) {
            k = visit.pairs(w + 2, pair_, pairs, base, left);
          } else {
            k = whole_pairs(w + 2, pair_, pairs, base, left,
                            [&](std::byte* at, std::uint64_t n) { visit(at, n, mode_); });
          }
          pair_ = k;
          done += before - left;
          walked_ += before - left;
          if (pair_ >= pairs) break;
        }
        const std::uint32_t* p = w + 2 + 4 * std::ptrdiff_t{pair_};
        const std::int64_t offset = operand64(p), length = operand64(p + 2);
        const std::uint64_t length_u = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        const std::uint64_t n = std::min(length_u - block_done_, budget - done);
        if (n > 0) {
          mode_.piece_start = block_done_ == 0;
          visit(reinterpret_cast<std::byte*>(f.base + static_cast<std::uintptr_t>(offset) +
                                             block_done_),
                n, mode_);
          block_done_ += n;
          done += n;
          walked_ += n;
        }
        if (block_done_ == length_u) {
          block_done_ = 0;
          ++pair_;
        }
        break;
      }
      case Op::gosub: {
        const std::int64_t repetitions = operand64(w + gosub_word::repetitions);
        const std::int32_t resume = pc_ + operand32(w + gosub_word::resume);
        if (repetitions <= 0) {
          pc_ = resume;
          break;
        }
        if constexpr (requires { visit.grid(f.base, f.stride, repetitions, f.stride, 1u, 1); }) {
          if (!mode_.accumulate && walk_grid(w, repetitions, budget - done, visit, done)) break;
        }
        Frame& callee = frames_[++depth_];
        callee.start = pc_ + operand32(w + gosub_word::target);
        callee.resume = resume;
        callee.repetition = 0;
        callee.repetitions = repetitions;
        callee.stride = operand64(w + gosub_word::stride);
        callee.base0 = callee.base =
            f.base + static_cast<std::uintptr_t>(operand64(w + gosub_word::offset));
        callee.walked_at_entry = walked_;
        pc_ = callee.start;
        break;
      }
      case Op::iterate:
        step_iterate();
        if (exhausted_) return done;
        break;
      case Op::accumulate:
        mode_.accumulate = true;
        mode_.operation = static_cast<int>(w[1]);
        mode_.datatype = static_cast<int>(w[2]);
        pc_ += accumulate_words;
        break;
    }
  }
  return done;
}

}  // namespace gnu::visibility("hidden")]]vorn
