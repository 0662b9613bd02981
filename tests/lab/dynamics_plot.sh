#!/usr/bin/env bash
# quorvan-lab dynamics --plot gives the same bytes for the same request, in
# two processes of their own, in every format: no creation date in a PDF
# unless SOURCE_DATE_EPOCH gives one, and then that one.
# Usage: dynamics_plot.sh PROGRAM
set -euo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
request=(dynamics -K 3 -N 30 -L "3,4" --attack geometric --runs 40 --format jsonl)
# Each case: the file's name, what its first bytes hold, SOURCE_DATE_EPOCH
# ("-" for unset), and the creation date the file holds ("-" for none).
while read -r name magic epoch date; do
  for run in first second; do
    mkdir -p "$work/$run"
    if [[ $epoch == - ]]; then
      (cd "$work/$run" && env -u SOURCE_DATE_EPOCH "$program" "${request[@]}" --plot "$name" >/dev/null)
    else
      (cd "$work/$run" && SOURCE_DATE_EPOCH=$epoch "$program" "${request[@]}" --plot "$name" >/dev/null)
    fi
  done
  [[ $(head -c 8 "$work/first/$name" | tr -d '\0') == *"$magic"* ]] || fail "$name does not begin with $magic"
  cmp -s "$work/first/$name" "$work/second/$name" || fail "$name (SOURCE_DATE_EPOCH $epoch) differs between runs"
  if [[ $date == - ]]; then
    ! grep -aq "/CreationDate" "$work/first/$name" || fail "$name holds a creation date"
  else
    grep -aqF "/CreationDate (D:$date)" "$work/first/$name" || fail "$name does not hold the date $date"
  fi
  rm -rf "$work/first" "$work/second"
done <<'CASES'
dynamics.png PNG - -
dynamics.svg <?xml - -
dynamics.pdf %PDF - -
dynamics.pdf %PDF 1700000000 20231114221320Z
dynamics.pdf %PDF yesterday -
CASES
echo "the same dynamics request gives the same plot, byte for byte"
