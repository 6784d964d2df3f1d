/*
 * Adapts a datatype's transport program to a single operation. operation_program copies the type's
 * description, writes an optional accumulate instruction and the type's own words into the
 * caller's vector, and multiplies the count into the first instruction when the data are dense.
 * The two size functions give the matching byte counts, in which a short_int element takes 8 bytes
 * instead of 6.
 */
#include "mpi/win/operation_programs.h"

#include <cstring>

#include "mpi/core/type_record.h"
#include "mpi/win/batch.h"

namespace mpi::win {

namespace {

// MPI_SHORT_INT's data bytes in an element, and the bytes of its extent in which it travels.
constexpr std::int64_t short_int_data = 6;
constexpr std::int64_t short_int_wire = 8;

}  // namespace

// Three MPI_SHORT_INT elements hold 18 data bytes, so the result is 18 / 6 * 8 = 24.
std::int64_t accumulate_size(int type) {
  const std::int64_t size = type_of(type).size;
  return type_of(type).basic_type == dt::short_int ? size / short_int_data * short_int_wire : size;
}

std::int32_t accumulate_element_size(int basic_type) {
  return basic_type == dt::short_int ? std::int32_t(short_int_wire)
                                     : std::int32_t(type_of(basic_type).size);
}

vorn::dgsp_descr_t operation_program(int type, std::int64_t& count, int op, bool with_accumulate,
                                     std::int32_t element_size, std::vector<std::uint32_t>& code) {
  const vorn::dgsp_descr_t& p = *type_of(type).tavo_type;
  code.clear();
  if (with_accumulate)
    code = {std::uint32_t(vorn::Op::accumulate), std::uint32_t(op),
            std::uint32_t(type_of(type).basic_type)};
  append_program(code, p, op, type_of(type).basic_type);
  vorn::dgsp_descr_t d = p;
  d.code_words = std::int32_t(code.size());
  if (type_of(type).basic_type == dt::short_int && op >= 0) {
    d.size = d.size / short_int_data * short_int_wire;
    // With 8 bytes on the wire the pair fills its extent, so its count can be folded below.
    if (type == dt::short_int) d.density = vorn::Density::dense;
  }
  const std::size_t prefix = with_accumulate ? vorn::accumulate_words : 0;
  if (count > 1 && d.density == vorn::Density::dense) {
    // The count goes into a copy's length or into another kernel's repetitions. Both are 64-bit
    // fields lying across 32-bit words, hence memcpy.
    if (vorn::Op(code[prefix]) == vorn::Op::copy) {
      std::int64_t len;
      std::memcpy(&len, &code[prefix + 2], sizeof len);
      len *= count;
      std::memcpy(&code[prefix + 2], &len, sizeof len);
    } else {
      std::int64_t reps;
      std::memcpy(&reps, &code[prefix + 4], sizeof reps);
      reps *= count;
      std::memcpy(&code[prefix + 4], &reps, sizeof reps);
    }
    d.extent *= count;
    d.size *= count;
    d.right_extent = d.left_extent + d.size;
    count = 1;
  }
  d.density = vorn::Density::general;
  d.element_size = element_size;
  return d;
}

}  // namespace mpi::win
