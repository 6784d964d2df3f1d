// The C++ trampolines: how the core calls a callback that a C++ program supplied. The core keeps
// every callback as a plain function pointer with a language flag; for flag 0 it calls one of
// these, which wraps the C handles in objects of the C++ classes, calls the function and copies its
// results back. The callers release the global lock first, except the reduction, which calls in
// whatever lock state the collective is in; the trampolines take the lock only to read the kind
// of a communicator.
//
// The core's hooks (error dispatch of communicators, windows and files, reductions, attribute copy
// and delete, generalized requests, data representations, the exception handler) are filled with
// these when the library is loaded.
#pragma once

#include <cstdint>

#include "mpi.h"

namespace tavo::cxx {

using ErrhandlerFunction = void (*)(int* handle, int* code, ...);

// A file's C++ error handler: a File object, then the code, routine name, has-value flag and value.
void file_error(ErrhandlerFunction function, int* file, int* code, const char* routine,
                int* has_value, std::int64_t* value);

// A C++ data representation's extent function and its conversion functions.
int datarep_extent(void (*function)(), int datatype, std::int64_t* extent, void* extra_state);
int datarep_conversion(void (*function)(), void* userbuf, int datatype, int count, void* filebuf,
                       std::int64_t position, void* extra_state);

}  // namespace tavo::cxx
