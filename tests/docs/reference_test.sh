#!/usr/bin/env bash
# The manual's lab reference against the program: every option that
# `quorvan-lab sync --help` and `merge --help` name is described under its
# command, every column of the CSV header has a row, and a meanings file that
# lacks a column or names one that does not exist is refused, naming it.
# Usage: reference_test.sh LAB_REFERENCE QUORVAN_LAB MEANINGS
set -euo pipefail
generator=$1 lab=$2 meanings=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$generator" "$meanings" "$work/lab.md" || fail "the generator refused the manual's meanings"
# The section of each command, from its heading to the next.
section() { sed -n "/^## \`quorvan-lab $1\`/,/^## /p" "$work/lab.md"; }
for command in sync merge; do
  section "$command" >"$work/$command.md"
  # The options of the help's listing: each line that begins with one.
  for option in $(COLUMNS=200 "$lab" "$command" --help | grep -oE -- '^  (-[A-Za-z],)?-{1,2}[A-Za-z][a-z-]*' | sed 's/.*,//' | sort -u); do
    grep -qE -- "^\`\`\`\{option\} (.*[ ,])?$option( |,|$)" "$work/$command.md" || fail "$command: $option is not in the reference"
  done
done
"$lab" sync --runs 2 --format csv | sed -n 2p | tr ',' '\n' >"$work/header"
while read -r key; do
  grep -q "^| \`$key\` |" "$work/lab.md" || fail "column $key has no row"
done <"$work/header"

# A meanings file without a column, and one with a column too many.
grep -v '^wall_s: ' "$meanings" >"$work/without"
if "$generator" "$work/without" "$work/out.md" 2>"$work/error"; then
  fail "a column without a meaning was taken"
fi
grep -q 'wall_s' "$work/error" || fail "the refusal does not name wall_s: $(cat "$work/error")"
{ cat "$meanings"; echo "no_such_column: a meaning"; } >"$work/extra"
if "$generator" "$work/extra" "$work/out.md" 2>"$work/error"; then
  fail "a meaning of no column was taken"
fi
grep -q 'no_such_column' "$work/error" || fail "the refusal does not name no_such_column: $(cat "$work/error")"

echo "$((failures == 0 ? 1 : 0)) passed, $((failures == 0 ? 0 : 1)) failed"
exit $((failures == 0 ? 0 : 1))
