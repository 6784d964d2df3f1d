// The library's log files live under predictable names in /tmp, which anyone may write: each is
// created for this user alone, and anything else found under its name (a link, a FIFO, a
// directory, another user's file) is refused without blocking on it.
#pragma once

#include <cstddef>
#include <cstdio>

namespace mpi {

inline constexpr std::size_t log_path_bytes = 256;

// "/tmp/<stem>.<program>.<uid>.<rank>", the program's base name cut to 31 characters.
void private_log_path(const char* stem, int rank, char (&path)[log_path_bytes]);

// The file at `path`, opened for appending. Null, with errno set, when it cannot be opened
// safely.
std::FILE* open_private_log(const char* path);

// Stops the job with message 473, which names `path` and says why the log could not be had:
// what stands under its name, or `error` (the errno of the failed open).
[[noreturn]] void refuse_private_log(const char* path, int error);

}  // namespace mpi
