#!/usr/bin/env bash
# Checks that every project header a C++ file of the sources includes is named
# by its plain file name, as `#include "batch.h"`: a library's include folder
# is on the include path of what links it and its src/ folder is not, and a
# path in an include line (`"../src/x.h"`) would reach past both. Lists the
# lines that name a path and fails when there are any.
# Usage: tests/plain_includes.sh SOURCE_TREE
set -euo pipefail
cd "$1"
lines=$(grep -rHn --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' \
  engine lab window python tests bench docs || true)
if [[ -n $lines ]]; then
  echo "$lines"
  echo "FAIL: include project headers by their plain file names" >&2
  exit 1
fi
echo "every project header is included by its plain file name"
