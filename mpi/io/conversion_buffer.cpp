/*
 * Works out how much of a converting transfer fits in the buffer and how many memory bytes a file
 * count stands for, without touching the data. Both functions use plain arithmetic when the
 * elements share one size. Otherwise they step through the sizes that `element_sizes` lists in
 * type-map order.
 */
#include "mpi/io/conversion_buffer.h"

#include <algorithm>
#include <vector>

#include "mpi/io/element_walk.h"

namespace mpi {

namespace {

// The sizes of the basic elements of one item, in type-map order.
std::vector<std::int64_t> element_sizes(int type) {
  std::vector<std::int64_t> sizes;
  auto visit = [&](int element, std::int64_t) {
    sizes.push_back(type_of(element).size);
    return true;
  };
  walk_elements(type, 0, visit);
  return sizes;
}

// Every element of the type is of one basic type, so all have one size.
bool uniform(const type_rec& t) { return t.basic_type >= 0 && t.elements > 0; }

}  // namespace

void _fill_conv_buf(int clone, std::int64_t count, std::int64_t limit, std::int64_t* n,
                    std::int64_t skip, std::int64_t* room, std::int64_t* bytes) {
  if (limit == 0) {
    *n = *bytes = 0;
    return;
  }
  const type_rec& t = type_of(clone);
  const std::int64_t total = count * t.elements - skip;
  // Nothing remains past `skip`, so the running totals stay as they are.
  if (total <= 0) return;
  if (uniform(t)) {
    const std::int64_t each = t.size / t.elements;
    // Zero-size elements need no room. With limit 10, total 7, room 20 and 8-byte elements, 2 are
    // taken and 4 bytes of room stay.
    const std::int64_t take = std::min({limit, total, each != 0 ? *room / each : total});
    *n += take;
    *bytes += take * each;
    *room -= take * each;
    return;
  }
  const std::vector<std::int64_t> sizes = element_sizes(clone);
  const auto e = std::int64_t(sizes.size());
  std::int64_t taken = 0;
  // Starts inside an item and wraps at its end; the first element too big stops the count, even if
  // a smaller one follows.
  for (std::int64_t i = skip % e; taken < std::min(limit, total); i = (i + 1) % e) {
    if (sizes[std::size_t(i)] > *room) break;
    *room -= sizes[std::size_t(i)];
    *bytes += sizes[std::size_t(i)];
    ++taken;
  }
  *n += taken;
}

std::int64_t _get_bytes(int memory_type, int clone, std::int64_t* file_bytes) {
  std::int64_t f = *file_bytes;
  *file_bytes = 0;
  if (memory_type == clone || f <= 0) return std::max<std::int64_t>(f, 0);
  const type_rec& m = type_of(memory_type);
  const type_rec& c = type_of(clone);
  if (uniform(m) && uniform(c) && m.elements == c.elements) {
    const std::int64_t ms = m.size / m.elements, cs = c.size / c.elements;
    if (cs == 0) return 0;
    // With 10 file bytes, 4-byte file and 8-byte memory elements: 2 whole give 16, the half
    // element 4, together 20.
    return f / cs * ms + ms * (f % cs) / cs;
  }
  const std::vector<std::int64_t> msz = element_sizes(memory_type), csz = element_sizes(clone);
  if (csz.empty() || c.size == 0) return 0;
  // Whole items at once, then element by element.
  const std::int64_t whole = f / c.size;
  std::int64_t result = whole * m.size;
  f -= whole * c.size;
  for (std::size_t i = 0; i < csz.size() && f > 0; ++i) {
    if (f >= csz[i]) {
      f -= csz[i];
      result += msz[i];
    } else {
      result += msz[i] * f / csz[i];
      f = 0;
    }
  }
  return result;
}

}  // namespace mpi
