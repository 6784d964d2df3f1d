// The datatypes that messages and collectives carry, each with the plain list of blocks that says
// where its data lies, so that a receive can be checked byte by byte, gaps included.
#include <algorithm>

#include "tests/soak/soak.h"

namespace soak {
namespace {

std::vector<Layout> table;

// Byte counts around the places where the transport changes its way: the smallest eager limit,
// the light-weight transfer's 8168 bytes, the default eager limit, a shared-memory block.
constexpr std::size_t edges[] = {0,    1,    63,    64,    65,    1000,  4095,  4096,   4097,
                                 8168, 8169, 16384, 32767, 32768, 32769, 65536, 100000, 262145};
constexpr std::size_t far_bytes = std::size_t(1) << 20;
constexpr int far_percent = 3;

}  // namespace

void make_layouts() {
  table = {
      {"bytes", {{0, MPI_BYTE, 1, 1}}, 1},
      {"ints", {{0, MPI_INT, 1, 4}}, 4},
      {"every other int", {{0, MPI_INT, 1, 4}}, 8},
      {"char, double, two ints",
       {{0, MPI_CHAR, 1, 1}, {8, MPI_DOUBLE, 1, 8}, {16, MPI_INT, 2, 8}},
       32},
      {"int, three ints, short",
       {{0, MPI_INT, 1, 4}, {8, MPI_INT, 3, 12}, {28, MPI_SHORT, 1, 2}},
       40},
  };
  for (Layout& l : table) {
    std::vector<int> counts;
    std::vector<MPI_Aint> offsets;
    std::vector<MPI_Datatype> types;
    for (const Block& b : l.blocks) {
      counts.push_back(b.count);
      offsets.push_back(b.offset);
      types.push_back(b.type);
      l.size += std::size_t(b.bytes);
    }
    MPI_Datatype loose;
    MPI_Type_create_struct(int(counts.size()), counts.data(), offsets.data(), types.data(), &loose);
    MPI_Type_create_resized(loose, 0, l.extent, &l.type);
    MPI_Type_commit(&l.type);
    MPI_Type_free(&loose);
  }
}

void free_layouts() {
  for (Layout& l : table) MPI_Type_free(&l.type);
  table.clear();
}

std::span<const Layout> layouts() { return table; }

std::vector<std::byte> expected_items(const Layout& layout, int count,
                                      std::span<const std::byte> sent) {
  std::vector<std::byte> want(std::size_t(count) * std::size_t(layout.extent), untouched);
  for (std::size_t item = 0; item < std::size_t(count); ++item)
    for (const Block& b : layout.blocks) {
      const std::size_t at = item * std::size_t(layout.extent) + std::size_t(b.offset);
      std::copy_n(sent.begin() + std::ptrdiff_t(at), b.bytes, want.begin() + std::ptrdiff_t(at));
    }
  return want;
}

int draw_count(Draws& draws, const Layout& layout, std::size_t most_bytes) {
  std::size_t bytes = draws.chance(far_percent) ? far_bytes : draws.pick(edges);
  bytes = std::min(bytes, most_bytes);
  // Just over or under an edge in data bytes, whatever the item size.
  return int((bytes + draws.below(2) * (layout.size - 1)) / layout.size);
}

}  // namespace soak
