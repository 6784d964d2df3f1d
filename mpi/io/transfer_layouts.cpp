/*
 * Turns scattered pieces of memory into a transport datatype. Both converters collect (offset,
 * length) pairs relative to a base and pass them to register_pairs, which encodes them as a short
 * descriptor program and registers it. The iolist form can stop at a limit, and bytes_below counts
 * the bytes under such a limit without building a layout.
 */
#include "mpi/io/transfer_layouts.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mpi {

namespace {

// One MCOPY of the pairs and an ITERATE back to it.
int register_pairs(const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs,
                   std::int64_t left, tavo::tavo_type_t* out) {
  const int n = int(pairs.size());
  std::vector<std::uint32_t> code(std::size_t(vorn::mcopy_words(n) + vorn::iterate_words));
  code[0] = std::uint32_t(vorn::Op::mcopy);
  code[1] = std::uint32_t(n);
  std::int64_t size = 0, right = 0;
  for (int i = 0; i < n; ++i) {
    // Each pair fills four 32-bit words from word 2 on: pair 1 has its offset in words 6 and 7 and
    // its length in words 8 and 9.
    const auto [offset, len] = pairs[std::size_t(i)];
    std::memcpy(&code[2 + 4 * std::size_t(i)], &offset, 8);
    std::memcpy(&code[4 + 4 * std::size_t(i)], &len, 8);
    size += len;
    right = std::max(right, offset + len);
  }
  const std::size_t it = std::size_t(vorn::mcopy_words(n));
  code[it] = std::uint32_t(vorn::Op::iterate);
  // Minus the ITERATE's own index leads back to word 0, where the MCOPY starts.
  code[it + 1] = std::uint32_t(-std::int32_t(it));
  const vorn::dgsp_descr_t d{.code = code.data(),
                             .code_words = std::int32_t(code.size()),
                             .depth = 1,
                             .density = n == 1 ? vorn::Density::dense : vorn::Density::general,
                             .size = size,
                             .extent = right,
                             .left_extent = left,
                             .right_extent = right};
  return tavo::tavo_type_create(&d, out);
}

}  // namespace

int _iovec_2_tavotype(const iovec& v, tavo::tavo_type_t* out) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  pairs.reserve(v.cnt);
  const std::uint64_t base = v.cnt != 0 ? v.entries()[0].base : 0;
  // Bases 1000 and 1100 with lengths 8 and 4 give (0, 8) and (100, 4): size 12, right extent 104.
  for (std::uint64_t i = 0; i < v.cnt; ++i)
    pairs.emplace_back(std::int64_t(v.entries()[i].base - base), std::int64_t(v.entries()[i].len));
  return register_pairs(pairs, 0, out);
}

int _iolist_2_tavotype(const iolist& l, tavo::tavo_type_t* out, std::uint64_t base, bool limited,
                       std::int64_t limit) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  for (std::int64_t i = 0; i < l.cnt; ++i) {
    const std::int64_t rel = l.entries()[i].offset - std::int64_t(base);
    std::int64_t len = l.entries()[i].len;
    // Relies on rising offsets: the first entry at or past the limit ends the walk, and later ones
    // are not looked at.
    if (limited && i != 0 && rel >= limit) break;
    if (limited && rel + len >= limit) {
      // With limit 14, an entry at 10 of length 8 is cut to 4 bytes. A first entry at or past the
      // limit comes out as 0 and adds no pair.
      len = std::max<std::int64_t>(limit - rel, 0);
      if (len != 0) pairs.emplace_back(rel, len);
      break;
    }
    pairs.emplace_back(rel, len);
  }
  return register_pairs(pairs, l.first_byte - std::int64_t(base), out);
}

std::int64_t bytes_below(const iolist& l, std::uint64_t base, std::int64_t limit) {
  std::int64_t bytes = 0;
  for (std::int64_t i = 0; i < l.cnt; ++i) {
    const std::int64_t rel = l.entries()[i].offset - std::int64_t(base);
    // Unlike the cut above, this visits the whole list, so entry order does not matter.
    bytes += std::clamp<std::int64_t>(limit - rel, 0, l.entries()[i].len);
  }
  return bytes;
}

}  // namespace mpi
