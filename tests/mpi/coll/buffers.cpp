/*
 * Moves test ints into and out of laid-out memory through the layout functions in
 * mpi::coll::ports, and sizes the buffers.
 */
#include "tests/mpi/coll/buffers.h"

namespace fake {

std::int64_t span(const Layout& l, std::int64_t first, std::int64_t count) {
  // An empty block still gets room for one element, so the buffer has a valid address. Otherwise
  // the last element counts up to its true upper bound, which may exceed its extent.
  if (count <= 0) return (first + 1) * l.extent;
  return (first + count - 1) * l.extent + l.true_ub();
}

void put(void* base, std::int64_t count, const Layout& l, const std::vector<int>& packed) {
  std::int64_t pos = 0;
  mpi::coll::ports.layouts.unpack(packed.data(), packed.size() * sizeof(int), &pos, base, count,
                                  &l);
}

std::vector<int> get(const void* base, std::int64_t count, const Layout& l) {
  std::vector<int> packed(count * l.size() / sizeof(int));
  std::int64_t pos = 0;
  mpi::coll::ports.layouts.pack(base, count, &l, packed.data(), packed.size() * sizeof(int), &pos);
  return packed;
}

std::vector<int> values(int rank, int block, std::int64_t ints) {
  std::vector<int> v(ints);
  for (std::int64_t e = 0; e < ints; ++e)
    v[e] = rank * 1000003 + block * 10007 + static_cast<int>(e);
  return v;
}

}  // namespace fake
