#!/usr/bin/env bash
# Starts the built program on a virtual X server of its own, presses SYNC
# with xdotool and checks on screenshots that the chart shows a curve and
# the status line changed. Usage: end_to_end.sh path/to/quorvan
set -euo pipefail

program=$(readlink -f "$1")
source "$(dirname "$0")/../../scripts/xwindow.sh"

start_display
start_program "$program"
find_window 60
echo "window $WINDOW at $X,$Y size ${WIDTH}x$HEIGHT"

# Crops a control's rectangle, given in window coordinates, from a screenshot.
crop() { convert "$1" -crop "$4x$5+$((X + $2))+$((Y + $3))" +repage "$6"; }
# Pure blue pixels of an image: the chart's pen.
blue_pixels() { convert "$1" -fill black +opaque "#0000FF" -fill white -opaque "#0000FF" -format "%[fx:round(mean*w*h)]" info:; }

# The first paint can lag behind the window's mapping: wait for both reference lines.
chart_ready() {
  import -window root "$XW_WORK/before.png" && crop "$XW_WORK/before.png" 16 104 270 217 "$XW_WORK/chart-before.png" &&
    (($(blue_pixels "$XW_WORK/chart-before.png") >= 540))
}
wait_for 60 chart_ready || { echo "the empty chart was not drawn"; exit 1; }
crop "$XW_WORK/before.png" 0 359 677 19 "$XW_WORK/status-before.png"
before=$(blue_pixels "$XW_WORK/chart-before.png")

click_at "${SYNC_AT[@]}"

status_changed() {
  import -window root "$XW_WORK/after.png" && crop "$XW_WORK/after.png" 0 359 677 19 "$XW_WORK/status-after.png" &&
    [[ $(compare -metric AE "$XW_WORK/status-before.png" "$XW_WORK/status-after.png" null: 2>&1 || true) != 0 ]]
}
wait_for 240 status_changed || { echo "the status line did not change"; exit 1; }

crop "$XW_WORK/after.png" 16 104 270 217 "$XW_WORK/chart-after.png"
after=$(blue_pixels "$XW_WORK/chart-after.png")
echo "blue chart pixels before the run: $before, after: $after"
if ((after <= before + 10)); then
  echo "the chart shows no curve"
  exit 1
fi
echo "the chart shows a curve and the status line changed"
