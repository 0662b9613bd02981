#!/usr/bin/env bash
# Starts the programs with a kernel set that QUORVAN_KERNELS names and
# checks that a name they cannot use is refused as they start, with its one
# line on standard error, nothing on standard output and status 2, and that
# a name they can use lets them go on.
# Usage: kernel_choice.sh path/to/quorvan-lab path/to/quorvan
set -euo pipefail

lab=$(readlink -f "$1")
window=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
none="' is none of plain, avx2, avx512"

# Runs a program in a clean environment with QUORVAN_KERNELS set to the
# value and checks its status and its standard error:
# expect NAME VALUE STATUS ERROR PROGRAM [ARGUMENTS...]
expect() {
  local name=$1 value=$2 expected=$3 error=$4 status=0
  shift 4
  (cd "$work" && env -i PATH="$PATH" HOME="$work" QUORVAN_KERNELS="$value" "$@" >"$work/out" 2>"$work/err") ||
    status=$?
  if ((status == expected)) && [[ "$(cat "$work/err")" == "$error" ]] &&
    { ((expected == 0)) || [[ ! -s "$work/out" ]]; }; then
    echo "$name: status $status"
  else
    echo "FAIL: $name: status $status (expected $expected), output:"
    cat "$work/out" "$work/err"
    failed=1
  fi
}

# Values no processor has a set of, each with the line that refuses it.
refused=(
  "sse|QUORVAN_KERNELS='sse$none"
  "AVX2|QUORVAN_KERNELS='AVX2$none"
  " avx2|QUORVAN_KERNELS=' avx2$none"
  "avx2,plain|QUORVAN_KERNELS='avx2,plain$none"
  "$(printf 'plain\nrm')|QUORVAN_KERNELS='plain?rm$none"
  "$(printf 'x%.0s' {1..60})|QUORVAN_KERNELS='$(printf 'x%.0s' {1..40})$none"
)
for entry in "${refused[@]}"; do
  value=${entry%%|*}
  line=${entry#*|}
  shown=$(printf '%q' "$value")
  expect "lab refuses $shown" "$value" 2 "$line" "$lab" sync -K 3 -N 10 -L 3 --runs 2
  expect "lab refuses $shown before it reads the command line" "$value" 2 "$line" "$lab" --no-such-option
  expect "window refuses $shown" "$value" 2 "$line" "$window"
  expect "lecture window refuses $shown" "$value" 2 "$line" "$window" --lecture
done

# The portable set runs everywhere: the lab goes on to its rows, and the
# window on to the display it lacks here.
expect "lab runs with plain" plain 0 "" "$lab" sync -K 3 -N 10 -L 3 --runs 2
expect "window with plain looks for a display" plain 1 "no display: set DISPLAY or run under xvfb-run" "$window"

exit $failed
