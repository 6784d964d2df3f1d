#include "mpi/datatype/type_build.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "mpi/core/comm_record.h"
#include "mpi/core/memory.h"
#include "mpi/datatype/layout_programs.h"
#include "mpi/datatype/type_contents.h"

namespace mpi {

namespace {

constexpr auto datatype = handle_kind_t::datatype;
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

bool has(const type_rec& t, std::uint8_t flag) { return (t.flags & flag) != 0; }

int new_row(const type_rec& image, int user) {
  const int h = alloc_record(datatype, user);
  type_of(h) = image;
  type_of(h).header = {.internal = 1, .user = user};
  return h;
}

type_block_t* alloc_blocks(std::int64_t n) {
  return static_cast<type_block_t*>(_mem_alloc(std::size_t(n) * sizeof(type_block_t)));
}

// A nonzero class that differs from the one gathered so far is added to it, up to wide_char.
void merge_class(type_rec& t, type_class c) {
  if (c != class_none && c != t.klass)
    t.klass = type_class(std::min(t.klass + c, +class_wide_char));
}

// Where `bl` items of `c` at displacement `d` put their first and one-past-last data byte. Items
// step by c's extent, which may be negative: then the repetitions lie below the first.
struct Span {
  std::int64_t lo, hi;
};
Span true_span(const type_rec& c, std::int64_t d, std::int64_t bl) {
  const std::int64_t run = (bl - 1) * c.extent;
  return {d + c.true_lb + std::min<std::int64_t>(run, 0),
          d + c.true_ub + std::max<std::int64_t>(run, 0)};
}

}  // namespace

int _make_type(std::int64_t size, tavo_type_t program) {
  const int h = new_row(elementary_template, 1);
  type_rec& t = type_of(h);
  t.extent = t.size = t.ub = t.true_ub = size;
  t.alignment = std::int32_t(size);
  t.tavo_type = program;
  t.basic_type = is_marker(h) ? -1 : h;
  return h;
}

int _fresh_typerec(int user) { return new_row(derived_template, user); }

int _make_internal_newtype(std::int64_t size) {
  const int h = _make_type(size, nullptr);
  type_of(h).header = {.internal = 1, .user = 0};
  type_of(h).flags &= std::uint8_t(~type_flag::committed);
  return h;
}

int _make_unitype(int count, int blocklength, std::int64_t stride, int oldtype, int user) {
  const int h = _fresh_typerec(user);
  type_rec& t = type_of(h);
  if (count == 0 || blocklength == 0) {
    t.flags |= type_flag::contiguous | type_flag::dense;
    return h;
  }
  const type_rec& old = type_of(oldtype);
  t.flags |= old.flags & (type_flag::explicit_lb | type_flag::explicit_ub);
  t.klass = old.klass;
  t.alignment = old.alignment;
  t.basic_type = old.basic_type;
  t.size = std::int64_t(count) * blocklength * old.size;

  const Span data = true_span(old, 0, blocklength);
  t.lb = old.lb;
  t.ub = (blocklength - 1) * old.extent + old.ub;
  t.true_lb = data.lo;
  t.true_ub = data.hi;
  // A negative stride lays the repetitions out downwards.
  const std::int64_t reach = (count - 1) * stride;
  if (stride > 0) {
    t.ub += reach;
    t.true_ub += reach;
  } else {
    t.lb += reach;
    t.true_lb += reach;
  }
  t.stride = stride;
  t.nblocks = count;
  t.blocks = alloc_blocks(1);
  t.blocks[0] = {.blocklen = blocklength, .disp = 0, .type = oldtype};
  take_ref(datatype, oldtype);
  t.extent = t.ub - t.lb;
  t.elements = std::int64_t(blocklength) * old.elements * count;
  // Repetitions of a type without data hold no data byte either.
  if (t.size == 0) t.true_lb = t.true_ub = 0;
  return h;
}

namespace {

// The contiguous and dense marks of a compound type, as far as its constructor's hint lets them
// be: given, never, or found by walking its blocks in order.
void settle_density(type_rec& t, DensityHint hint) {
  switch (hint) {
    case DensityHint::mark_both: t.flags |= type_flag::contiguous | type_flag::dense; return;
    case DensityHint::none: return;
    case DensityHint::check_contiguous:
    case DensityHint::check_both: break;
  }
  // The data of a component start at its true lower bound, not at its lb.
  std::int64_t pos = type_of(t.blocks[0].type).true_lb + t.blocks[0].disp;
  if (pos != t.lb && hint == DensityHint::check_both) hint = DensityHint::check_contiguous;
  for (int i = 0; i < t.nblocks; ++i) {
    const type_block_t& b = t.blocks[i];
    const type_rec& ct = type_of(b.type);
    if (ct.true_lb + b.disp != pos) return;
    pos += b.blocklen * ct.size;
  }
  t.flags |= type_flag::contiguous;
  if (hint == DensityHint::check_both && pos == t.ub) t.flags |= type_flag::dense;
}

// The basic type that all blocks of a structure share, or -1.
int common_basic_type(const type_rec& t) {
  int common = -2;
  for (int i = 0; i < t.nblocks; ++i) {
    const int b = type_of(t.blocks[i].type).basic_type;
    if (b == -1 || (common != -2 && b != common)) return -1;
    common = b;
  }
  return common;
}

}  // namespace

int _make_compound_type(int n, const int* blocklens, const void* displs, const int* types,
                        DensityHint hint, BlockForm form, int user) {
  const bool byte_displs = form == BlockForm::hindexed || form == BlockForm::struct_;
  const std::int64_t mult = byte_displs ? 1 : type_of(types[0]).extent;
  auto blocklen = [&](int i) -> std::int64_t {
    return form == BlockForm::indexed_block ? blocklens[0] : blocklens[i];
  };
  auto disp = [&](int i) -> std::int64_t {
    return byte_displs ? static_cast<const std::int64_t*>(displs)[i]
                       : std::int64_t(static_cast<const int*>(displs)[i]) * mult;
  };
  auto type_at = [&](int i) { return form == BlockForm::struct_ ? types[i] : types[0]; };

  const int h = _fresh_typerec(user);
  type_rec& t = type_of(h);
  std::int64_t lb = i64_max, ub = i64_min, true_lb = i64_max, true_ub = i64_min;
  bool lb_marker = false, ub_marker = false;
  int data_blocks = 0;

  for (int i = 0; i < n; ++i) {
    const std::int64_t bl = blocklen(i), d = disp(i);
    if (bl <= 0) continue;
    const int c = type_at(i);
    if (c == dt::lb) {
      lb = lb_marker ? std::min(lb, d) : d;
      lb_marker = true;
      t.flags |= type_flag::explicit_lb;
      continue;
    }
    if (c == dt::ub) {
      ub = ub_marker ? std::max(ub, d) : d;
      ub_marker = true;
      t.flags |= type_flag::explicit_ub;
      continue;
    }
    ++data_blocks;
    const type_rec& ct = type_of(c);
    merge_class(t, ct.klass);
    // The indexed forms do not look at the markers of their one old type.
    if (form != BlockForm::struct_) continue;
    if (has(ct, type_flag::explicit_lb)) {
      t.flags |= type_flag::explicit_lb;
      lb_marker = true;
      lb = std::min(lb, d + ct.lb);
    }
    if (has(ct, type_flag::explicit_ub)) {
      t.flags |= type_flag::explicit_ub;
      ub_marker = true;
      ub = std::max(ub, d + (bl - 1) * ct.extent + ct.ub);
    }
  }

  if (data_blocks == 0) {
    // Only markers: no data, but bounds. Dense would let callers copy count x extent bytes.
    t.lb = lb_marker ? lb : 0;
    t.ub = ub_marker ? ub : 0;
    t.extent = t.ub - t.lb;
    t.flags |= type_flag::contiguous;
    if (t.extent == 0) t.flags |= type_flag::dense;
    return h;
  }

  t.flags |= type_flag::block_list;
  t.blocks = alloc_blocks(data_blocks);
  int entries = 0;
  for (int i = 0; i < n; ++i) {
    const std::int64_t bl = blocklen(i), d = disp(i);
    const int c = type_at(i);
    if (bl <= 0 || is_marker(c)) continue;
    const type_rec& ct = type_of(c);
    if (!lb_marker) lb = std::min(lb, d + ct.lb);
    if (!ub_marker) ub = std::max(ub, d + (bl - 1) * ct.extent + ct.ub);
    // Only components that hold data bound the data.
    if (ct.size != 0) {
      const Span data = true_span(ct, d, bl);
      true_lb = std::min(true_lb, data.lo);
      true_ub = std::max(true_ub, data.hi);
    }
    if ((bl == 1 && !has(ct, type_flag::contiguous)) || (bl >= 2 && !has(ct, type_flag::dense)))
      hint = DensityHint::none;
    t.alignment = std::max(t.alignment, ct.alignment);
    t.size += bl * ct.size;
    t.blocks[entries++] = {.blocklen = bl, .disp = d, .type = c};
    take_ref(datatype, c);
    t.elements += bl * ct.elements;
  }

  t.nblocks = entries;
  t.lb = lb;
  t.ub = ub;
  t.true_lb = t.size != 0 ? true_lb : 0;
  t.true_ub = t.size != 0 ? true_ub : 0;
  t.extent = ub - lb;
  if (t.alignment > 0 && !ub_marker) {
    const std::int64_t r = t.extent % t.alignment;
    if (r != 0) {
      if (hint == DensityHint::check_both) hint = DensityHint::check_contiguous;
      t.extent += t.alignment - r;
      t.ub += t.alignment - r;
    }
  }

  settle_density(t, hint);
  t.basic_type = form == BlockForm::struct_ ? common_basic_type(t) : type_of(types[0]).basic_type;
  return h;
}

void mark_dense_if_gapless(int piece) {
  type_rec& t = type_of(piece);
  if (t.nblocks == 0 || t.blocks == nullptr || has(t, type_flag::block_list)) return;
  const type_block_t& b = t.blocks[0];
  const type_rec& c = type_of(b.type);
  if (has(c, type_flag::dense) && (t.nblocks == 1 || b.blocklen * c.extent == t.stride))
    t.flags |= type_flag::contiguous | type_flag::dense;
}

std::int64_t _type_sig_walk(int type, std::int64_t* bytes_left, std::int64_t* count) {
  const type_rec& t = type_of(type);
  if (t.size == 0) return 0;
  if (has(t, type_flag::basic) || t.nblocks == 0) {
    if (*bytes_left >= t.size) {
      *bytes_left -= t.size;
      *count += 1;
      return 0;
    }
    const std::int64_t partial = *bytes_left;
    *bytes_left = 0;
    return partial;
  }
  // Whole repetitions of a component count all its elements at once; only the last is walked.
  auto walk = [&](int component, std::int64_t reps) -> std::int64_t {
    const type_rec& c = type_of(component);
    if (c.size == 0) return 0;
    const std::int64_t whole = std::min(reps, *bytes_left / c.size);
    *bytes_left -= whole * c.size;
    *count += whole * c.elements;
    if (whole == reps || *bytes_left == 0) return 0;
    return _type_sig_walk(component, bytes_left, count);
  };
  if (!has(t, type_flag::block_list))
    return walk(t.blocks[0].type, std::int64_t(t.nblocks) * t.blocks[0].blocklen);
  for (int i = 0; i<t.nblocks&& * bytes_left> 0; ++i) {
    const std::int64_t partial = walk(t.blocks[i].type, t.blocks[i].blocklen);
    if (partial != 0 || *bytes_left == 0) return partial;
  }
  return 0;
}

namespace {

template <class Fn>
void for_each_component(const type_rec& t, Fn fn) {
  if (t.blocks == nullptr) return;
  const int n = has(t, type_flag::block_list) ? t.nblocks : (t.nblocks != 0 ? 1 : 0);
  for (int i = 0; i < n; ++i) fn(t.blocks[i].type);
}

}  // namespace

void take_component_refs(int type) {
  for_each_component(type_of(type), [](int c) { take_ref(datatype, c); });
}

void release_type(int index) {
  type_rec& t = type_of(index);
  for_each_component(t, [](int c) { drop_ref(datatype, c); });
  if (t.tavo_type != nullptr) _mpi_type_free(&t.tavo_type);
  std::free(t.blocks);
  free_contents(t.contents);
  std::free(t.io_list);
  // Attributes still present on a type that goes without MPI_Type_free (a copy that failed
  // half-way, say) let go of their keyvals; their delete functions do not run.
  for (int k = 0; k < t.nslots; ++k)
    if (t.slots[k].present) drop_ref(handle_kind_t::keyval, k);
  std::free(t.slots);
  std::free(t.name);
  t.blocks = nullptr;
  t.contents = nullptr;
  t.io_list = nullptr;
  t.slots = nullptr;
  t.name = nullptr;
}

[[maybe_unused]] const bool release_installed =
    (release_contents[static_cast<int>(handle_kind_t::datatype)] = &release_type, true);

}  // namespace mpi
