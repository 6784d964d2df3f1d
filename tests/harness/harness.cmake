# How a test program is built and registered.

# Turns a placement into mpiexec arguments and a task count:
#   4        four tasks on one node
#   3x2      three nodes of two tasks
#   2+3+1    nodes of two, three and one tasks
#   1+1/5    five tasks dealt round the nodes, here one at a time
function(tavo_placement placement out_arguments out_tasks)
  if(placement MATCHES "^([0-9]+)x([0-9]+)$")
    string(REPEAT "${CMAKE_MATCH_2};" ${CMAKE_MATCH_1} counts)
    set(tasks "")
  elseif(placement MATCHES "^([0-9+]+)/?([0-9]*)$")
    set(tasks "${CMAKE_MATCH_2}")
    string(REPLACE "+" ";" counts "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "Unreadable placement '${placement}'")
  endif()
  set(node 0)
  set(sum 0)
  set(hosts "")
  foreach(count ${counts})
    math(EXPR node "${node} + 1")
    math(EXPR sum "${sum} + ${count}")
    list(APPEND hosts "127.0.0.${node}:${count}")
  endforeach()
  if(NOT tasks)
    set(tasks ${sum})
  endif()
  list(JOIN hosts "," hosts)
  set(${out_arguments} -n ${tasks} --hosts ${hosts} PARENT_SCOPE)
  set(${out_tasks} ${tasks} PARENT_SCOPE)
endfunction()

# tavo_test(<name> {SOURCES <file>... LINK <library>... | PROGRAM <target>}
#           [PLACEMENTS <placement>...] [SETTINGS <VAR=value[,VAR=value...] | default>...]
#           [FILTER <GoogleTest filter>] [TIMEOUT <seconds>] [PROCESSORS <count>] [THREADS]
#           [ALONE])
#
# Builds a test program (or takes one already built) and registers one run for each placement and
# each setting. Without PLACEMENTS the program runs as one plain process. LINK names its main:
# GTest::gmock_main for a plain process, job_main for a job below the MPI layer, mpi_main for an
# MPI program. THREADS marks the runs that ThreadSanitizer repeats. ALONE runs them while no other
# test runs: for tests of which thread answers first, which a machine whose cores are all taken
# decides by the scheduler's choice.
function(tavo_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "THREADS;ALONE" "PROGRAM;FILTER;TIMEOUT;PROCESSORS"
                        "SOURCES;LINK;PLACEMENTS;SETTINGS")
  if(NOT arg_PROGRAM)
    set(arg_PROGRAM ${name})
    add_executable(${name} ${arg_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${arg_LINK})
    # Tests compile faster unoptimised, and their speed is the library's.
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Og>)
  endif()
  if(arg_PLACEMENTS)
    add_dependencies(${arg_PROGRAM} mpiexec)
  else()
    set(arg_PLACEMENTS alone)
  endif()
  if(NOT arg_SETTINGS)
    set(arg_SETTINGS default)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(labels "")
  if(arg_THREADS)
    set(labels threads)
  endif()
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)

  foreach(placement IN LISTS arg_PLACEMENTS)
    set(run ${name})
    set(command $<TARGET_FILE:${arg_PROGRAM}>)
    set(processors 1)
    if(NOT placement STREQUAL "alone")
      tavo_placement(${placement} arguments processors)
      list(PREPEND command $<TARGET_FILE:mpiexec> ${arguments})
      string(APPEND run ":${placement}")
    endif()
    if(arg_FILTER)
      list(APPEND command --gtest_filter=${arg_FILTER})
    endif()
    if(arg_PROCESSORS)
      set(processors ${arg_PROCESSORS})
    endif()
    if(processors GREATER cores)
      set(processors ${cores})
    endif()
    foreach(setting IN LISTS arg_SETTINGS)
      set(test ${run})
      set(environment "")
      if(NOT setting STREQUAL "default")
        string(APPEND test ":${setting}")
        string(REGEX REPLACE ",([A-Z_][A-Z0-9_]*=)" ";\\1" environment "${setting}")
      endif()
      add_test(NAME ${test} COMMAND ${command})
      set_tests_properties(${test} PROPERTIES TIMEOUT ${arg_TIMEOUT} PROCESSORS ${processors}
        ENVIRONMENT "${environment}" LABELS "${labels}")
      if(arg_ALONE)
        set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)
      endif()
    endforeach()
  endforeach()
endfunction()

# tavo_wrapped_cxx_job(<name> <source>...)
#
# Builds a C++ job test as a user builds an MPI program: with mpicxx, which links the library,
# and the test harness as plain sources. <name> is then a program for tavo_test(PROGRAM).
function(tavo_wrapped_cxx_job name)
  set(program ${CMAKE_CURRENT_BINARY_DIR}/${name}_job)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  list(APPEND sources ${PROJECT_SOURCE_DIR}/tests/harness/mpi_main.cpp
       ${PROJECT_SOURCE_DIR}/tests/harness/task_reporter.cpp)
  add_custom_command(OUTPUT ${program}
    COMMAND ${PROJECT_BINARY_DIR}/bin/mpicxx -std=c++20 -Og -g -Wall -Wextra -Werror
            -I${PROJECT_SOURCE_DIR} -o ${program} ${sources} -lgmock -lgtest -pthread
    DEPENDS mpi public_headers ${sources} ${PROJECT_SOURCE_DIR}/tests/harness/task_reporter.h
    COMMENT "Building ${name} with mpicxx")
  add_custom_target(${name}_program ALL DEPENDS ${program})
  add_executable(${name} IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${program})
  add_dependencies(${name} ${name}_program)
endfunction()
