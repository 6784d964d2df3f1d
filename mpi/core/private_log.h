// The library's log files live under predictable names in /tmp, which anyone may write: each is
// created for this user alone, and a link or another user's file in its place is refused.
#pragma once

#include <cstdio>

namespace mpi {

// "/tmp/<stem>.<program>.<uid>.<rank>", the program's base name cut to 31 characters, opened for
// appending. Null, with errno set, when the file cannot be opened safely.
std::FILE* open_private_log(const char* stem, int rank);

}  // namespace mpi
