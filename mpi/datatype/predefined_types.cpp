#include "mpi/datatype/predefined_types.h"

#include <cstring>

#include "mpi/core/memory.h"
#include "mpi/datatype/layout_programs.h"
#include "mpi/datatype/type_build.h"

namespace mpi {

namespace {

// The elementary programs by element size: 1 byte is the transport's own.
enum class Program { none, byte, e2, e4, e8, e16, e32 };

struct Predefined {
  const char* name;
  int size;
  Program program;
  type_class klass;
};

// Rows 29 to 38 are the pair types, built below; their rows here carry only the name and class.
constexpr Predefined predefined_types[dt::count] = {
    {"MPI_LB", 0, Program::none, class_none},
    {"MPI_UB", 0, Program::none, class_none},
    {"MPI_BYTE", 1, Program::byte, class_none},
    {"MPI_PACKED", 1, Program::byte, class_none},
    {"MPI_CHAR", 1, Program::byte, class_none},
    {"MPI_UNSIGNED_CHAR", 1, Program::byte, class_none},
    {"MPI_SIGNED_CHAR", 1, Program::byte, class_none},
    {"MPI_SHORT", 2, Program::e2, class_none},
    {"MPI_INT", 4, Program::e4, class_none},
    {"MPI_LONG", 8, Program::e8, class_machine_sized},
    {"MPI_UNSIGNED_SHORT", 2, Program::e2, class_none},
    {"MPI_UNSIGNED", 4, Program::e4, class_none},
    {"MPI_UNSIGNED_LONG", 8, Program::e8, class_machine_sized},
    {"MPI_FLOAT", 4, Program::e4, class_none},
    {"MPI_DOUBLE", 8, Program::e8, class_none},
    {"MPI_LONG_DOUBLE", 16, Program::e16, class_none},
    {"MPI_INTEGER1", 1, Program::byte, class_none},
    {"MPI_INTEGER2", 2, Program::e2, class_none},
    {"MPI_INTEGER4", 4, Program::e4, class_none},
    {"MPI_REAL4", 4, Program::e4, class_none},
    {"MPI_REAL8", 8, Program::e8, class_none},
    {"MPI_REAL16", 16, Program::e16, class_machine_sized},
    {"MPI_COMPLEX8", 8, Program::e8, class_none},
    {"MPI_COMPLEX16", 16, Program::e16, class_none},
    {"MPI_COMPLEX32", 32, Program::e32, class_machine_sized},
    {"MPI_LOGICAL1", 1, Program::byte, class_none},
    {"MPI_LOGICAL2", 2, Program::e2, class_none},
    {"MPI_LOGICAL4", 4, Program::e4, class_none},
    {"MPI_CHARACTER", 1, Program::byte, class_none},
    {"MPI_FLOAT_INT", 8, Program::e8, class_none},
    {"MPI_DOUBLE_INT", 12, Program::none, class_none},
    {"MPI_LONG_INT", 12, Program::none, class_none},
    {"MPI_2INT", 8, Program::e8, class_none},
    {"MPI_SHORT_INT", 6, Program::none, class_none},
    {"MPI_LONG_DOUBLE_INT", 20, Program::none, class_none},
    {"MPI_2REAL", 8, Program::e8, class_none},
    {"MPI_2DOUBLE_PRECISION", 16, Program::e16, class_none},
    {"MPI_2INTEGER", 8, Program::e8, class_none},
    {"MPI_2COMPLEX", 16, Program::e16, class_none},
    {"MPI_LONG_LONG_INT", 8, Program::e8, class_none},
    {"MPI_UNSIGNED_LONG_LONG", 8, Program::e8, class_none},
    {"MPI_WCHAR", 4, Program::e4, class_wide_char},
    {"MPI_INTEGER8", 8, Program::e8, class_none},
    {"MPI_LOGICAL8", 8, Program::e8, class_none},
    {"MPI_LONG_LONG", 8, Program::e8, class_none},
    {"MPI_INTEGER", 4, Program::e4, class_none},
    {"MPI_REAL", 4, Program::e4, class_none},
    {"MPI_DOUBLE_PRECISION", 8, Program::e8, class_none},
    {"MPI_COMPLEX", 8, Program::e8, class_none},
    {"MPI_DOUBLE_COMPLEX", 16, Program::e16, class_none},
    {"MPI_LOGICAL", 4, Program::e4, class_none},
};

bool elementary(int handle) { return handle <= dt::character || handle >= dt::long_long_int; }

void name_it(int handle) {
  const char* name = predefined_types[handle].name;
  const std::size_t bytes = std::strlen(name) + 1;
  type_of(handle).name = static_cast<char*>(_mem_alloc(bytes));
  std::memcpy(type_of(handle).name, name, bytes);
}

// A pair of one element each, struct-built; `hint` says how far its density is checked.
int pair(int first, int second, std::int64_t second_disp, DensityHint hint) {
  const int blocklens[2] = {1, 1};
  const std::int64_t displs[2] = {0, second_disp};
  const int types[2] = {first, second};
  return _make_compound_type(2, blocklens, displs, types, hint, BlockForm::struct_, 1);
}

int twin(int of, std::int64_t stride) { return _make_unitype(1, 2, stride, of, 1); }

}  // namespace

const char* predefined_type_name(int type) { return predefined_types[type].name; }

void _make_types() {
  tavo_type_t programs[] = {nullptr,
                            vorn::VORN_BYTE,
                            _make_elementary_tavo_type(2),
                            _make_elementary_tavo_type(4),
                            _make_elementary_tavo_type(8),
                            _make_elementary_tavo_type(16),
                            _make_elementary_tavo_type(32)};
  auto program = [&](Program p) { return programs[static_cast<int>(p)]; };

  for (int h = 0; h < dt::count; ++h) {
    const Predefined& p = predefined_types[h];
    int made;
    if (elementary(h)) {
      made = _make_type(p.size, program(p.program));
    } else if (h == dt::float_int) {
      made = pair(dt::float_, dt::int_, 4, DensityHint::mark_both);
    } else if (h == dt::double_int) {
      made = pair(dt::double_, dt::int_, 8, DensityHint::check_both);
    } else if (h == dt::long_int) {
      made = pair(dt::long_, dt::int_, 8, DensityHint::check_both);
    } else if (h == dt::long_double_int) {
      made = pair(dt::long_double, dt::int_, 16, DensityHint::check_both);
    } else if (h == dt::short_int) {
      made = pair(dt::short_, dt::int_, 4, DensityHint::none);
    } else {
      constexpr struct {
        int type, of, stride;
      } twins[] = {{dt::two_int, dt::int_, 8},
                   {dt::two_real, dt::real4, 8},
                   {dt::two_double_precision, dt::real8, 16},
                   {dt::two_integer, dt::integer4, 8},
                   {dt::two_complex, dt::complex8, 16}};
      int of = 0, stride = 0;
      for (const auto& t : twins)
        if (t.type == h) of = t.of, stride = t.stride;
      made = twin(of, stride);
      type_of(made).flags |= type_flag::contiguous | type_flag::dense;
    }
    type_rec& t = type_of(made);
    if (!elementary(h)) {
      t.flags |= type_flag::committed;
      t.basic_type = made;
      if (p.program != Program::none) {
        t.tavo_type = program(p.program);
      } else {
        _mpi_make_tavo_type(made);
      }
    }
    if (p.klass != class_none) t.klass = p.klass;
    name_it(made);
  }
}

}  // namespace mpi
