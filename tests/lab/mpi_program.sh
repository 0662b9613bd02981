#!/usr/bin/env bash
# quorvan-lab as one job of several processes under Open MPI's mpirun.
#   same-figures: a batch on 1, 2 and 3 processes gives the same output, field
#                 by field, apart from the wall time, the runs per second and
#                 the process count (JSON lines and CSV compared).
#   rank-killed:  one process killed mid-batch ends the job with a non-zero
#                 status and a line naming the dead process; the rows out so
#                 far are marked partial. Killed as soon as it exists, the
#                 JSON document still comes whole and says it was stopped.
#   interrupted:  SIGINT on mpirun stops every process, and the shape it cut
#                 short has the figures one process gives for the runs that
#                 were finished, on whichever process they ran.
#   rank-stopped: SIGINT on one process other than rank 0 stops the whole job,
#                 and rank 0 reports that signal.
# Every stop must leave the output whole and no process behind.
# Usage: mpi_program.sh PROGRAM CASE
set -euo pipefail
program=$1
case=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*; do [[ -f "$f" ]] && { echo "== $f" >&2; head -c 3000 "$f" >&2; }; done
  exit 1
}
job() { bash "$here/mpirun.sh" "$@"; }

# Starts a batch on three processes in the background with the arguments
# after sync; JOB is mpirun's pid, RANKS the pids of its processes.
start_job() {
  # A shell without job control starts background commands with SIGINT
  # ignored; the job must see it as a terminal's Ctrl-C would deliver it.
  env --default-signal=INT bash "$here/mpirun.sh" 3 "$program" sync "$@" >"$work/out" 2>"$work/err" &
  JOB=$!
  RANKS=()
  for _ in $(seq 1200); do
    mapfile -t RANKS < <(pgrep -P "$JOB" || true)
    ((${#RANKS[@]} == 3)) && return
    sleep 0.05
  done
  fail "the job did not start three processes within 60 s"
}

# The pid of the process of the given rank, once it runs the program (until
# then it has mpirun's environment); RANK_PID.
rank_pid() {
  for _ in $(seq 1200); do
    for pid in "${RANKS[@]}"; do
      if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "OMPI_COMM_WORLD_RANK=$1"; then
        RANK_PID=$pid
        return
      fi
    done
    sleep 0.05
  done
  fail "found no process of rank $1 within 60 s"
}

# Waits until the process of the given rank takes the stop signals itself:
# its main thread blocks SIGTERM (bit 15 of the mask), which it does first
# thing. Before that, the launcher's SIGTERM would end it as it ends any
# program, before any of its code could write a word.
await_stops_taken() {
  rank_pid "$1"
  for _ in $(seq 6000); do
    mask=$(awk '/^SigBlk:/ { print $2 }' "/proc/$RANK_PID/status" 2>/dev/null || true)
    (((16#${mask:-0} >> 14) & 1)) && return
    sleep 0.01
  done
  fail "rank $1 did not block SIGTERM within 60 s"
}

# Waits until the output holds a line matching the pattern.
await_line() {
  for _ in $(seq 1200); do
    grep -q "$1" "$work/out" 2>/dev/null && return
    sleep 0.05
  done
  fail "no line matching '$1' within 60 s"
}

# Waits for the job; STATUS is its exit status. No process of it may be left,
# and it must end within 60 s: a job that hangs is ended, with what its
# processes wait in, and the test fails instead of hanging.
finish_job() {
  STATUS=0
  for _ in $(seq 1200); do
    kill -0 "$JOB" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$JOB" 2>/dev/null; then
    ps -o pid,stat,wchan:32,args -p "$JOB,$(
      IFS=,
      echo "${RANKS[*]}"
    )" >&2 || true
    kill -KILL "$JOB" "${RANKS[@]}" 2>/dev/null || true
    wait "$JOB" || true
    fail "the job still ran 60 s after it was to end"
  fi
  wait "$JOB" || STATUS=$?
  for pid in "${RANKS[@]}"; do
    if kill -0 "$pid" 2>/dev/null && [[ $(ps -o stat= -p "$pid") != Z* ]]; then
      fail "process $pid of the job is left after it ended"
    fi
  done
}

# Checks JSON lines output: every line is a whole record, the last one the
# end record stopped by the signal; prints the runs of the partial shape of
# L = $2, if any.
check_jsonl() {
  python3 - "$work/out" "$1" "$2" <<'EOF' || fail "the JSON lines output is not whole"
import json, sys
path, signal, L = sys.argv[1], sys.argv[2], int(sys.argv[3])
records = [json.loads(line) for line in open(path)]
assert records[0]["record"] == "settings", records[0]
end = records[-1]
assert end["record"] == "end" and end["complete"] is False and end["stopped_by"] == signal, end
partial = [r for r in records if r["record"] == "shape" and not r["complete"]]
assert len(partial) <= 1, partial
for r in partial:
    assert r["L"] == L and 0 < r["runs"] < 50000, r
    print(r["runs"])
EOF
}

case $case in
same-figures)
  args=(sync -K 3 -N 10,40 -L 1..4 --attack geometric --attackers 2 --runs 700 --seed 7 --threads 2)
  # The figures with their names; what may differ is left out: the pace, the
  # processes, and the provenance (the time, the command line naming the
  # runs file). The CSV's provenance line is a comment.
  fields() {
    python3 -c '
import csv, json, sys
kind = sys.argv[1]
varying = {"wall_s", "runs_per_s", "processes", "threads", "started_at", "command_line", "runs_out"}
if kind == "jsonl":
    for line in sys.stdin:
        record = json.loads(line)
        for key in varying:
            record.pop(key, None)
            record.get("settings", {}).pop(key, None)
        print(json.dumps(record, sort_keys=True))
else:
    for row in csv.DictReader(line for line in sys.stdin if not line.startswith("#")):
        print(sorted((k, v) for k, v in row.items() if k not in varying))
' "$1"
  }
  for format in jsonl csv; do
    "$program" "${args[@]}" --format "$format" --runs-out "$work/one.$format.runs" >"$work/one.$format" ||
      fail "one process, $format"
    fields "$format" <"$work/one.$format" >"$work/one.$format.fields"
    [[ $(wc -l <"$work/one.$format.fields") -ge 8 ]] || fail "too few records in $format"
    fields jsonl <"$work/one.$format.runs" >"$work/one.$format.runs.fields"
    [[ $(wc -l <"$work/one.$format.runs.fields") -eq $((8 * 700 + 2)) ]] || fail "not a record a run in $format"
    for processes in 2 3; do
      job "$processes" "$program" "${args[@]}" --format "$format" --runs-out "$work/$processes.$format.runs" \
        >"$work/$processes.$format" || fail "$processes processes, $format"
      fields "$format" <"$work/$processes.$format" >"$work/$processes.$format.fields"
      diff "$work/one.$format.fields" "$work/$processes.$format.fields" >"$work/diff" ||
        fail "$processes processes give other figures than one ($format)"
      fields jsonl <"$work/$processes.$format.runs" >"$work/$processes.$format.runs.fields"
      diff "$work/one.$format.runs.fields" "$work/$processes.$format.runs.fields" >"$work/diff" ||
        fail "$processes processes give other run records than one ($format)"
    done
  done
  grep -q '"processes": 3' <(python3 -c 'import json,sys; print(json.dumps(json.loads(sys.stdin.readline())))' <"$work/3.jsonl") ||
    fail "the settings record does not name 3 processes"
  echo "same figures and run records on 1, 2 and 3 processes (JSON lines and CSV)"
  ;;
rank-killed)
  # When one process of the job dies, mpirun ends the others with SIGTERM
  # and, this many seconds later, SIGKILL: the time rank 0 has to write its
  # report marked stopped. The default second is too short on a loaded
  # machine, where a process may wait longer than that for a CPU. (It is
  # also how long mpirun takes to pass SIGINT on, which the other cases
  # keep at its default.)
  export OMPI_MCA_odls_base_sigkill_timeout=5
  start_job -K 3 -N 100 -L 3..9 --runs 50000 --threads 2
  # Wait for the first shape's row, so that the job is well into its batch.
  await_line '^ *3 *100 *3 '
  rank_pid 2
  kill -KILL "$RANK_PID"
  finish_job
  ((STATUS != 0)) || fail "the job ended with status 0 after a process was killed"
  grep -q 'process rank 2 .*exited on signal 9' "$work/err" || fail "no line names the killed process"
  if grep -q ' 50000 *50000 .*partial$' "$work/out"; then
    fail "a complete count is marked partial"
  fi
  grep -q 'stopped by SIGTERM' "$work/out" || fail "the output does not say it was stopped"
  echo "killed rank 2: status $STATUS, $(grep -c 'exited on signal 9' "$work/err") line naming it"
  # The JSON document is written at the end, whenever the kill comes: while
  # MPI starts or in a batch; here as soon as rank 0 can take the launcher's
  # stop, with rank 2 as soon as it runs the program, before or while MPI
  # starts.
  start_job -K 3 -N 100 -L 3..9 --runs 50000 --threads 2 --format json
  await_stops_taken 0
  rank_pid 2
  kill -KILL "$RANK_PID"
  finish_job
  ((STATUS != 0)) || fail "the job ended with status 0 after a process was killed"
  python3 -c '
import json, sys
document = json.load(open(sys.argv[1]))
assert document["complete"] is False and document["stopped_by"] == "SIGTERM", document
assert all(s["complete"] == (s["runs"] == 50000) for s in document["shapes"]), document["shapes"]
' "$work/out" || fail "no whole JSON document after a process was killed at once"
  echo "killed rank 2 at once: a whole JSON document of $(wc -c <"$work/out") bytes"
  ;;
interrupted)
  # The first shape takes a second or less, the second (about 40 times the
  # steps a run) several seconds even on an idle machine: the stop, which
  # mpirun passes on a second after SIGINT, comes in it.
  start_job -K 3 -N 100 -L 3,24 --runs 50000 --threads 2 --format jsonl
  await_line '"record":"shape","K":3,"N":100,"L":3,'
  kill -INT "$JOB"
  finish_job
  ((STATUS != 0)) || fail "the job ended with status 0 after SIGINT"
  runs=$(check_jsonl SIGTERM 24)
  [[ -n "$runs" ]] || fail "no partial row after SIGINT"
  # The same runs on one process give the same figures.
  "$program" sync -K 3 -N 100 -L 24 --runs "$runs" --threads 2 --format jsonl >"$work/alone" ||
    fail "one process, $runs runs"
  python3 -c '
import json, sys
varying = {"wall_s", "runs_per_s", "complete"}
shape = lambda path: next(r for r in map(json.loads, open(path)) if r["record"] == "shape" and r["L"] == 24)
stopped, alone = ({k: v for k, v in shape(p).items() if k not in varying} for p in sys.argv[1:])
assert stopped == alone, (stopped, alone)
' "$work/out" "$work/alone" || fail "the partial row differs from $runs runs on one process"
  echo "SIGINT on mpirun: status $STATUS, partial row of $runs runs as one process gives them, end record written"
  ;;
rank-stopped)
  start_job -K 3 -N 100 -L 3,9 --runs 50000 --threads 2 --format jsonl
  await_line '"record":"shape","K":3,"N":100,"L":3,'
  rank_pid 2
  kill -INT "$RANK_PID"
  finish_job
  ((STATUS != 0)) || fail "the job ended with status 0 after SIGINT"
  check_jsonl SIGINT 9 >/dev/null
  echo "SIGINT on rank 2: status $STATUS, the whole job stopped by SIGINT"
  ;;
*)
  fail "unknown case $case"
  ;;
esac
