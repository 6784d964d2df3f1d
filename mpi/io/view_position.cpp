/*
 * Converts between view data bytes and file offsets by arithmetic on the filetype's size, extent
 * and flattened pieces. data_byte_position does the forward mapping, and the access, byte offset
 * and last byte functions scale etypes to bytes and go through it, so they share its refusal of
 * negative or overflowing positions. view_end_position goes the other way, from a file size to a
 * count of etypes.
 */
#include "mpi/io/view_position.h"

#include <algorithm>

#include "mpi/core/type_record.h"
#include "mpi/io/iolist.h"

namespace mpi {

bool data_byte_position(const View& v, std::int64_t b, std::int64_t* file_offset) {
  if (b < 0) return false;
  const type_rec& ft = type_of(v.filetype);
  const iolist& l = type_iolist(v.filetype);
  if (ft.size == 0 || l.cnt == 0) {
    *file_offset = v.disp;
    return v.disp >= 0;
  }
  // With pieces (0, 4) and (8, 2), extent 16 and displacement 100, data byte 11 is in instance 1
  // with remainder 5; piece 0 takes 4 of that, so the offset is 16 + 100 + 8 + 1 = 125.
  const std::int64_t n = b / ft.size;
  std::int64_t r = b - n * ft.size;
  std::int64_t k = 0;
  while (k + 1 < l.cnt && l.entries()[k].len <= r) r -= l.entries()[k++].len;
  std::int64_t instance, pos;
  if (__builtin_mul_overflow(n, ft.extent, &instance) ||
      __builtin_add_overflow(instance, v.disp, &pos) ||
      __builtin_add_overflow(pos, l.entries()[k].offset + r, &pos) || pos < 0)
    return false;
  *file_offset = pos;
  return true;
}

bool access_position(const View& v, std::int64_t offset, std::int64_t count, std::int64_t item_size,
                     AccessPosition* at) {
  std::int64_t bytes, end;
  if (__builtin_mul_overflow(offset, type_of(v.etype).size, &at->data_byte) ||
      __builtin_mul_overflow(count, item_size, &bytes))
    return false;
  // There is no last byte to locate, so `first` and `last` keep the values they came with.
  if (bytes == 0) return true;
  return !__builtin_add_overflow(at->data_byte, bytes - 1, &end) &&
         data_byte_position(v, at->data_byte, &at->first) && data_byte_position(v, end, &at->last);
}

bool view_byte_offset(const View& v, std::int64_t offset, std::int64_t* file_offset) {
  std::int64_t b;
  if (__builtin_mul_overflow(type_of(v.etype).size, offset, &b)) return false;
  return data_byte_position(v, b, file_offset);
}

std::int64_t view_end_position(const View& v, std::int64_t file_size) {
  const type_rec& ft = type_of(v.filetype);
  const std::int64_t z = type_of(v.etype).size;
  const iolist& l = type_iolist(v.filetype);
  if (ft.size == 0 || z == 0 || l.cnt == 0) return 0;
  // Data bytes of instance i that lie below the end.
  auto below = [&](std::int64_t i) {
    const std::int64_t base = v.disp + i * ft.extent;
    std::int64_t bytes = 0;
    for (std::int64_t k = 0; k < l.cnt; ++k) {
      const iolist_entry& e = l.entries()[k];
      const std::int64_t lo = base + e.offset;
      bytes += std::clamp<std::int64_t>(file_size - lo, 0, e.len);
    }
    return bytes;
  };
  // Without a positive extent the instances do not move forward: the division below could be by
  // zero and the loop might not end. Only instance 0 is counted.
  if (ft.extent <= 0) return below(0) / z;
  // Instances [0, whole) lie below the end in full; later ones may have some bytes below it.
  const std::int64_t room = file_size - v.disp - l.last_byte;
  // In the layout above, size 125 leaves room 15 after `last_byte` 10, so one instance is whole (6
  // bytes); instance 1 adds 4 + 1, giving 11.
  const std::int64_t whole = room < 0 ? 0 : room / ft.extent + 1;
  std::int64_t bytes = whole * ft.size;
  for (std::int64_t i = whole; v.disp + i * ft.extent + l.first_byte < file_size; ++i)
    bytes += below(i);
  // Rounds down: a partial etype at the end does not count.
  return bytes / z;
}

bool view_rises(const View& v) {
  const iolist& l = type_iolist(v.filetype);
  if (l.cnt == 0) return true;
  const iolist_entry* e = l.entries();
  for (std::int64_t k = 1; k < l.cnt; ++k)
    if (e[k].offset < e[k - 1].offset + e[k - 1].len) return false;
  // Instances differ only by a shift of one extent, so comparing the last piece with the next
  // instance's first covers them all. Touching pieces still rise.
  return type_of(v.filetype).extent + e[0].offset >= e[l.cnt - 1].offset + e[l.cnt - 1].len;
}

std::int64_t last_file_byte(const View& v, std::int64_t offset, std::int64_t bytes) {
  if (bytes <= 0) return -1;
  const std::int64_t e = type_of(v.etype).size;
  std::int64_t start = 0, last;
  if (e != 0 && __builtin_mul_overflow(offset, e, &start)) return -1;
  if (__builtin_add_overflow(start, bytes - 1, &last)) return -1;
  std::int64_t pos;
  return data_byte_position(v, last, &pos) ? pos : -1;
}

std::int64_t etype_advance(std::int64_t count, std::int64_t type_size, std::int64_t etype_size) {
  if (etype_size == 0) return 0;
  // Multiplying first keeps partial etypes: 3 items of 4 bytes over 6-byte etypes advance 2, while
  // 4 / 6 would already be 0.
  return count * type_size / etype_size;
}

}  // namespace mpi
