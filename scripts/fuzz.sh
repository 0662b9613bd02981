#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# starting from its committed seed corpus. New inputs go to
# build/fuzz/corpus/, never into the seeds; an input that breaks a check is
# written to build/fuzz/findings/ and makes the script fail.
# Usage: fuzz.sh [seconds per target, default 15]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}

cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)" --target engine_fuzz spin_text_fuzz spin_edit_fuzz

mkdir -p build/fuzz/findings
for target in tests/engine/engine_fuzz tests/window/spin_text_fuzz tests/window/spin_edit_fuzz; do
  name=$(basename "$target")
  mkdir -p "build/fuzz/corpus/$name"
  echo "== $name for ${seconds}s"
  "build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$name-" \
    "build/fuzz/corpus/$name" "$(dirname "$target")/corpus/$name"
done
