// Registration, reference counting and the parts of the walk that are not on the copy path.
#include "platform/vorn/layout.h"

#include "platform/vorn/transport.h"

#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorn {
namespace {

struct ByteLayout {
  Layout layout;
  std::uint32_t code[copy_words + iterate_words];
};

// COPY {length 1, offset 0}, ITERATE -6.
ByteLayout byte_layout = {
    .layout = {.descr = {.code = byte_layout.code,
                         .code_words = copy_words + iterate_words,
                         .depth = 1,
                         .density = Density::dense,
                         .size = 1,
                         .extent = 1,
                         .left_extent = 0,
                         .right_extent = 1},
               .magic = live_layout,
               .references = 1,
               .accumulates = false,
               .is_static = true},
    .code = {std::uint32_t(Op::copy), 0, 1, 0, 0, 0, std::uint32_t(Op::iterate),
             std::uint32_t(-copy_words)},
};

int instruction_words(const std::uint32_t* code, std::int64_t at, std::int64_t words) {
  switch (static_cast<Op>(code[at])) {
    case Op::copy: return copy_words;
    case Op::gosub: return gosub_words;
    case Op::iterate: return iterate_words;
    case Op::accumulate: return accumulate_words;
    case Op::mcopy: {
      if (at + 1 >= words) return 0;
      const std::int32_t pairs = operand32(code + at + 1);
      if (pairs < 0 || pairs > (words - at) / 4) return 0;
      return mcopy_words(pairs);
    }
  }
  return 0;
}

// Checks the program's shape: known instructions that fit, jumps that land on instructions, and
// calls that neither recurse nor nest deeper than a cursor can follow. Extents and sizes are the
// caller's and are not checked against what the program touches.
class ProgramCheck {
 public:
  ProgramCheck(const std::uint32_t* code, std::int32_t words)
      : code_(code), words_(words), starts_(std::size_t(words), false) {}

  bool well_formed(bool* accumulates) {
    for (std::int64_t at = 0; at < words_;) {
      const int n = instruction_words(code_, at, words_);
      if (n == 0 || at + n > words_) return false;
      if (static_cast<Op>(code_[at]) == Op::accumulate) *accumulates = true;
      starts_[std::size_t(at)] = true;
      at += n;
    }
    for (std::int64_t at = 0; at < words_; at += instruction_words(code_, at, words_)) {
      const Op op = static_cast<Op>(code_[at]);
      if (op == Op::gosub && (!lands(at + operand32(code_ + at + gosub_word::target)) ||
                              !lands(at + operand32(code_ + at + gosub_word::resume))))
        return false;
      if (op == Op::iterate &&
          (operand32(code_ + at + 1) > 0 || !lands(at + operand32(code_ + at + 1))))
        return false;
    }
    return nesting(0, 0) >= 0;
  }

 private:
  static constexpr int in_progress = -2;

  bool lands(std::int64_t at) const { return at >= 0 && at < words_ && starts_[std::size_t(at)]; }

  // Levels of calls below the program that starts at `start`, or -1 when it recurses, runs off
  // its end, never reaches its ITERATE or nests too deep. Each subprogram is walked once.
  int nesting(std::int64_t start, int level) {
    if (level > max_layout_depth) return -1;
    const auto [known, fresh] = depth_.try_emplace(start, in_progress);
    if (!fresh) return known->second == in_progress ? -1 : known->second;
    int deepest = 0;
    // A walk longer than the program has gone round in a circle.
    std::int64_t steps = 0;
    for (std::int64_t at = start;; ++steps) {
      if (at < 0 || at >= words_ || steps > words_) return -1;
      const Op op = static_cast<Op>(code_[at]);
      if (op == Op::iterate) break;
      if (op == Op::gosub) {
        const int below = nesting(at + operand32(code_ + at + gosub_word::target), level + 1);
        if (below < 0 || below + 1 > max_layout_depth) return -1;
        deepest = std::max(deepest, below + 1);
        at += operand32(code_ + at + gosub_word::resume);
      } else {
        at += instruction_words(code_, at, words_);
      }
    }
    depth_[start] = deepest;
    return deepest;
  }

  const std::uint32_t* code_;
  std::int64_t words_;
  std::vector<bool> starts_;
  std::unordered_map<std::int64_t, int> depth_;  // by subprogram start
};

}  // namespace

const vorn_layout_t VORN_BYTE = &byte_layout.layout.descr;

std::atomic<vorn_accumulate_fn> accumulate_function{nullptr};

// The handles registered and not yet freed. A handle is looked up here before anything is read
// through it, so that a foreign or freed one is refused without touching its memory.
class Registry {
 public:
  bool contains(vorn_layout_t handle) {
    std::lock_guard guard(lock_);
    return live_.contains(handle);
  }
  void add(vorn_layout_t handle) {
    std::lock_guard guard(lock_);
    live_.insert(handle);
  }
  void remove(vorn_layout_t handle) {
    std::lock_guard guard(lock_);
    live_.erase(handle);
  }

 private:
  SpinLock lock_;
  std::unordered_set<vorn_layout_t> live_;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every exit handler that may free a layout
  return *r;
}

const Layout* checked_layout(vorn_layout_t handle) {
  if (handle == VORN_BYTE) return &byte_layout.layout;
  if (handle == nullptr || !registry().contains(handle)) return nullptr;
  const Layout* layout = reinterpret_cast<const Layout*>(handle);
  if (layout->magic.load(std::memory_order_relaxed) != live_layout) return nullptr;
  return layout;
}

Err register_layout(const dgsp_descr_t* descr, vorn_layout_t* out) {
  if (descr == nullptr || out == nullptr) return Err::bad_argument;
  if (descr->code == nullptr || descr->code_words <= 0) return Err::bad_program;
  bool accumulates = false;
  if (!ProgramCheck(descr->code, descr->code_words).well_formed(&accumulates))
    return Err::bad_program;
  const std::size_t code_bytes = std::size_t(descr->code_words) * sizeof(std::uint32_t);
  void* block = ::operator new(sizeof(Layout) + code_bytes, std::nothrow);
  if (block == nullptr) return Err::no_memory;
  Layout* layout = new (block) Layout{};
  std::uint32_t* code = reinterpret_cast<std::uint32_t*>(layout + 1);
  std::memcpy(code, descr->code, code_bytes);
  layout->descr = *descr;
  layout->descr.code = code;
  layout->accumulates = accumulates;
  layout->is_static = false;
  layout->references.store(1, std::memory_order_relaxed);
  layout->magic.store(live_layout, std::memory_order_release);
  registry().add(&layout->descr);
  *out = &layout->descr;
  return Err::ok;
}

Err reserve_layout(vorn_layout_t handle) {
  const Layout* layout = checked_layout(handle);
  if (layout == nullptr) return Err::bad_layout;
  if (!layout->is_static)
    const_cast<Layout*>(layout)->references.fetch_add(1, std::memory_order_relaxed);
  return Err::ok;
}

Err release_layout(vorn_layout_t handle) {
  const Layout* layout = checked_layout(handle);
  if (layout == nullptr) return Err::bad_layout;
  if (layout->is_static) return Err::ok;
  Layout* owned = const_cast<Layout*>(layout);
  if (owned->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    registry().remove(handle);
    owned->magic.store(dead_layout, std::memory_order_relaxed);
    owned->~Layout();
    ::operator delete(owned);
  }
  return Err::ok;
}

void Cursor::start(const Layout* layout, std::uintptr_t base, std::uint64_t total) {
  layout_ = layout;
  remaining_ = total;
  walked_ = 0;
  pc_ = 0;
  depth_ = 0;
  block_done_ = 0;
  pair_ = 0;
  exhausted_ = false;
  mode_ = Mode{};
  frames_[0] = Frame{.start = 0,
                     .resume = -1,
                     .repetition = 0,
                     .repetitions = -1,
                     .stride = layout->descr.extent,
                     .base0 = base,
                     .base = base,
                     .walked_at_entry = 0};
}

std::byte* Cursor::next_block(std::uint64_t* length) const {
  const dgsp_descr_t& d = layout_->descr;
  if (layout_->accumulates || d.density == Density::general || d.size <= 0 || exhausted_ ||
      remaining_ == 0)
    return nullptr;
  const std::uintptr_t base = frames_[0].base0 + static_cast<std::uintptr_t>(d.left_extent);
  if (d.density == Density::dense) {
    *length = remaining_;
    return reinterpret_cast<std::byte*>(base + walked_);
  }
  const std::uint64_t size = static_cast<std::uint64_t>(d.size);
  const std::uint64_t item = walked_ / size, within = walked_ % size;
  *length = std::min(size - within, remaining_);
  return reinterpret_cast<std::byte*>(base + item * static_cast<std::uint64_t>(d.extent) + within);
}

void Cursor::step_iterate() {
  Frame& f = frames_[depth_];
  // A repetition's bytes do not depend on its base: one that carried none means all carry none.
  const bool empty = walked_ == f.walked_at_entry;
  if (depth_ == 0) {
    if (empty) {
      exhausted_ = true;
      return;
    }
    ++f.repetition;
    f.base = f.base0 + static_cast<std::uintptr_t>(f.repetition * f.stride);
    f.walked_at_entry = walked_;
    pc_ = 0;
    return;
  }
  ++f.repetition;
  if (!empty && f.repetition < f.repetitions) {
    f.base = f.base0 + static_cast<std::uintptr_t>(f.repetition * f.stride);
    pc_ = f.start;
  } else {
    pc_ = f.resume;
    --depth_;
  }
}

void Accumulator::add(std::byte* target, const std::byte* in, std::uint64_t bytes, int operation,
                      int datatype, int element_size) {
  const vorn_accumulate_fn combine = accumulate_function.load(std::memory_order_acquire);
  if (combine == nullptr) return;
  const std::uint64_t unit = element_size > 0 ? std::uint64_t(element_size) : 1;
  if (carry_length_ > 0) {
    // Complete the element that the previous fragment split.
    const std::uint64_t take = std::min<std::uint64_t>(bytes, carry_bytes - carry_length_);
    std::memcpy(carry_ + carry_length_, in, take);
    const std::uint64_t have = carry_length_ + take;
    const std::uint64_t whole = element_size > 0 ? have - have % unit : have;
    const std::int64_t used =
        whole > 0 ? combine(carry_, carry_target_, std::int64_t(whole), datatype, operation) : 0;
    if (used <= 0 || std::uint64_t(used) < carry_length_) {
      carry_length_ = have;  // still short of an element
      return;
    }
    const std::uint64_t from_in = std::uint64_t(used) - carry_length_;
    in += from_in;
    bytes -= from_in;
    target = carry_target_ + used;
    carry_length_ = 0;
  }
  // Elements aligned as their type needs are combined where they lie, all in one call; others go
  // through the stage, a stage at a time.
  const std::uintptr_t alignment =
      std::min<std::uintptr_t>(unit & (~unit + 1), alignof(std::max_align_t));
  const bool aligned = (reinterpret_cast<std::uintptr_t>(in) & (alignment - 1)) == 0;
  while (bytes > 0) {
    std::uint64_t n = aligned ? bytes : std::min<std::uint64_t>(bytes, stage_bytes);
    if (element_size > 0) n -= n % unit;
    std::int64_t used = 0;
    if (n > 0) {
      std::byte* source = const_cast<std::byte*>(in);
      if (!aligned) {
        std::memcpy(stage_, in, n);
        source = stage_;
      }
      used = combine(source, target, std::int64_t(n), datatype, operation);
    }
    if (used <= 0) {
      // Less than one element left: keep it for the next fragment of this piece.
      const std::uint64_t keep = std::min<std::uint64_t>(bytes, carry_bytes);
      std::memcpy(carry_, in, keep);
      carry_length_ = keep;
      carry_target_ = target;
      return;
    }
    in += used;
    target += used;
    bytes -= std::uint64_t(used);
  }
}

}  // namespace vorn
