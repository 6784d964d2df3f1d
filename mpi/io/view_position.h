// Positions in a file view. A view tiles its filetype from a byte displacement; the data bytes of
// the view are the filetype's flattened pieces, instance after instance. Offsets at the file
// interface count etypes of the view, the engines count view data bytes, the responders file
// bytes; these functions turn one into another. They read datatype records: global lock held.
#pragma once

#include <cstdint>

namespace mpi {

struct View {
  std::int64_t disp;  // bytes
  int etype;
  int filetype;
};

// The file offset of view data byte `b`. False when the position is negative or does not fit in
// 64 bits: such an access moves nothing. A filetype without data maps everything to the
// displacement.
bool data_byte_position(const View& v, std::int64_t b, std::int64_t* file_offset);

// Where an access of `count` items of `item_size` view data bytes at view position `offset` (in
// etypes) lies: its first data byte, and the file offsets of its first and last byte. False when
// any of them is negative or lies beyond 64 bits: such an access moves nothing. An access of no
// bytes has its data byte alone.
struct AccessPosition {
  std::int64_t data_byte = 0, first = 0, last = 0;
};
bool access_position(const View& v, std::int64_t offset, std::int64_t count, std::int64_t item_size,
                     AccessPosition* at);

// MPI_File_get_byte_offset: the file offset of the view position `offset` (in etypes).
bool view_byte_offset(const View& v, std::int64_t offset, std::int64_t* file_offset);

// The view position, in etypes, of the end of a file of `file_size` bytes: the view data bytes
// that lie below the size, holes skipped, divided by the etype size. 0 when there are none.
std::int64_t view_end_position(const View& v, std::int64_t file_size);

// Whether every piece of the view's data starts at or after the end of the piece before it,
// instance after instance: a view that goes backward or overlaps itself does not rise.
bool view_rises(const View& v);

// The last file byte that `bytes` data bytes from view position `offset` touch, for the
// collective cycle planning; -1 when the task moves nothing, so it never stretches the plan.
std::int64_t last_file_byte(const View& v, std::int64_t offset, std::int64_t bytes);

// `position` moved on by `by` etypes. Pointers advance by the full request even where that runs
// past 64 bits: the sum wraps, as the machine adds, to a negative position that the next access
// refuses.
inline std::int64_t advanced(std::int64_t position, std::int64_t by) {
  return std::int64_t(std::uint64_t(position) + std::uint64_t(by));
}

// Etypes that `count` items of a memory type of `type_size` file bytes cover; an etype without
// data advances nothing.
std::int64_t etype_advance(std::int64_t count, std::int64_t type_size, std::int64_t etype_size);

}  // namespace mpi
