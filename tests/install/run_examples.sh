#!/usr/bin/env bash
# Builds every MPI program in examples/ with the compiler wrappers in BIN_DIR, runs each as a job of
# four tasks on two nodes of this machine through BIN_DIR's mpiexec, and compares what it printed,
# each task's lines in order, with examples/expected/NAME.txt, where HOST stands for this machine's
# name.
#   run_examples.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
host=$(hostname | sed 's/[.]/[.]/g')
work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-examples-XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
ran=0
for source in "$examples"/*.c "$examples"/*.cpp "$examples"/*.f90; do
  # An example that sits below the MPI interface has no wrapper to build it.
  grep -qiE '^#include <mpi\.h>|^ *use mpi$' "$source" || continue
  name=$(basename "${source%.*}")
  case "$source" in
    *.c) wrapper=mpicc ;;
    *.cpp) wrapper=mpicxx ;;
    *) wrapper=mpifort ;;
  esac
  if ! "$bin/$wrapper" --version >/dev/null 2>&1; then
    echo "$name: skipped, $wrapper finds no compiler"
    continue
  fi
  expected="$examples/expected/$name.txt"
  if [ ! -f "$expected" ]; then
    echo "$name: no expected output in $expected"
    failed=1
    continue
  fi

  "$bin/$wrapper" -Wall -Werror -o "$work/$name" "$source"
  status=0
  (cd "$work" && timeout 120 "$bin/mpiexec" -n 4 --hosts 127.0.0.1:2,127.0.0.2:2 --label \
    "./$name") >"$work/$name.out" 2>&1 || status=$?
  # Lines of different tasks may interleave; each task's own keep their order.
  sed "s/\b$host\b/HOST/g" "$work/$name.out" | sort -s -t: -k1,1n >"$work/$name.sorted"
  if [ "$status" != 0 ] || ! cmp -s "$expected" "$work/$name.sorted"; then
    echo "$name: ended with status $status, printing:"
    cat "$work/$name.out"
    diff "$expected" "$work/$name.sorted" || true
    failed=1
  else
    echo "$name: as expected"
  fi
  ran=$((ran + 1))
done
if [ "$ran" = 0 ]; then
  echo "no example ran"
  exit 1
fi
exit "$failed"
