/*
 * Cuts and trims a name into a local buffer, then stores it in a heap block that is replaced when
 * too short.
 */
#include "mpi/core/object_name.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "mpi/core/memory.h"

namespace mpi {

void _strip_ending_spaces(const char* src, char* dst, int length) {
  int n = std::min(length, max_name_chars);
  while (n > 0 && std::isspace(static_cast<unsigned char>(src[n - 1]))) --n;
  std::memcpy(dst, src, std::size_t(n));
  dst[n] = '\0';
}

void set_object_name(char** stored, const char* name) {
  char copy[max_name_chars + 1];
  // Only the first 255 characters count, so the cut comes before the blanks are stripped.
  _strip_ending_spaces(name, copy, int(std::min<std::size_t>(std::strlen(name), max_name_chars)));
  const std::size_t length = std::strlen(copy);
  // The stored text's length stands for the block's size, which is at least one byte more: "abc"
  // over "abcdef" reuses the block.
  if (*stored == nullptr || std::strlen(*stored) < length) {
    // The copy is already made, so `name` may point into this block.
    std::free(*stored);
    *stored = static_cast<char*>(_mem_alloc(length + 1));
  }
  std::memcpy(*stored, copy, length + 1);
}

}  // namespace mpi
