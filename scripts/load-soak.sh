#!/usr/bin/env bash
# Runs the whole test suite round after round on a loaded machine, as CI
# meets it while other builds run: stress-ng keeps every core busy, and an
# unrelated X server holds the next free display number. Prints each round's
# time and load and the tests that failed, keeps every round's ctest output,
# and stops what it started at the end, whichever way it ends. Fails when a
# round had a failing test. scripts/soak.sh is the window's memory soak.
# Usage: scripts/load-soak.sh [rounds, default 10] [ctest jobs, default 4]
#          [stress-ng CPU workers, default all cores] [-- more ctest options]
# QUORVAN_SOAK_PRESET names the test preset (default release); it must be built.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/xwindow.sh

settings=()
while (($# > 0)) && [[ "$1" != "--" ]]; do
  settings+=("$1")
  shift
done
[[ "${1:-}" != "--" ]] || shift
rounds=${settings[0]:-10}
jobs=${settings[1]:-4}
workers=${settings[2]:-$(nproc)}
preset=${QUORVAN_SOAK_PRESET:-release}
logs=$(mktemp -d "${TMPDIR:-/tmp}/quorvan-load-soak.XXXXXX")

# The names of the tests a round's ctest output lists as failed.
failed_tests() {
  sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$1" |
    sed -n 's/^[[:space:]]*[0-9]\{1,\} - \(.*\) (.*)$/\1/p'
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

command -v stress-ng >/dev/null || { echo "stress-ng is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
ctest --preset "$preset" -N >/dev/null || { echo "the $preset preset is not configured and built" >&2; exit 1; }

# The unrelated server takes a number the way any other would; the tests
# must find their own, so they do not see it in their environment.
start_display
echo "unrelated X server on $DISPLAY"
unset DISPLAY QT_QPA_PLATFORM
start_program stress-ng --cpu "$workers" --quiet
echo "stress-ng: $workers CPU workers on $(nproc) cores; ctest -j $jobs; logs in $logs"

bad_rounds=0
for ((round = 1; round <= rounds; round++)); do
  kill -0 "$APP_PID" 2>/dev/null || { echo "stress-ng stopped" >&2; cat "$XW_WORK/program.log" >&2; exit 1; }
  log="$logs/round-$round.log"
  load=$(load_average)
  started=$SECONDS
  status=0
  ctest --preset "$preset" -j "$jobs" "$@" >"$log" 2>&1 || status=$?
  failed=$(failed_tests "$log" | paste -sd' ' -)
  echo "round $round: $((SECONDS - started)) s, load average before $load, status $status${failed:+, failed: $failed}"
  if ((status != 0)); then
    bad_rounds=$((bad_rounds + 1))
  fi
done

echo "$bad_rounds of $rounds rounds had failures; their output is in $logs"
((bad_rounds == 0))
