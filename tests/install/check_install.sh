#!/usr/bin/env bash
# Installs a build tree into a fresh prefix, takes the build tree away, and builds and runs an
# outside CMake project that finds the library with find_package(MPI) for C, C++ and Fortran,
# a C program compiled with pkg-config's flags, and the examples built with the installed wrappers.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-install-XXXXXX")
away="$build.away"
restore() {
  [ -d "$away" ] && mv "$away" "$build"
  [ -n "${KEEP_INSTALL_CHECK:-}" ] || rm -rf "$work"
}
trap restore EXIT

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
mv "$build" "$away"

# Nothing installed may point into the build tree: no run path of a program or library, no line
# of a script or pkg-config file. (Debugging information may still name the sources.)
while IFS= read -r -d '' file; do
  if head -c 4 "$file" | grep -q "ELF"; then
    readelf -d "$file" | grep -E "RPATH|RUNPATH" | grep -F "$build" && bad="$file"
  else
    grep -lF "$build" "$file" && bad="$file"
  fi
done < <(find "$prefix" -type f -print0)
if [ -n "${bad:-}" ]; then
  echo "installed files name the build tree $build"
  exit 1
fi

cmake -S "$here/fixtures/outside_project" -B "$work/outside" -G Ninja -DMPI_HOME="$prefix" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
ninja -C "$work/outside" >/dev/null

PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cc -o "$work/outside/hello_pc" \
  "$here/fixtures/outside_project/hello.c" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs mpi)

for program in hello_c hello_cxx hello_fortran hello_pc; do
  output=$("$prefix/bin/mpiexec" -n 2 "$work/outside/$program" | sort)
  expected=$'hello from 0 of 2\nhello from 1 of 2'
  if [ "$output" != "$expected" ]; then
    printf '%s printed:\n%s\n' "$program" "$output"
    exit 1
  fi
done
"$here/run_examples.sh" "$prefix/bin"
echo "The installed tree builds and runs C, C++ and Fortran programs without the build tree"
