#include "mpi/datatype/layout_programs.h"

#include <cstdlib>

#include "mpi/datatype/program_compiler.h"
#include "mpi/datatype/type_build.h"

namespace mpi {

tavo_type_t _make_elementary_tavo_type(int bytes) {
  const ProgramWords code = elementary_program(bytes);
  const vorn::dgsp_descr_t descr = {
      .code = code.data(),
      .code_words = int(code.size()),
      .depth = 1,
      .density = vorn::Density::dense,
      .size = bytes,
      .extent = bytes,
      .left_extent = 0,
      .right_extent = bytes,
  };
  tavo_type_t program = nullptr;
  if (const int rc = tavo::tavo_type_create(&descr, &program)) _tavo_error(rc);
  return program;
}

void _mpi_make_tavo_type(int type) {
  if (type_of(type).tavo_type != nullptr) return;
  vorn::dgsp_descr_t descr = compile_dgsp(type);
  // The transport keeps its own copy of the code.
  const int rc = tavo::tavo_type_create(&descr, &type_of(type).tavo_type);
  std::free(const_cast<std::uint32_t*>(descr.code));
  if (rc != 0) _tavo_error(rc);
}

int _mpi_type_dgsp(const vorn::dgsp_descr_t* descr) {
  const int h = _fresh_typerec(0);
  type_rec& t = type_of(h);
  t.size = descr->size;
  t.extent = descr->extent;
  if (const int rc = tavo::tavo_type_create(descr, &t.tavo_type)) _tavo_error(rc);
  return h;
}

void _mpi_type_free(tavo_type_t* program) {
  if (const int rc = tavo::tavo_type_free(program)) _tavo_error(rc);
}

void _mpi_pack(const void* inbuf, int count, tavo_type_t type, void* outbuf, std::int64_t outsize,
               std::int64_t* position) {
  if (const int rc = tavo::tavo_pack(inbuf, count, type, outbuf, outsize, position))
    _tavo_error(rc);
}

void _mpi_unpack(const void* inbuf, std::int64_t insize, std::int64_t* position, void* outbuf,
                 int count, tavo_type_t type) {
  if (const int rc = tavo::tavo_unpack(inbuf, insize, position, outbuf, count, type))
    _tavo_error(rc);
}

}  // namespace mpi
