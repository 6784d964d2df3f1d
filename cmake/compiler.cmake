# Language level, warnings, sanitizers and the shape of the build tree.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-Werror>")
# Designated initializers leave the other members at their defaults on purpose.
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>")

if(TAVO_SANITIZE)
  add_compile_options(-fsanitize=${TAVO_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TAVO_SANITIZE})
endif()

# The optimised build is optimised at link time: a short message's road runs through three layers
# in a dozen files, and only the link sees it whole. Inlined across files, the node segment's pool
# lock is an atomic at an offset from a base that starts null, which the overflow check then takes
# for a store into nothing.
set(TAVO_LTO_JOBS 4)
set(TAVO_LTO_COMPILE "$<$<CONFIG:Release>:-flto=${TAVO_LTO_JOBS}>")
add_link_options("$<$<CONFIG:Release>:-flto=${TAVO_LTO_JOBS};-Wno-stringop-overflow>")

find_package(Threads REQUIRED)
