// Test buffers seen through a layout: values go in and come out as the packed sequence of ints
// that the layout selects, so a test states expectations without caring about holes.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/mpi/coll/fake_job.h"

namespace fake {

struct Buffer {
  std::vector<std::byte> bytes;
  explicit Buffer(std::int64_t n) : bytes(static_cast<std::size_t>(n), std::byte{0xee}) {}
  void* at(std::int64_t offset) { return bytes.data() + offset; }
};

// Bytes spanned by `count` elements of the layout starting at element `first`.
std::int64_t span(const Layout& l, std::int64_t first, std::int64_t count);

void put(void* base, std::int64_t count, const Layout& l, const std::vector<int>& packed);
std::vector<int> get(const void* base, std::int64_t count, const Layout& l);

// The packed ints one rank contributes as block `block`: distinct across ranks and blocks.
std::vector<int> values(int rank, int block, std::int64_t ints);

}  // namespace fake
