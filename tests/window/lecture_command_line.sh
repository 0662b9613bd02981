#!/usr/bin/env bash
# Starts the built program with --help, --version, --preset list and bad
# lecture command lines in a clean environment without a display: help,
# version and the presets print and end with status 0, each bad command line
# with one line on stderr, its control characters escaped, and status 2,
# none of them needing a display.
# Usage: lecture_command_line.sh path/to/quorvan
set -euo pipefail

program=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# expect NAME STATUS STDOUT-PATTERN STDERR-TEXT ARGUMENTS...; an empty
# pattern asks for no output at all.
expect() {
  local name=$1 want=$2 pattern=$3 err=$4 status=0
  shift 4
  (cd "$work" && env -i PATH="$PATH" HOME="$work" "$program" "$@" >"$work/out" 2>"$work/err") || status=$?
  if ((status == want)) && { [[ -z "$pattern" && ! -s "$work/out" ]] || { [[ -n "$pattern" ]] && grep -Eq "$pattern" "$work/out"; }; } && [[ "$(cat "$work/err")" == "$err" ]]; then
    echo "$name: status $status as expected"
  else
    echo "FAIL: $name: status $status, output:"
    cat "$work/out" "$work/err"
    failed=1
  fi
}

expect "--help" 0 '^Usage: quorvan \[--lecture' "" --help
expect "--lecture --help" 0 '^  --lecture ' "" --lecture --help
expect "--version" 0 '^quorvan [0-9]+\.[0-9]+\.[0-9]+$' "" --version
expect "--preset list" 0 '^eavesdropper-fails$' "" --lecture --preset list
expect "--preset list, queries" 0 '^queries$' "" --lecture --preset list

# refused WHY STDERR ARGUMENTS...: status 2, that one line and nothing on stdout.
refused() {
  local name=$1 err=$2
  shift 2
  expect "$name" 2 "" "$err" "$@"
}
refused "a bad K" "quorvan: -K: the lecture window draws at most 30 hidden units, got '31'" --lecture -K 31
refused "ESC and BEL in K" "quorvan: -K: expected a number, a range a..b or a list a,b,c, got '\\x1b]0;x\\x07'" --lecture -K $'\e]0;x\a'
refused "K twice" "quorvan: -K is given twice" --lecture -K 3 -K 4
refused "run and paused" "quorvan: --run and --paused contradict each other: give one" --lecture --run --paused
refused "attackers alone" "quorvan: --attackers needs --attack" --lecture --attackers 5
refused "export without paused" "quorvan: --export needs --paused" --lecture --export a.png
refused "an unknown preset" "quorvan: --preset: expected textbook, eavesdropper-wins, eavesdropper-fails, queries, majority, genetic or list, got 'x'" --lecture --preset x
refused "an attack misspelt" "quorvan: --attack: expected simple, geometric, majority, genetic or none, got 'geometirc' (did you mean geometric?)" --lecture --attack geometirc

# The zoom's range in --help is the one the check takes and the manual gives.
range=$(sed -n 's/.*--zoom PERCENT *size of the lesson, \([0-9]*\) to \([0-9]*\) .*/\1 \2/p' <("$program" --help))
read -r least most <<<"$range"
if [[ -z "$range" ]] || ! grep -q "zoom runs from $least % to $most %" "$(dirname "$0")/../../docs/manual/lecture.md"; then
  echo "FAIL: the zoom's range '$range' of --help is not the manual's"
  failed=1
fi
# Just outside it is refused; the offscreen tests show its ends taken.
for zoom in $((least - 1)) $((most + 1)); do
  refused "zoom $zoom" "quorvan: --zoom: expected a number from $least to $most, got '$zoom'" --lecture --zoom "$zoom"
done
exit "$failed"
