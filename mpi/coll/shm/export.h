// Registering a task's buffer so that the other tasks of its node can copy from or into it
// directly, without a message or a pass through the scratch buffers. The platform has no service
// that maps one process's memory into another's, so every registration is declined, and each form
// that would export a buffer takes its form without one. Runs with the global lock released.
#pragma once

#include <cstdint>

#include "mpi/coll/call.h"

namespace mpi::coll::shm {

// The longest range a registration could cover.
inline constexpr std::int64_t export_range_limit = 0x7f0000000;

// Registers the range that `count` elements of `t` at `base` cover: -1, always. A range longer
// than the limit is refused at once; any other is refused as the service refuses it, with a line
// in the fallback log. *handle and *start are left as they were.
int do_export(const void* base, std::int64_t count, const TypeSlot& t, int* handle,
              std::uintptr_t* start);

}  // namespace mpi::coll::shm
