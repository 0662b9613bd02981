#!/usr/bin/env bash
# quorvan-lab dynamics as one job of several processes under Open MPI's
# mpirun: the records after the settings record are those of one process on
# one thread, byte for byte, for a sweep with an attack, in JSON Lines and CSV.
# Usage: dynamics_mpi.sh PROGRAM
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
request=(dynamics -K 3 -N 40 -L 2,3 --attack geometric,majority:3 --runs 40 --step-points 64)
for format in jsonl csv; do
  "$program" "${request[@]}" --threads 1 --format "$format" >"$work/one.$format"
  bash "$here/mpirun.sh" 3 "$program" "${request[@]}" --threads 2 --format "$format" >"$work/three.$format"
  cmp -s <(tail -n +2 "$work/one.$format") <(tail -n +2 "$work/three.$format") ||
    fail "$format: three processes give other records than one"
  [[ $(wc -l <"$work/one.$format") -gt 100 ]] || fail "$format: too few records"
done
grep -q '"processes":3' "$work/three.jsonl" || fail "the settings record does not count three processes"
echo "dynamics on three processes gives one process's records"
