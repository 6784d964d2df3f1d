/*
 * Copies Fortran strings into NUL-terminated C memory and C text back into blank-padded variables,
 * with trimmed_length deciding both how much InText allocates and how much it copies.
 */
#include "bindings/fortran/strings.h"

#include <cstdlib>
#include <cstring>

#include "mpi/core/memory.h"

namespace tavo::fortran {

std::size_t trimmed_length(const char* fortran, HiddenLength length) {
  // A negative length counts as empty; converted directly it would become a huge size_t.
  std::size_t n = length > 0 ? std::size_t(length) : 0;
  while (n > 0 && fortran[n - 1] == ' ') --n;
  return n;
}

void _add_null_char(const char* fortran, HiddenLength length, char* c) {
  const std::size_t n = trimmed_length(fortran, length);
  std::memcpy(c, fortran, n);
  c[n] = '\0';
}

void _C_to_fortran_str(const char* c, char* fortran, HiddenLength length) {
  if (length <= 0) return;
  const std::size_t room = std::size_t(length);
  // A C routine that wrote into the Fortran variable itself leaves its text in place.
  const std::size_t n = strnlen(c, room);
  if (c != fortran) std::memmove(fortran, c, n);
  // For "abc" and length 5, n is 3 and two blanks follow; a text that fills the variable gets
  // none.
  std::memset(fortran + n, ' ', room - n);
}

InText::InText(const char* fortran, HiddenLength length)
    : text_(static_cast<char*>(mpi::_mem_alloc(trimmed_length(fortran, length) + 1))) {
  _add_null_char(fortran, length, text_);
}

// Memory from _mem_alloc must therefore be of the kind std::free accepts.
InText::~InText() { std::free(text_); }

}  // namespace tavo::fortran
