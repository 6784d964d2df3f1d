// How a Fortran wrapper turns its arguments into those of the C routine it forwards to.
//
// Fortran passes every argument by reference and appends the error argument, then one hidden
// length per character argument. Each argument kind below names the type the wrapper receives
// (`fortran`) and how it becomes the C argument (`to_c`); `Forward` strings the kinds of one
// routine together, so that a routine of the table is its C routine and its list of kinds. The
// wrappers take no lock and check nothing: the C routine does both.
#pragma once

#include <cstdint>
#include <type_traits>

#include "bindings/fortran/sentinels.h"
#include "bindings/fortran/strings.h"
#include "mpi.h"
#include "mpi/core/entry_point.h"

namespace tavo::fortran {

// A scalar input (count, rank, tag, handle, flag, offset): read through the reference.
template <typename T>
struct Value {
  using fortran = const T*;
  static T to_c(fortran value) { return *value; }
};

// An array, a handle array or an output: the address goes through unchanged.
template <typename T>
struct Ref {
  using fortran = T*;
  static T* to_c(fortran address) { return address; }
};

// A procedure passed as a callback: Fortran passes its address, which C stores as the callback
// type of its parameter; the core calls it by the language of the record it lands in.
using FortranProcedure = void();
struct Procedure {
  struct AnyCallback {
    FortranProcedure* routine;
    template <typename F>
    operator F*() const {
      return reinterpret_cast<F*>(routine);
    }
  };
  using fortran = FortranProcedure*;
  static AnyCallback to_c(fortran routine) { return {routine}; }
};

// A character argument, read or written; its hidden length follows the error argument. Only
// hand-written bodies take them.
struct Text {
  using fortran = const char*;
};
struct TextOut {
  using fortran = char*;
};

// A buffer laid out by a datatype: mpi_bottom is the null address of C, so that the datatype's
// displacements are absolute addresses.
struct Buffer {
  using fortran = void*;
  static void* to_c(fortran buffer) {
    return is_one_of(buffer, bottom_addresses()) ? MPI_BOTTOM : buffer;
  }
};

// A buffer of a collective, which may be mpi_in_place, else as Buffer. Also in the collectives
// that refuse in-place operation: C then reports the in-place buffer instead of reading the
// sentinel's four bytes as data.
struct CollectiveBuffer {
  using fortran = void*;
  static void* to_c(fortran buffer) {
    return is_one_of(buffer, in_place_addresses()) ? MPI_IN_PLACE : Buffer::to_c(buffer);
  }
};

// A buffer C takes as it is (the attached send buffer, a window's memory).
struct RawBuffer {
  using fortran = void*;
  static void* to_c(fortran buffer) { return buffer; }
};

// A status or an array of statuses: either sentinel may stand for either.
struct Status {
  using fortran = MPI_Fint*;
  static MPI_Status* to_c(fortran status) {
    if (is_one_of(status, status_ignore_addresses())) return MPI_STATUS_IGNORE;
    if (is_one_of(status, statuses_ignore_addresses())) return MPI_STATUSES_IGNORE;
    return reinterpret_cast<MPI_Status*>(status);
  }
};

// A Fortran status is an array of MPI_STATUS_SIZE integers, only 4-byte aligned; the C status is
// read and written field by field, never as a whole with wider loads.
static_assert(sizeof(MPI_Status) == 10 * sizeof(MPI_Fint));

// The signature of a hand-written body: its arguments, the error argument, then one hidden length
// per character argument.
template <typename... Types>
struct Parameters {};

template <typename Kind>
using HiddenLengthOf =
    std::conditional_t<std::is_same_v<Kind, Text> || std::is_same_v<Kind, TextOut>,
                       Parameters<HiddenLength>, Parameters<>>;

template <typename... Lists>
struct Joined;
template <typename... A>
struct Joined<Parameters<A...>> {
  using type = void(A...);
};
template <typename... A, typename... B, typename... Rest>
struct Joined<Parameters<A...>, Parameters<B...>, Rest...>
    : Joined<Parameters<A..., B...>, Rest...> {};

template <typename... Kinds>
using Subroutine = typename Joined<Parameters<typename Kinds::fortran..., MPI_Fint*>,
                                   HiddenLengthOf<Kinds>...>::type;

template <typename... Kinds>
using SubroutineWithoutError = void(typename Kinds::fortran...);

template <auto c_routine, typename... Kinds>
struct Forward {
  static void call(typename Kinds::fortran... arguments, MPI_Fint* error) {
    *error = c_routine(Kinds::to_c(arguments)...);
  }
};

}  // namespace tavo::fortran

// The eight link names of a Fortran routine, weak aliases of its one hidden body (the tagged forms
// give one body the names of several routines). The body calls
// the C routine by its public name through the procedure linkage table, so that a C profiling
// layer sees the calls of Fortran programs too.
// clang-format off
#define TAVO_FORTRAN_ALIAS(body, tag, label, n)                                               \
  extern "C" TAVO_EXPORTED __attribute__((weak, alias(#body), copy(body))) decltype(body)     \
      tag##_##n asm(label);
#define TAVO_FORTRAN_TAGGED_USER_NAMES(body, tag, upper, lower)                               \
  _Pragma("GCC diagnostic push")                                                              \
  _Pragma("GCC diagnostic ignored \"-Wmissing-attributes\"")                                  \
  TAVO_FORTRAN_ALIAS(body, tag, upper, 0) TAVO_FORTRAN_ALIAS(body, tag, upper "_", 1)         \
  TAVO_FORTRAN_ALIAS(body, tag, upper "__", 2) TAVO_FORTRAN_ALIAS(body, tag, lower, 3)        \
  TAVO_FORTRAN_ALIAS(body, tag, lower "_", 4) TAVO_FORTRAN_ALIAS(body, tag, lower "__", 5)    \
  _Pragma("GCC diagnostic pop")
#define TAVO_FORTRAN_TAGGED_NAMES(body, tag, upper, lower)                                    \
  TAVO_FORTRAN_TAGGED_USER_NAMES(body, tag, upper, lower)                                     \
  _Pragma("GCC diagnostic push")                                                              \
  _Pragma("GCC diagnostic ignored \"-Wmissing-attributes\"")                                  \
  TAVO_FORTRAN_ALIAS(body, tag, "p" lower, 6) TAVO_FORTRAN_ALIAS(body, tag, "p" lower "__", 7) \
  _Pragma("GCC diagnostic pop")
#define TAVO_FORTRAN_USER_NAMES(body, upper, lower) \
  TAVO_FORTRAN_TAGGED_USER_NAMES(body, body, upper, lower)
#define TAVO_FORTRAN_NAMES(body, upper, lower) TAVO_FORTRAN_TAGGED_NAMES(body, body, upper, lower)
// clang-format on

// Opens the hidden body of Fortran routine `lower`; the parameters and body follow.
#define TAVO_FORTRAN_BODY(lower) \
  extern "C" __attribute__((visibility("hidden"))) void tavo_fortran_##lower

// Declares the hand-written body of a routine of the table with the signature its row gives; a
// body defined with other parameters is a conflicting declaration of a C function and fails.
#define TAVO_FORTRAN_OWN(lower, signature, ...)                                            \
  extern "C" __attribute__((visibility("hidden"))) ::tavo::fortran::signature<__VA_ARGS__> \
      tavo_fortran_##lower;
#define TAVO_FORTRAN_OWN_FUNCTION(lower, result) \
  extern "C" __attribute__((visibility("hidden"))) result tavo_fortran_##lower();

// The parameter and argument lists of a table routine, one per kind.
// clang-format off
#define TAVO_F_COUNT(...) TAVO_F_COUNT_(__VA_ARGS__ __VA_OPT__(,) 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define TAVO_F_COUNT_(a, b, c, d, e, f, g, h, i, j, k, l, m, n, ...) n
#define TAVO_F_JOIN(a, b) TAVO_F_JOIN_(a, b)
#define TAVO_F_JOIN_(a, b) a##b
#define TAVO_F_P(k, n) typename k::fortran a##n,
#define TAVO_F_PARAMS_0()
#define TAVO_F_PARAMS_1(k0) TAVO_F_P(k0, 0)
#define TAVO_F_PARAMS_2(k0, k1) TAVO_F_PARAMS_1(k0) TAVO_F_P(k1, 1)
#define TAVO_F_PARAMS_3(k0, k1, k2) TAVO_F_PARAMS_2(k0, k1) TAVO_F_P(k2, 2)
#define TAVO_F_PARAMS_4(k0, k1, k2, k3) TAVO_F_PARAMS_3(k0, k1, k2) TAVO_F_P(k3, 3)
#define TAVO_F_PARAMS_5(k0, k1, k2, k3, k4) TAVO_F_PARAMS_4(k0, k1, k2, k3) TAVO_F_P(k4, 4)
#define TAVO_F_PARAMS_6(k0, k1, k2, k3, k4, k5) TAVO_F_PARAMS_5(k0, k1, k2, k3, k4) TAVO_F_P(k5, 5)
#define TAVO_F_PARAMS_7(k0, k1, k2, k3, k4, k5, k6) \
  TAVO_F_PARAMS_6(k0, k1, k2, k3, k4, k5) TAVO_F_P(k6, 6)
#define TAVO_F_PARAMS_8(k0, k1, k2, k3, k4, k5, k6, k7) \
  TAVO_F_PARAMS_7(k0, k1, k2, k3, k4, k5, k6) TAVO_F_P(k7, 7)
#define TAVO_F_PARAMS_9(k0, k1, k2, k3, k4, k5, k6, k7, k8) \
  TAVO_F_PARAMS_8(k0, k1, k2, k3, k4, k5, k6, k7) TAVO_F_P(k8, 8)
#define TAVO_F_PARAMS_10(k0, k1, k2, k3, k4, k5, k6, k7, k8, k9) \
  TAVO_F_PARAMS_9(k0, k1, k2, k3, k4, k5, k6, k7, k8) TAVO_F_P(k9, 9)
#define TAVO_F_PARAMS_11(k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10) \
  TAVO_F_PARAMS_10(k0, k1, k2, k3, k4, k5, k6, k7, k8, k9) TAVO_F_P(k10, 10)
#define TAVO_F_PARAMS_12(k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11) \
  TAVO_F_PARAMS_11(k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10) TAVO_F_P(k11, 11)
#define TAVO_F_PARAMS_13(k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11, k12) \
  TAVO_F_PARAMS_12(k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11) TAVO_F_P(k12, 12)
#define TAVO_F_ARGS_0
#define TAVO_F_ARGS_1 a0,
#define TAVO_F_ARGS_2 TAVO_F_ARGS_1 a1,
#define TAVO_F_ARGS_3 TAVO_F_ARGS_2 a2,
#define TAVO_F_ARGS_4 TAVO_F_ARGS_3 a3,
#define TAVO_F_ARGS_5 TAVO_F_ARGS_4 a4,
#define TAVO_F_ARGS_6 TAVO_F_ARGS_5 a5,
#define TAVO_F_ARGS_7 TAVO_F_ARGS_6 a6,
#define TAVO_F_ARGS_8 TAVO_F_ARGS_7 a7,
#define TAVO_F_ARGS_9 TAVO_F_ARGS_8 a8,
#define TAVO_F_ARGS_10 TAVO_F_ARGS_9 a9,
#define TAVO_F_ARGS_11 TAVO_F_ARGS_10 a10,
#define TAVO_F_ARGS_12 TAVO_F_ARGS_11 a11,
#define TAVO_F_ARGS_13 TAVO_F_ARGS_12 a12,
// clang-format on

// The C routines are referenced weakly, so that the library links while some of its rooms are
// still without their entry points; a program can only reach a routine that exists.
#define TAVO_F_PRAGMA(text) _Pragma(#text)

// One routine of the table: its Fortran names, the C routine it forwards to and the kinds of its
// arguments before the error argument. Names are strings, so that an upper-case name that is
// also a C macro stays as written.
#define TAVO_FORTRAN_ROUTINE(upper, lower, c_routine, ...)                                 \
  TAVO_F_PRAGMA(weak c_routine)                                                            \
  TAVO_FORTRAN_BODY(lower)                                                                 \
  (TAVO_F_JOIN(TAVO_F_PARAMS_, TAVO_F_COUNT(__VA_ARGS__))(__VA_ARGS__) MPI_Fint * error) { \
    ::tavo::fortran::Forward<&c_routine __VA_OPT__(, ) __VA_ARGS__>::call(                 \
        TAVO_F_JOIN(TAVO_F_ARGS_, TAVO_F_COUNT(__VA_ARGS__)) error);                       \
  }                                                                                        \
  TAVO_FORTRAN_NAMES(tavo_fortran_##lower, #upper, #lower)
