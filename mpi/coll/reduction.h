// The reduction operators: the table of typed kernels behind the thirteen predefined operators,
// their dispatchers, and the operator record. Written once at start-up, read-only afterwards, so
// kernels run in any thread (callback threads drive nonblocking reductions) without a lock.
#pragma once

#include <cstdint>

namespace mpi::coll {

// Predefined datatype handles that have a kernel for some operator. The numbers are the handles.
enum class Basic : int {
  byte = 2,
  short_ = 7,
  int_ = 8,
  long_ = 9,
  unsigned_short = 10,
  unsigned_ = 11,
  unsigned_long = 12,
  float_ = 13,
  double_ = 14,
  long_double = 15,
  integer2 = 17,
  integer4 = 18,
  real4 = 19,
  real8 = 20,
  complex8 = 22,
  complex16 = 23,
  logical4 = 27,
  float_int = 29,
  double_int = 30,
  long_int = 31,
  two_int = 32,
  short_int = 33,
  long_double_int = 34,
  two_real = 35,
  two_double_precision = 36,
  two_integer = 37,
  long_long_int = 39,
  unsigned_long_long = 40,
  integer8 = 42,
  logical8 = 43,
  long_long = 44,
  integer = 45,
  real = 46,
  double_precision = 47,
  complex = 48,
  double_complex = 49,
  logical = 50,
};
inline constexpr int predefined_types = 51;

// Predefined operator handles, in creation order.
enum class Op : int {
  max,
  min,
  sum,
  prod,
  maxloc,
  minloc,
  band,
  bor,
  bxor,
  land,
  lor,
  lxor,
  replace
};
inline constexpr int predefined_ops = 13;

// inout[i] = in[i] op inout[i] for i below *len; nothing when *len <= 0.
using Kernel = void (*)(const void* in, void* inout, const int* len);
// The application's signature, which the dispatchers share.
using UserFunction = void (*)(void* in, void* inout, int* len, int* datatype);

// The kernel for a predefined operator on a predefined datatype, or null when the pair is refused.
Kernel kernel_for(int op, int datatype);

// The dispatcher of a predefined operator: looks up the kernel by the datatype argument.
UserFunction dispatcher_of(Op op);

// Whether the predefined operator is commutative (all but MPI_REPLACE).
constexpr bool commutes(Op op) { return op != Op::replace; }

// An operator as the collectives hold it. `language` 0 marks a function supplied through the C++
// bindings, which is called through their trampoline.
struct op_rec_view {
  UserFunction fn;
  std::uint32_t commute;
  std::uint32_t language;
};

// Calls the C++ trampoline; filled by the bindings, null until they load.
using CppReduceTrampoline = void (*)(UserFunction fn, void* in, void* inout, int* len, int* type);
extern CppReduceTrampoline cpp_reduce_trampoline;

// Applies an operator: inout = in op inout over len elements of `datatype`.
inline void apply(const op_rec_view& op, const void* in, void* inout, int len, int datatype) {
  if (op.language != 0 || cpp_reduce_trampoline == nullptr) {
    op.fn(const_cast<void*>(in), inout, &len, &datatype);
  } else {
    cpp_reduce_trampoline(op.fn, const_cast<void*>(in), inout, &len, &datatype);
  }
}

}  // namespace mpi::coll
