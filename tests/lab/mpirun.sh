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
# When one process of the job dies, mpirun ends the others with SIGTERM and,
# this many seconds later, SIGKILL: the time rank 0 has to write its report
# marked stopped. The default second is too short on a loaded machine, where
# a process may wait longer than that for a CPU.
export OMPI_MCA_odls_base_sigkill_timeout=${OMPI_MCA_odls_base_sigkill_timeout:-5}
exec mpirun "${options[@]}" -n "$processes" "$@"
