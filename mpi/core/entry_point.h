// How a routine of the C interface is defined, and how it leaves the shared library.
//
// A routine X is one body, MPI__X, under three names. MPI__X itself is hidden: the library calls
// its own routines only by these names, so neither a profiling layer nor a program's symbol of the
// same name can come between. PMPI_X is an exported alias of the body. MPI_X is an exported weak
// alias of it too: a profiling library (or an object linked with the static library) that defines
// MPI_X takes the application's calls, and reaches the library through PMPI_X.
//
//   MPI_ENTRY(int, Comm_rank, MPI_Comm comm, int* rank) {
//     Entry call{"MPI_Comm_rank"};
//     ...
//   }
//
// The aliases are declared with the type of the body, so a body whose parameters differ from the
// prototype in mpi.h does not compile.
#pragma once

#include "mpi.h"

// Gives a symbol of the library the default visibility: used for the few names the library
// exports beside the routines (launcher entry points, job-control calls, exported data).
#define TAVO_EXPORTED __attribute__((visibility("default")))

// Exports the hidden body `body` as `profiling` and as the weak `name`. The compiler may find
// later that a body cannot throw and then warns that the aliases, declared before it, do not say
// so; they are the same code under other names, so the warning is silenced here.
// clang-format off
#define TAVO_EXPORT_ALIASES(body, profiling, name)                                               \
  _Pragma("GCC diagnostic push")                                                                 \
  _Pragma("GCC diagnostic ignored \"-Wmissing-attributes\"")                                     \
  extern "C" TAVO_EXPORTED __attribute__((alias(#body), copy(body))) decltype(body) profiling;  \
  extern "C" TAVO_EXPORTED __attribute__((weak, alias(#body), copy(body))) decltype(body) name; \
  _Pragma("GCC diagnostic pop")
// clang-format on

// Opens the definition of routine MPI_<name>; the body follows in braces.
#define MPI_ENTRY(result, name, ...)                                                \
  extern "C" __attribute__((visibility("hidden"))) result MPI__##name(__VA_ARGS__); \
  TAVO_EXPORT_ALIASES(MPI__##name, PMPI_##name, MPI_##name)                         \
  extern "C" result MPI__##name(__VA_ARGS__)

// The same for the nonblocking collectives MPE_I<x>, whose profiling names are PMPE_I<x>.
#define MPE_ENTRY(result, name, ...)                                                \
  extern "C" __attribute__((visibility("hidden"))) result MPE__##name(__VA_ARGS__); \
  TAVO_EXPORT_ALIASES(MPE__##name, PMPE_##name, MPE_##name)                         \
  extern "C" result MPE__##name(__VA_ARGS__)
