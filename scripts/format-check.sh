#!/usr/bin/env bash
# Checks that every C++ file git tracks is formatted as the project's
# .clang-format says, by Debian's clang-format 14 (other versions format some
# constructs differently). Lists the files that differ, with the number of
# changes clang-format would make, and fails when there are any.
# Usage: scripts/format-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14

# The number of changes clang-format would make to a file; fails when it cannot read it.
changes() {
  local report
  report=$("$format" --dry-run "$1" 2>&1) || { echo "$report" >&2; return 1; }
  grep -c 'warning: code should be clang-formatted' <<<"$report" || true
}

command -v "$format" >/dev/null || { echo "$format is not installed (Debian package clang-format-14)" >&2; exit 1; }
checked=0
differ=0
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  count=$(changes "$file")
  if ((count > 0)); then
    echo "$file: $count changes"
    differ=$((differ + 1))
  fi
done < <(git ls-files -z -- '*.cpp' '*.h')
if ((differ > 0)); then
  echo "FAIL: $differ of $checked C++ files are not formatted; $format -i FILE formats one" >&2
  exit 1
fi
echo "format check: all $checked C++ files formatted"
