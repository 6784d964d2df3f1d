// Diagnostic dumps of access lists to standard error: one list, the disk lists and memory lists
// of one pass, and a datatype's flattened list. Nothing in the library calls them but the disk
// dump, which prints each list; they are there for a developer's breakpoint. Lists are read
// only; a datatype's list is read under the global lock.
#pragma once

#include <cstdint>

#include "mpi/io/iolist.h"

namespace mpi {

void _iolist_print(const iolist& l, int task);

// The non-empty lists of one pass, one per responder, as `task` made them from data offset
// `offset` of the file named `file_name`.
void _disk_iolists_print(const char* file_name, std::int64_t offset, iolist* const* disk,
                         int responders, int task);
void _memory_iovecs_print(const char* file_name, std::int64_t offset, iovec* const* memory,
                          int responders, int task);

void _type_iolist_print(int type, const char* label, int task);

}  // namespace mpi
