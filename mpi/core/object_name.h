// The names that applications give communicators, windows and datatypes: a name keeps at most 255
// characters and loses its trailing white space. Callers hold the global lock.
#pragma once

namespace mpi {

inline constexpr int max_name_chars = 255;

// Copies at most 255 characters of `src` without trailing white space; `dst` holds 256 bytes.
void _strip_ending_spaces(const char* src, char* dst, int length);

// Stores `name` in the owned block `*stored` (null when none), reusing it when it is long enough.
void set_object_name(char** stored, const char* name);

}  // namespace mpi
