// The splitting of one access among the responders. File byte b belongs to responder
// (b / B) mod n, B being the file's buffer size; one call hands each responder at most B bytes as
// one disk iolist with the matching memory iovec, so a pass stages at most one buffer per
// responder. The engines call it once per pass or cycle until nothing remains. Global lock held
// (it reads datatype records).
#pragma once

#include <cstdint>
#include <limits>

#include "mpi/io/iolist.h"
#include "mpi/io/view_position.h"

namespace mpi {

struct SplitGeometry {
  View view;
  std::int64_t block;        // B
  int responders;            // lists in disk[] and memory[]
  int own = -1;              // large-block mode: every piece goes to this responder index
  std::int64_t growth;       // entries a full disk list grows by; room of a memory iovec
  bool grow_memory = false;  // memory iovecs grow instead of ending the pass
  // File offset at which the call stops: what lies there or beyond waits for a later call.
  std::int64_t end = std::numeric_limits<std::int64_t>::max();
};

// Where the previous call of one access stopped, so that the next one resumes there instead of
// walking both flattened types from their start. Valid only for the positions it names.
struct SplitCursor {
  std::int64_t data_offset = -1, memory_offset = -1;
  std::int64_t file_entry, file_inside, file_base;
  std::int64_t mem_entry, mem_inside, mem_base;
};

// Fills disk[k] and memory[k] for the next part of an access: `data_offset` view data bytes and
// `memory_offset` bytes of `memory_type` data into `buf` are done, *remaining bytes are left.
// Lists in disk[] and memory[] may be replaced by grown copies.
void _create_disk_iolists_and_memory_iovecs(const SplitGeometry& g, std::int64_t data_offset,
                                            const void* buf, int memory_type,
                                            std::int64_t memory_offset, std::int64_t* remaining,
                                            iolist** disk, iovec** memory,
                                            SplitCursor* cursor = nullptr);

}  // namespace mpi
