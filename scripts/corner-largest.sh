#!/usr/bin/env bash
# Runs the window at the largest shape, K = 30, N = 30, L = 6, through the
# corner-shape test with a fixed seed, and reports how long it took. The
# window is offscreen unless QT_QPA_PLATFORM says otherwise (e.g. xcb on a
# desktop). Usage: corner-largest.sh [build directory, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

cmake --build "$build" --target CornerShapesTest
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
start=$(date +%s%N)
QUORVAN_CORNER_LARGEST=1 "$build/tests/window/CornerShapesTest" seededRun
milliseconds=$((($(date +%s%N) - start) / 1000000))
printf 'Largest shape (30, 30, 6) on %s: %d.%03d s\n' "$QT_QPA_PLATFORM" $((milliseconds / 1000)) $((milliseconds % 1000))
