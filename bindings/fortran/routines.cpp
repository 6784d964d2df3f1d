// The Fortran routines that only forward: each is its C routine and the kinds of its arguments,
// as bindings/fortran/routine_table.txt gives them. The routines that do more are written by hand
// in special_routines.cpp, string_routines.cpp and callback_routines.cpp.
#include "bindings/fortran/arguments.h"

namespace tavo::fortran {

#include "bindings/fortran/forwarding_routines.inc"

}  // namespace tavo::fortran
