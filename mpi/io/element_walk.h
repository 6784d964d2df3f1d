// The basic elements of a datatype in type-map order, each with its byte displacement from the
// start of the item: a block list visits its blocks in order, a regular type its repetitions
// at its stride, and inside a block the items of the component follow at its extent. The data
// conversions and the conversion buffer count and move data element by element in this order.
// Reads datatype records: global lock held.
#pragma once

#include <cstdint>

#include "mpi/core/type_record.h"

namespace mpi {

// The basic type that an elementary record stands for (a copy names its original).
inline int element_kind(int type) {
  const type_rec& t = type_of(type);
  return t.basic_type >= 0 ? t.basic_type : type;
}

inline bool is_elementary(const type_rec& t) {
  return (t.flags & type_flag::basic) != 0 || t.blocks == nullptr || t.nblocks == 0;
}

// Calls visit(element type, displacement) for each basic element of one item at `disp`, until it
// returns false. Returns false when the visit stopped the walk.
template <class Visit>
bool walk_elements(int type, std::int64_t disp, Visit& visit) {
  const type_rec& t = type_of(type);
  if (t.size == 0) return true;
  if (is_elementary(t)) return visit(type, disp);
  auto block = [&](const type_block_t& b, std::int64_t at) {
    const std::int64_t step = type_of(b.type).extent;
    for (std::int64_t k = 0; k < b.blocklen; ++k)
      if (!walk_elements(b.type, at + k * step, visit)) return false;
    return true;
  };
  if (t.flags & type_flag::block_list) {
    for (int i = 0; i < t.nblocks; ++i)
      if (!block(t.blocks[i], disp + t.blocks[i].disp)) return false;
    return true;
  }
  for (int i = 0; i < t.nblocks; ++i)
    if (!block(t.blocks[0], disp + t.blocks[0].disp + i * t.stride)) return false;
  return true;
}

// Visits the elements [first, ...) of consecutive items that start at displacement 0, until
// visit returns false or `items` items are done.
template <class Visit>
void walk_elements_from(int type, std::int64_t items, std::int64_t first, Visit& visit) {
  const type_rec& t = type_of(type);
  if (t.elements == 0) return;
  std::int64_t item = first / t.elements;
  std::int64_t skip = first % t.elements;
  auto skipping = [&](int element, std::int64_t disp) {
    if (skip > 0) {
      --skip;
      return true;
    }
    return visit(element, disp);
  };
  for (; item < items; ++item)
    if (!walk_elements(type, item * t.extent, skipping)) return;
}

}  // namespace mpi
