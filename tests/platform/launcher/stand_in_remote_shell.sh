#!/bin/sh
# Stands in for a remote shell: "stand_in_remote_shell.sh host /path/to/node_daemon". It runs the
# daemon here, in an environment as bare as a fresh login's, so that the daemon must get
# everything else from mpiexec. Anything more on its command line is a fault of mpiexec's. Like
# some logins, it greets on its standard output first.
if [ "$#" -ne 2 ]; then
  echo "stand-in remote shell: expected a host and a command, got $#: $*" >&2
  exit 2
fi
echo "Welcome to $1"
exec env -i HOME=/ PATH=/usr/bin:/bin "$2"
