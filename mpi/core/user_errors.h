// Error classes and codes that the application adds above the library's own (501 up), with their
// strings. One list, grown under the global lock and freed by MPI_Finalize; codes are never reused.
#pragma once

#include <cstddef>

#include "mpi/core/error_table.h"

namespace mpi {

inline constexpr int user_error_text_bytes = 160;
inline constexpr std::size_t max_user_error_string = 128;

struct uerror_t {
  uerror_t* next;
  unsigned error_class;
  unsigned code;
  char* text;  // null until MPI_Add_error_string sets one
};

// The last code used: 500 until the application adds one. Attribute MPI_LASTUSEDCODE of
// MPI_COMM_WORLD (and of its duplicates) is its address.
extern int last_used_code;

// Starts the list with its zeroed head node, which serves as the first entry.
void init_user_errors();
void free_user_errors();

// The class of any code: the fixed table for the library's codes, the list for the application's,
// 63 for anything else.
int _mpi_error_class(int code);

// The node of a registered application code, or null.
uerror_t* find_user_code(int code);

// Whether `error_class` is a class the application added.
bool is_user_class(int error_class);

// Whether `code` is 0, one of the library's or a registered application code.
bool known_error_code(int code);

// "code %d: <string>", or "code %d: no defined error string", for message 468.
void user_error_text(int code, char* text, std::size_t bytes);

// Appends a class or a code; the new number is the last used code + 1, which becomes the last
// used code.
void add_user_class(int* error_class);
void add_user_code(int error_class, int* code);

}  // namespace mpi
