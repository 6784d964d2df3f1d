// The hand-written Fortran routines of the table, declared with the signatures the table gives
// them; the files that define them include this first.
#pragma once

#include "bindings/fortran/arguments.h"

namespace tavo::fortran {

#include "bindings/fortran/own_routines.inc"

}  // namespace tavo::fortran
