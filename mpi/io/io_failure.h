// What the agent protocol cannot express (an unknown command, a descriptor without a file item,
// a failed re-post) stops the job as an internal failure, naming where it happened.
#pragma once

#include <source_location>

namespace mpi {

[[noreturn]] void io_internal_failure(long long value,
                                      std::source_location where = std::source_location::current());

}  // namespace mpi
