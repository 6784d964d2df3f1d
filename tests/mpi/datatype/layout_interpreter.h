// A plain interpreter of layout programs that stands in for the transport's layout engine in
// these tests: it registers copies of programs and gathers and scatters through them.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/vorn/vorn.h"

namespace mpi::testing_support {

// Calls `piece` with the address and length of every byte range of `count` items at `base`, in
// program order.
void walk_layout(const vorn::dgsp_descr_t& program, const std::byte* base, std::int64_t count,
                 const std::function<void(const std::byte*, std::int64_t)>& piece);

// Programs registered and not yet freed.
int live_layouts();

}  // namespace mpi::testing_support
