# cmake -DHEADER=<mpi.h> -DOUT=<file.c> -P header_names.cmake
#
# Writes a C file that takes the address of every routine that HEADER declares and of every
# callback constant that it defines, in a table named by the macro NAMES_TABLE. A program built from
# it links only when the library exports each of them under the name the header gives.
#
# A callback constant is a macro whose value is a declared routine (MPI_COMM_DUP_FN) or a null
# pointer cast to one of the header's callback types (MPI_COMM_NULL_COPY_FN). A macro with
# parameters has no address; the header has none, and this script refuses one so that it cannot
# slip past.

cmake_minimum_required(VERSION 3.25)

file(READ ${HEADER} text)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")

string(REGEX MATCHALL "#define [A-Za-z_][A-Za-z_0-9]*[^\n]*" macros "${text}")
string(REGEX REPLACE "#[^\n]*" " " text "${text}")
string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
# A semicolon separates the items of a list here; a brace ends a declaration as well.
string(REPLACE ";" "}" text "${text}")

# The callback types: typedefs of function types.
string(REGEX MATCHALL "typedef [a-z]+ [A-Za-z_][A-Za-z_0-9]*\\(" typedefs "${text}")
list(TRANSFORM typedefs REPLACE "typedef [a-z]+ ([A-Za-z_0-9]+)\\(" "\\1")

# The routines: declarations at the outer level, after the typedefs have gone.
string(REGEX REPLACE "typedef [^}]*}" "}" declarations "${text}")
string(REGEX MATCHALL "[{}] ?(int|double|void) [A-Za-z_][A-Za-z_0-9]*\\(" routines
       "${declarations}")
list(TRANSFORM routines REPLACE "^[{}] ?[a-z]+ ([A-Za-z_0-9]+)\\($" "\\1")
list(REMOVE_DUPLICATES routines)
list(LENGTH routines declared)
if(declared EQUAL 0)
  message(FATAL_ERROR "${HEADER} reads as declaring no routine")
endif()

set(rows "")
foreach(routine IN LISTS routines)
  string(APPEND rows "  {\"${routine}\", (header_address)${routine}, 0},\n")
endforeach()

foreach(macro IN LISTS macros)
  if(macro MATCHES "^#define ([A-Za-z_0-9]+)\\(")
    message(FATAL_ERROR "${HEADER}: ${CMAKE_MATCH_1} takes parameters; give it a case here")
  endif()
  if(NOT macro MATCHES "^#define ([A-Za-z_0-9]+) +(.*[^ ]) *$")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(value "${CMAKE_MATCH_2}")
  if(value IN_LIST routines)
    string(APPEND rows "  {\"${name}\", (header_address)${name}, 0},\n")
  elseif(value MATCHES "^\\(\\(([A-Za-z_0-9]+) ?\\*\\) ?0\\)$" AND CMAKE_MATCH_1 IN_LIST typedefs)
    string(APPEND rows "  {\"${name}\", (header_address)${name}, 1},\n")
  endif()
endforeach()

file(WRITE ${OUT}
"/* Written from mpi.h by header_names.cmake. */
#include \"mpi.h\"
#include \"header_names.h\"

const struct header_name NAMES_TABLE[] = {
${rows}  {0, 0, 0}
};
")
