#!/usr/bin/env bash
# Starts the built program on a virtual X server again and again, presses
# SYNC, queues further clicks on SYNC and a close request (WM_DELETE_WINDOW,
# as a window manager's close button sends it) while the runs hold the
# program, and checks each time that the program ends with status 0 once
# the queued runs are over. The rounds vary the number of queued clicks and
# when the close comes, during the first run or between and during later
# ones. Usage: close_during_run.sh path/to/quorvan
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/xwindow.sh

program=$(readlink -f "$1")
start_display

# One round: round L CLICKS DELAY. Runs at K = N = 30 take about a second
# with L = 3 and ten with L = 5 on the development machine.
round() {
  local L=$1 clicks=$2 delay=$3 click
  start_program "$program"
  find_window 120
  set_input 150 31 30
  set_input 150 55 30
  set_input 150 79 "$L"
  click_at "${SYNC_AT[@]}"
  sleep "$delay"
  for ((click = 0; click < clicks; click++)); do
    xdotool click 1
  done
  close_window
  # Every queued run ends well inside this on a loaded machine.
  expect_clean_exit 300 "L=$L, $clicks queued clicks, close after $delay s"
  echo "L=$L, $clicks queued clicks, close after $delay s: ended with status 0"
}

round 5 2 1
for delay in 0 0.3 0.8 1.5; do
  for clicks in 1 2 3; do
    round 3 "$clicks" "$delay"
  done
done
