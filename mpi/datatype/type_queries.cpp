#include "mpi/datatype/type_queries.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "mpi/core/memory.h"
#include "mpi/core/object_name.h"
#include "mpi/core/type_record.h"
#include "mpi/datatype/type_build.h"

namespace mpi {

int int_or_undefined(std::int64_t value) { return value > INT_MAX ? -1 : int(value); }

std::int64_t elements_in_bytes(int type, std::int64_t bytes) {
  const type_rec& t = type_of(type);
  if (t.size == 0) return bytes == 0 ? 0 : -1;
  std::int64_t left = bytes % t.size, count = bytes / t.size * t.elements;
  if (left > 0 && _type_sig_walk(type, &left, &count) != 0) return -1;
  return count;
}

void set_type_name(int type, const char* name) { set_object_name(&type_of(type).name, name); }

void get_type_name(int type, char* name, int* length) {
  const char* stored = type_of(type).name;
  if (stored == nullptr) stored = "";
  const std::size_t n = std::strlen(stored);
  std::memcpy(name, stored, n + 1);
  *length = int(n);
}

void free_type(int type) {
  if (--type_of(type).header.user == 0) {
    _try_to_free(handle_kind_t::datatype, type);
    drop_ref(handle_kind_t::datatype, type);
  }
}

}  // namespace mpi
