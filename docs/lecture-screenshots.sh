#!/usr/bin/env bash
# Takes the pictures of the lecture window on a virtual X server of
# 1024 x 768 under openbox, as a lecturer sees it on a small projector: the
# README's step 4 of K = 3, N = 4, L = 3 at 100 %; a step with a geometric
# eavesdropper's network correcting itself at 200 %; and the end of a run
# that the eavesdropper loses, with its banner, at 200 %.
# Usage: docs/lecture-screenshots.sh path/to/quorvan   (from the top of the tree)
set -euo pipefail

program=$(readlink -f "$1")
source scripts/xwindow.sh
XW_TITLE='^Quorvan lecture$'
window_painted() { [[ $(import -window "$WINDOW" -format %k info:) != 1 ]]; }
start_display
start_window_manager

# Runs the lecture window with the arguments, presses the keys (the word
# sleep waits three seconds), lets the window settle and takes its picture:
# shot FILE KEYS ARGUMENTS...
shot() {
  local file=$1 keys=$2 key
  shift 2
  start_program "$program" --lecture "$@"
  find_window 60
  xdotool windowactivate --sync "$WINDOW"
  for key in $keys; do
    if [[ "$key" == sleep ]]; then
      sleep 3
    else
      xdotool key --window "$WINDOW" "$key"
      sleep 0.2
    fi
  done
  sleep 1
  import -window "$WINDOW" "$file"
  echo "wrote $file"
  close_window
  wait_exit 10
}

shot docs/lecture-step.png "" -K 3 -N 4 -L 3 --seed 5 --paused --steps 4
shot docs/lecture-zoom.png "" --preset eavesdropper-wins --paused --steps 5 --zoom 200
shot docs/lecture-end.png "sleep" --preset eavesdropper-fails --speed 0 --run --zoom 200
