#!/usr/bin/env bash
# Starts the built program without a display it can use and checks that it
# prints one line saying so and ends with status 1, not with the toolkit's
# abort; and that the offscreen platform still starts it without a display.
# Usage: no_display.sh path/to/quorvan
set -euo pipefail

program=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected="no display: set DISPLAY or run under xvfb-run"
failed=0

# Runs the program in a clean environment with the given variables set, and
# through the command that may follow them, and checks its status and output:
# expect_no_display NAME [VARIABLE=VALUE...] [COMMAND...]
expect_no_display() {
  local name=$1 status=0
  shift
  (cd "$work" && env -i PATH="$PATH" HOME="$work" "$@" "$program" >"$work/out" 2>"$work/err") || status=$?
  if ((status == 1)) && [[ ! -s "$work/out" && "$(cat "$work/err")" == "$expected" ]]; then
    echo "$name: status 1 and the one line"
  else
    echo "FAIL: $name: status $status, output:"
    cat "$work/out" "$work/err"
    failed=1
  fi
}

# Runs a command with DISPLAY naming a display that no X server can take
# meanwhile: the command inherits a socket bound, and never listening, at the
# abstract address where a server of that number listens first, so the
# connection is refused whatever else runs on the machine.
cat >"$work/unserved.py" <<'EOF'
import os, socket, sys
for number in range(1000, 65536):
    held = socket.socket(socket.AF_UNIX)
    try:
        if not os.path.exists("/tmp/.X11-unix/X%d" % number):
            held.bind("\0/tmp/.X11-unix/X%d" % number)
            break
    except OSError:
        pass
    held.close()
held.set_inheritable(True)
os.environ["DISPLAY"] = ":%d" % number
os.execvp(sys.argv[1], sys.argv[1:])
EOF

expect_no_display "no display set"
expect_no_display "empty DISPLAY" DISPLAY=
expect_no_display "DISPLAY of no X server" python3 "$work/unserved.py"
expect_no_display "xcb asked for, only Wayland set" QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=quorvan-none

# Offscreen needs no display: the program starts and keeps running until
# it is stopped.
status=0
(cd "$work" && env -i PATH="$PATH" HOME="$work" QT_QPA_PLATFORM=offscreen timeout 3 "$program" >"$work/out" 2>&1) || status=$?
if ((status == 124)); then
  echo "offscreen: running until stopped"
else
  echo "FAIL: offscreen: ended with status $status, output:"
  cat "$work/out"
  failed=1
fi
exit "$failed"
