// Counting elements into a conversion buffer. A converting access moves its data one buffer at
// a time: as many basic elements as fit in the file representation, converted into the buffer
// (write) or out of it (read). The file bytes that came back are turned into memory bytes for the
// status. Global lock held (it reads datatype records).
#pragma once

#include <cstdint>

namespace mpi {

// How many basic elements of `count` items of `clone`, from element `skip` on and at most
// `limit` of them, fit in *room bytes: adds them to *n and their file size to *bytes, and lowers
// *room by it. A limit of 0 sets *n and *bytes to 0.
void _fill_conv_buf(int clone, std::int64_t count, std::int64_t limit, std::int64_t* n,
                    std::int64_t skip, std::int64_t* room, std::int64_t* bytes);

// The memory bytes of `memory_type` data whose file form, in `clone`, is the first *file_bytes
// bytes; consumes *file_bytes. A partial element counts in proportion.
std::int64_t _get_bytes(int memory_type, int clone, std::int64_t* file_bytes);

}  // namespace mpi
