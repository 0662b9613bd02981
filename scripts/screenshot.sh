#!/usr/bin/env bash
# Writes docs/screenshot.png: the window after one run at the default shape,
# taken on a virtual X server. Usage: scripts/screenshot.sh [program] [output]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/xwindow.sh

program=$(readlink -f "${1:-build/release/window/quorvan}")
output=$(readlink -f "${2:-docs/screenshot.png}")

start_display
start_program "$program"
find_window 60
sync_run 120 || { echo "the run did not end" >&2; exit 1; }
import -window "$WINDOW" "$output"
echo "wrote $output"
