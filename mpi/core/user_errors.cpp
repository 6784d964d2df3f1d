/*
 * Keeps the application's error classes and codes in a linked list, in the order they were added,
 * numbered upward from last_library_code. init_user_errors has to run before the first addition,
 * since append fills the head node that it allocates. Numbers up to last_library_code are answered
 * without touching the list; higher ones are searched for from the head.
 */
#include "mpi/core/user_errors.h"

#include <cstdio>
#include <cstdlib>

#include "mpi/core/error_table.h"
#include "mpi/core/memory.h"

namespace mpi {

namespace {

// The head node is allocated zeroed at start-up and is the first entry itself: a head whose class
// is 0 has not been used yet.
uerror_t* uerror_list = nullptr;

void append(unsigned error_class, unsigned code) {
  if (uerror_list->error_class == 0) {
    uerror_list->error_class = error_class;
    uerror_list->code = code;
    return;
  }
  // Appending at the tail keeps the list in ascending order of code.
  uerror_t* last = uerror_list;
  while (last->next) last = last->next;
  auto* node = static_cast<uerror_t*>(_mem_alloc(sizeof(uerror_t)));
  *node = {.next = nullptr, .error_class = error_class, .code = code, .text = nullptr};
  last->next = node;
}

}  // namespace

int last_used_code = last_library_code;

bool is_user_class(int error_class) {
  if (error_class <= last_library_code) return false;
  // A class is its own code, so both fields must match. With 500 as the last library code, a new
  // class is stored as 501/501 and a code added to it as 501/502; 501 is then a class and 502 is
  // not.
  for (uerror_t* n = uerror_list; n; n = n->next)
    if (int(n->code) == error_class && int(n->error_class) == error_class) return true;
  return false;
}

void init_user_errors() {
  uerror_list = static_cast<uerror_t*>(_mem_alloc(sizeof(uerror_t)));
  *uerror_list = {};
  last_used_code = last_library_code;
}

void free_user_errors() {
  for (uerror_t* n = uerror_list; n;) {
    // The link is read before its node is freed.
    uerror_t* next = n->next;
    std::free(n->text);
    std::free(n);
    n = next;
  }
  // Later lookups walk an empty list and find nothing.
  uerror_list = nullptr;
}

uerror_t* find_user_code(int code) {
  if (code <= last_library_code) return nullptr;
  for (uerror_t* n = uerror_list; n; n = n->next)
    if (int(n->code) == code && n->error_class != 0) return n;
  return nullptr;
}

int _mpi_error_class(int code) {
  if (code <= last_library_code) return int(library_error_class(code));
  const uerror_t* n = find_user_code(code);
  return n ? int(n->error_class) : int(ErrClass::unknown);
}

bool known_error_code(int code) {
  // Zero is tested apart because the library's range starts at ErrClass::buffer.
  return code == 0 || (code >= int(ErrClass::buffer) && code <= last_library_code) ||
         find_user_code(code) != nullptr;
}

void user_error_text(int code, char* text, std::size_t bytes) {
  const uerror_t* n = find_user_code(code);
  if (n && n->text)
    std::snprintf(text, bytes, "code %d: %s", code, n->text);
  else
    std::snprintf(text, bytes, "code %d: no defined error string", code);
}

void add_user_class(int* error_class) {
  *error_class = ++last_used_code;
  append(unsigned(*error_class), unsigned(*error_class));
}

void add_user_code(int error_class, int* code) {
  *code = ++last_used_code;
  append(unsigned(error_class), unsigned(*code));
}

}  // namespace mpi
