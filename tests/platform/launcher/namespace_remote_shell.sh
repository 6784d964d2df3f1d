#!/bin/sh
# Stands in for a remote shell between the test's network namespaces: "namespace_remote_shell.sh
# host /path/to/node_daemon" runs the daemon in the namespace that carries the host's address, in
# an environment as bare as a fresh login's. The map of addresses to namespaces is the file that
# TAVO_NAMESPACE_MAP names, one "address namespace" pair a line.
if [ "$#" -ne 2 ]; then
  echo "namespace remote shell: expected a host and a command, got $#: $*" >&2
  exit 2
fi
space=$(awk -v host="$1" '$1 == host { print $2 }' "${TAVO_NAMESPACE_MAP:?}")
if [ -z "$space" ]; then
  echo "namespace remote shell: no namespace carries $1" >&2
  exit 2
fi
exec ip netns exec "$space" env -i HOME=/ PATH=/usr/bin:/bin "$2"
