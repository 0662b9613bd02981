#!/usr/bin/env bash
# Presses SYNC many times in the real window on a virtual X server, at a
# small shape (K=4, N=4, L=3), one run at a time, and reports the program's
# resident memory after the warm-up runs and after all of them. Fails when
# it grew by more than the allowed amount in between.
# Usage: scripts/soak.sh [program] [runs] [warm-up runs] [allowed growth in kB]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/xwindow.sh

program=$(readlink -f "${1:-build/release/window/quorvan}")
runs=${2:-1000}
warmup=${3:-100}
allowed_kb=${4:-1024}

start_display
start_program "$program"
find_window 60
set_input 150 31 4
set_input 150 55 4
set_input 150 79 3

chart=(16 104 345 217)
# One colour right of the fourth column and below the fourth row of
# machine A's grid: it shows 4 by 4 cells.
plain() { [[ $(import -window "$WINDOW" -crop "$3x$4+$1+$2" +repage -format %k info:) == 1 ]]; }
grids_sized() { plain 440 20 220 130 && plain 374 66 290 85; }

same_results=0
started=$SECONDS
for ((run = 1; run <= runs; run++)); do
  chart_before=$(area_sum "${chart[@]}")
  if ! sync_run 5; then
    # The key and the status line can come out as they were; the chart
    # then still shows a new curve. Each click is one run, and X keeps
    # the click until the program reads it; a loaded machine may take its
    # time to draw it.
    chart_changed() { chart_now=$(area_sum "${chart[@]}") && [[ "$chart_now" != "$chart_before" ]]; }
    if ! wait_for 60 chart_changed; then
      echo "run $run: the window did not change after SYNC" >&2
      exit 1
    fi
    same_results=$((same_results + 1))
  fi
  if ((run == 1)); then
    if ! grids_sized; then
      echo "the weight grids do not show 4 by 4 cells: the shape was not taken" >&2
      exit 1
    fi
    start_kb=$(resident_kb "$APP_PID")
  fi
  if ((run == warmup)); then
    warm_kb=$(resident_kb "$APP_PID")
  elif ((run % 100 == 0)); then
    echo "after $run runs: $(resident_kb "$APP_PID") kB"
  fi
done
end_kb=$(resident_kb "$APP_PID")
seconds=$((SECONDS - started))

echo "runs: $runs in ${seconds} s ($same_results with the key and status of the run before)"
echo "resident memory after 1 run: $start_kb kB, after $warmup: $warm_kb kB, after $runs: $end_kb kB"
growth=$((end_kb - warm_kb))
echo "growth from run $warmup to run $runs: $growth kB (allowed: $allowed_kb kB)"
if ((growth > allowed_kb)); then
  echo "the resident memory grew" >&2
  exit 1
fi
