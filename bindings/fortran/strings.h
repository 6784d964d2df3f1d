// Character arguments between Fortran and C. A Fortran string is blank-padded to the length the
// compiler passes after the other arguments; a C string ends with NUL.
//
// Input strings are copied whole, trailing blanks dropped, so that C sees an over-long name and
// reports it. Output goes first into a buffer of the wrapper's own that holds the longest text the
// C routine writes, and reaches the Fortran variable only when C succeeded, cut at its length.
#pragma once

#include <cstddef>

#include "mpi.h"

namespace tavo::fortran {

// The length the compiler appends for each character argument.
using HiddenLength = int;

// The characters of a Fortran string without its trailing blanks.
std::size_t trimmed_length(const char* fortran, HiddenLength length);

// Copies the Fortran string without its trailing blanks into `c`, which holds at least
// trimmed_length + 1 bytes, and ends it with NUL.
void _add_null_char(const char* fortran, HiddenLength length, char* c);

// Copies the C string into the Fortran string, at most `length` characters, and fills the rest
// with blanks; writes no NUL.
void _C_to_fortran_str(const char* c, char* fortran, HiddenLength length);

// A Fortran input string as the C routine reads it, in memory of its own size.
class InText {
 public:
  InText(const char* fortran, HiddenLength length);
  ~InText();
  InText(const InText&) = delete;
  InText& operator=(const InText&) = delete;
  char* c_str() { return text_; }

 private:
  char* text_;
};

// A text a C routine writes, of at most `capacity` bytes with its NUL, on its way to a Fortran
// variable. `length`, when given, receives the C length cut at the variable's length.
template <std::size_t capacity>
class OutText {
 public:
  OutText() { text_[0] = '\0'; }
  char* c_str() { return text_; }
  void deliver(int result, char* fortran, HiddenLength length, MPI_Fint* c_length = nullptr) {
    if (result != MPI_SUCCESS) return;
    text_[capacity - 1] = '\0';
    _C_to_fortran_str(text_, fortran, length);
    if (c_length != nullptr && *c_length > length) *c_length = length < 0 ? 0 : length;
  }

 private:
  char text_[capacity];
};

}  // namespace tavo::fortran
