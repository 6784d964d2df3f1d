// The table of Fortran routines (bindings/fortran/routine_table.txt) as the build reads it, and
// what it writes from it: the explicit interfaces of the mpi module, the forwarding entry points of
// the library and the declarations its hand-written bodies must match.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace mpif {

// How one argument is passed, in Fortran and to the C++ body.
struct Kind {
  const char* name;        // as the table writes it
  const char* cxx;         // the argument kind of bindings/fortran/arguments.h
  const char* type;        // the Fortran type; empty for a procedure
  const char* dimensions;  // the Fortran array bounds, if any
  bool read_only;          // INTENT(IN)
  const char* needs;       // the module constant its declaration names, if any
  bool choice;             // any type, kind and rank
};

struct Argument {
  std::string name;
  const Kind* kind;
};

struct Routine {
  std::string name;       // upper case, as the table writes it
  std::string c_routine;  // empty for a hand-written body
  std::vector<Argument> arguments;
  std::string function_type;  // a function's Fortran result type; empty for a subroutine
  bool error_argument = true;
  bool generic = false;  // stood for by the module's generic interface of the same name
};

// Reads the table; reports a malformed line on stderr and returns false.
bool read_routine_table(const char* path, std::vector<Routine>& routines);

// The interface bodies of every routine that has no generic of its name, in free source form.
void write_interfaces(std::FILE* out, const std::vector<Routine>& routines);

// One TAVO_FORTRAN_ROUTINE line per forwarding routine.
void write_forwarding(std::FILE* out, const std::vector<Routine>& routines);

// One declaration per hand-written body, with the signature its row gives.
void write_declarations(std::FILE* out, const std::vector<Routine>& routines);

}  // namespace mpif
