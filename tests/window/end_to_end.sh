#!/usr/bin/env bash
# Starts the built program on a virtual X server of its own, presses SYNC
# with xdotool and checks on screenshots that the chart shows a curve and
# the status line changed. Usage: end_to_end.sh path/to/quorvan
set -euo pipefail

program=$(readlink -f "$1")

if [[ "${QUORVAN_E2E_INNER:-}" != "1" ]]; then
  export QUORVAN_E2E_INNER=1
  # -a picks a free display number, so parallel runs do not collide.
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" "$program"
fi

work=$(mktemp -d)
unset QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb

# Waits until a command succeeds, polling every tenth of a second.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      return 1
    fi
    sleep 0.1
  done
}

"$program" >"$work/program.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

find_window() { window=$(xdotool search --onlyvisible --name '^Quorvan \(QVN\)$' 2>/dev/null | head -n 1) && [[ -n "$window" ]]; }
if ! wait_for 60 find_window; then
  echo "the window did not appear"
  cat "$work/program.log"
  exit 1
fi
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window $window at $X,$Y size ${WIDTH}x$HEIGHT"

# Crops a control's rectangle, given in window coordinates, from a screenshot.
crop() { convert "$1" -crop "$4x$5+$((X + $2))+$((Y + $3))" +repage "$6"; }
# Pure blue pixels of an image: the chart's pen.
blue_pixels() { convert "$1" -fill black +opaque "#0000FF" -fill white -opaque "#0000FF" -format "%[fx:round(mean*w*h)]" info:; }

# The first paint can lag behind the window's mapping: wait for both reference lines.
chart_ready() {
  import -window root "$work/before.png" && crop "$work/before.png" 16 104 270 217 "$work/chart-before.png" &&
    (($(blue_pixels "$work/chart-before.png") >= 540))
}
wait_for 60 chart_ready || { echo "the empty chart was not drawn"; exit 1; }
crop "$work/before.png" 0 359 677 19 "$work/status-before.png"
before=$(blue_pixels "$work/chart-before.png")

xdotool mousemove --window "$window" 316 48 click 1

status_changed() {
  import -window root "$work/after.png" && crop "$work/after.png" 0 359 677 19 "$work/status-after.png" &&
    [[ $(compare -metric AE "$work/status-before.png" "$work/status-after.png" null: 2>&1 || true) != 0 ]]
}
wait_for 240 status_changed || { echo "the status line did not change"; exit 1; }

crop "$work/after.png" 16 104 270 217 "$work/chart-after.png"
after=$(blue_pixels "$work/chart-after.png")
echo "blue chart pixels before the run: $before, after: $after"
if ((after <= before + 10)); then
  echo "the chart shows no curve"
  exit 1
fi
echo "the chart shows a curve and the status line changed"
