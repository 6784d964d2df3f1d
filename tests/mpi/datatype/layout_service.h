// The transport layer's layout service for tests in one process: programs are registered with,
// and packed and unpacked by the cursor of, the transport's own layout engine, without a job. A
// plain walker lists the byte ranges of a program for tests that look at them.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/vorn/vorn.h"

namespace mpi::testing_support {

// Calls `piece` with the address and length of every byte range of `count` items at `base`, in
// program order.
void walk_layout(const vorn::dgsp_descr_t& program, const std::byte* base, std::int64_t count,
                 const std::function<void(const std::byte*, std::int64_t)>& piece);

// Programs registered through the service and not yet freed.
int live_layouts();

}  // namespace mpi::testing_support
