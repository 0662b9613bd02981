#!/usr/bin/env bash
# Runs a program on the given number of processes of this machine with
# Open MPI's mpirun, allowing more processes than cores and, in CI
# containers, a start as root.
# Usage: mpirun.sh PROCESSES PROGRAM [ARGUMENTS...]
set -euo pipefail
processes=$1
shift
options=(--oversubscribe --bind-to none)
if [[ $(id -u) -eq 0 ]]; then
  options+=(--allow-run-as-root)
fi
exec mpirun "${options[@]}" -n "$processes" "$@"
