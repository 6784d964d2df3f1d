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
  // When not 0, the call also stops at the first piece outside the stripe of this many bytes
  // that holds its first piece, so that one call never hands out pieces of two stripes.
  std::int64_t stripe = 0;
};

// Where the previous call of one access started and where it stopped, in the file and in
// memory, so that the next call resumes at either place instead of walking a flattened type from
// its start: at the stop when it goes on, at the start when the caller kept nothing of the call.
// The two sides resume on their own, so a caller may start memory over at a new buffer.
struct SplitPlace {
  std::int64_t offset = -1;  // data or memory offset that the place stands for
  std::int64_t entry = 0, inside = 0, base = 0;
};
struct SplitCursor {
  SplitPlace file_start, file_stop, mem_start, mem_stop;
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
