// What the datatype calls read from a record and the few changes they make besides building:
// element counts, names, the application's free. Under the global lock.
#pragma once

#include <cstdint>

namespace mpi {

// A count or size as the C interface returns it: MPI_UNDEFINED from 2^31 up.
int int_or_undefined(std::int64_t value);

// The basic elements in `bytes` bytes of data of `type`, or -1 when the bytes end inside an
// element (or the type has no data and the bytes are not 0).
std::int64_t elements_in_bytes(int type, std::int64_t bytes);

// Names are stored without trailing white space, at most this many characters.
inline constexpr int max_type_name = 255;
void set_type_name(int type, const char* name);
// Copies the name with its NUL (the empty name when there is none) and gives its length.
void get_type_name(int type, char* name, int* length);

// The application's free of a derived type once its attributes are gone: its user reference and
// the record's own. Components and contents go when nothing else holds them.
void free_type(int type);

}  // namespace mpi
