#!/usr/bin/env bash
# Writes docs/screenshot.png: the window after one run at the default shape,
# taken on a virtual X server. Usage: scripts/screenshot.sh [program] [output]
set -euo pipefail
cd "$(dirname "$0")/.."

program=$(readlink -f "${1:-build/release/window/quorvan}")
output=$(readlink -f "${2:-docs/screenshot.png}")

if [[ "${QUORVAN_SHOT_INNER:-}" != "1" ]]; then
  export QUORVAN_SHOT_INNER=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" "$program" "$output"
fi

work=$(mktemp -d)
export QT_QPA_PLATFORM=xcb
"$program" >"$work/program.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
find_window() { window=$(xdotool search --onlyvisible --name '^Quorvan \(QVN\)$' 2>/dev/null | head -n 1) && [[ -n "$window" ]]; }
wait_for 60 find_window || { echo "the window did not appear" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
area="${WIDTH}x${HEIGHT}+$X+$Y"
status() { import -window root -crop "677x19+$X+$((Y + 359))" +repage "$1"; }
sleep 0.5
status "$work/status-before.png"

xdotool mousemove --window "$window" 316 48 click 1
changed() {
  status "$work/status-after.png" &&
    [[ $(compare -metric AE "$work/status-before.png" "$work/status-after.png" null: 2>&1 || true) != 0 ]]
}
wait_for 120 changed || { echo "the run did not end" >&2; exit 1; }
import -window root -crop "$area" +repage "$output"
echo "wrote $output"
