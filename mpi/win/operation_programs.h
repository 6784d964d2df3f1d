// The programs that one put, get or accumulate hands the transport: a datatype's own with the
// count folded in where the data are dense, and for an accumulate the element the transport
// combines. Built with the global lock held; they read only committed datatype records.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vorn/vorn.h"

namespace mpi::win {

// The bytes an accumulate element takes on the wire: MPI_SHORT_INT's 6 data bytes travel as its
// 8-byte extent.
std::int64_t accumulate_size(int type);
std::int32_t accumulate_element_size(int basic_type);

// A copy of a datatype's program for one operation, into `code`: the count folded in when the
// data are dense, so that the target of an accumulate sees one block and combines it with one
// kernel call, and an accumulate instruction in front for that target. `count` becomes the count
// of the program's items; the description's code pointer is left for the caller to set.
vorn::dgsp_descr_t operation_program(int type, std::int64_t& count, int op, bool with_accumulate,
                                     std::int32_t element_size, std::vector<std::uint32_t>& code);

}  // namespace mpi::win
