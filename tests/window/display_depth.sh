#!/usr/bin/env bash
# Starts the built program on a virtual X server whose screen has the given
# depth. Where the toolkit cannot paint such pixels the program must print
# one line saying so and end with status 1 instead of crashing; elsewhere it
# shows and paints its window and ends with status 0 when the window is
# closed.
# Usage: display_depth.sh path/to/quorvan DEPTH refused|shown
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/xwindow.sh

program=$(readlink -f "$1")
depth=$2
expect=$3

start_display "$depth"

if [[ "$expect" == refused ]]; then
  status=0
  timeout 60 "$program" >"$XW_WORK/out" 2>"$XW_WORK/err" || status=$?
  pattern="^display :[0-9]+ has $depth-bit [A-Za-z]+ pixels: the window needs TrueColor or DirectColor of 15 bits or more\$"
  if ((status == 1)) && [[ ! -s "$XW_WORK/out" ]] && (($(wc -l <"$XW_WORK/err") == 1)) &&
    grep -Eq "$pattern" "$XW_WORK/err"; then
    echo "depth $depth: status 1 and the one line: $(cat "$XW_WORK/err")"
    exit 0
  fi
  echo "FAIL: depth $depth: status $status, output:" >&2
  cat "$XW_WORK/out" "$XW_WORK/err" >&2
  exit 1
fi

start_program "$program"
find_window 120
# The chart's two reference lines are pure blue once the window is painted;
# the labels over them hide some of their pixels.
blue_rows() {
  import -window "$WINDOW" -crop 345x217+16+104 +repage png:- |
    convert png:- -fill black +opaque "#0000FF" -fill white -opaque "#0000FF" -format "%[fx:round(mean*w*h)]" info:
}
chart_drawn() {
  local blue
  blue=$(blue_rows) && ((blue >= 2 * 270))
}
if ! wait_for 120 chart_drawn; then
  echo "FAIL: depth $depth: the chart's reference lines were not drawn ($(blue_rows) blue pixels)" >&2
  exit 1
fi
if ! kill -0 "$APP_PID" 2>/dev/null; then
  echo "FAIL: depth $depth: the program ended after painting its window" >&2
  cat "$XW_WORK/program.log" >&2
  exit 1
fi
close_window
expect_clean_exit 120 "depth $depth: closing the window"
echo "depth $depth: the window was shown and painted, and closing it ended the program with status 0"
