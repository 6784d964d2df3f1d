// Client calls for state that all members of a file share, kept at one agent: the shared file
// pointer and ordered offsets (the shared-pointer responder) and the access lock of large-block
// atomic mode (the lock server). Each blocks the calling task until the agent answers; the global
// lock is released meanwhile.
#pragma once

#include <cstdint>

namespace mpi {

// The shared pointer before it grew by `increment` etypes.
std::int64_t _get_and_add_shared_offset(int fh, std::int64_t increment);

// This member's start: the shared pointer plus the counts of all lower ranks. Every member calls.
std::int64_t _add_scanx_and_get_shared_offset(int fh, std::int64_t count);

// The shared pointer back to 0 (a view change).
void reset_shared_offset(int fh);

// The next atomic-mode sequence number of the file, from its last responder.
std::int32_t _get_sequence_number(int fh);

// An exclusive lock for a write, a shared one for a read.
void _acquire_access(int fh, bool exclusive);
void _release_access(int fh, bool exclusive);

}  // namespace mpi
