// The data gather/scatter compiler: turns a datatype into the layout program that the transport
// walks once per item to gather or scatter its bytes, and joins the programs of several blocks
// into one program for a collective's whole buffer.
//
// A component used many times is compiled once per compile and called by GOSUB from every use;
// adjacent simple blocks become one piece, an all-simple block list one MCOPY, a dense regular
// type one GOSUB. The stamps and starts live in shared records, so compiles run one at a time
// under the global lock. `dgsp_merge` reads descriptions only and needs no lock.
#pragma once

#include <array>
#include <cstdint>

#include "mpi/core/type_record.h"

namespace mpi {

// The program of an elementary type of `bytes` bytes: COPY {bytes, offset 0}, ITERATE.
using ProgramWords = std::array<std::uint32_t, vorn::copy_words + vorn::iterate_words>;
ProgramWords elementary_program(int bytes);

// Compiles the type. The code buffer of the result is the caller's to free.
vorn::dgsp_descr_t compile_dgsp(int type);

// What the unregistered merge reports of each block's program.
struct block_summary {
  std::int32_t depth;
  std::int32_t density;
  std::int64_t size;
  std::int64_t left_extent;
  std::int64_t right_extent;
  std::int64_t extent;
};

// One program for `n` blocks: block i is counts[i] items of descrs[i] (descrs[0] for all when
// `same`) at displs[i] bytes. Registered (`register_program`): *out receives the handle, which
// the caller frees with _mpi_type_free after moving one item. Unregistered: the description and
// code go to out_descr and out_code (out_code_bytes of room; -1 when it does not fit) and each
// block's summary to summaries.
int dgsp_merge(int n, const std::int64_t* displs, const int* counts,
               const vorn::dgsp_descr_t* const* descrs, int same, tavo_type_t* out,
               vorn::dgsp_descr_t* out_descr, std::uint32_t* out_code, block_summary* summaries,
               int out_code_bytes, int register_program);

}  // namespace mpi
