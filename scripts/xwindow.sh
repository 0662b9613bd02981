# Shared helpers for the scripts that drive the real window on a virtual X
# server. Source it after `set -euo pipefail`, call start_display (and
# start_window_manager for a framed window), then start_program and
# find_window. On exit it stops the program, the window manager and the
# X server it started and removes its scratch folder, XW_WORK. Each of them
# is also tied to the script and gets SIGTERM when it dies, even by SIGKILL.

XW_TITLE='^Quorvan \(QVN\)$'
XW_WORK=$(mktemp -d)
XVFB_PID=
WM_PID=
APP_PID=

stop_x() {
  if [[ -n "$APP_PID" ]] && kill -0 "$APP_PID" 2>/dev/null; then
    kill "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
  fi
  if [[ -n "$WM_PID" ]]; then
    kill "$WM_PID" 2>/dev/null || true
    wait "$WM_PID" 2>/dev/null || true
  fi
  if [[ -n "$XVFB_PID" ]]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  rm -rf "$XW_WORK"
}
trap stop_x EXIT

# Replaces the calling background job by a command that gets SIGTERM when
# the script's shell dies, however it dies; use as `tied COMMAND... &` from
# that shell. The check of the parent after the tie catches a shell that
# died before it.
tied() {
  exec setpriv --pdeathsig TERM -- bash -c '((PPID == $0)) && exec "$@"' "$$" "$@"
}

# Runs a command until it succeeds, every tenth of a second, for at most the
# given number of seconds; fails when the time runs out.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# Starts Xvfb on a display number it picks itself and exports DISPLAY: with
# -displayfd the server takes the first free number as it binds it, so
# servers started at the same time never collide. Without -noreset the
# server resets whenever its last client leaves, as each xdotool or import
# call does, and refuses the connections that come during the reset. The
# screen has the given depth, 24 bits unless told: start_display [DEPTH].
start_display() {
  # The file exists before Xvfb opens it, for the first look below.
  : >"$XW_WORK/display"
  tied Xvfb -displayfd 3 -screen 0 "1024x768x${1:-24}" -nolisten tcp -noreset 3>"$XW_WORK/display" >"$XW_WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  # Xvfb writes the number once it accepts connections; it may also give up.
  display_written() { grep -q '[0-9]' "$XW_WORK/display" || ! kill -0 "$XVFB_PID" 2>/dev/null; }
  if ! wait_for 60 display_written || ! grep -q '[0-9]' "$XW_WORK/display"; then
    echo "Xvfb did not start" >&2
    cat "$XW_WORK/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$(tr -dc 0-9 <"$XW_WORK/display")"
  export QT_QPA_PLATFORM=xcb
}

# Starts openbox on the display, with its default settings and its files in
# XW_WORK, and waits until it manages the screen.
start_window_manager() {
  XDG_CONFIG_HOME="$XW_WORK/config" XDG_CACHE_HOME="$XW_WORK/cache" tied openbox --sm-disable >"$XW_WORK/openbox.log" 2>&1 &
  WM_PID=$!
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  wait_for 30 wm_running || { echo "openbox did not start" >&2; cat "$XW_WORK/openbox.log" >&2; return 1; }
}

# Starts a command in the background with its output in XW_WORK/program.log;
# APP_PID is its process id.
start_program() {
  tied "$@" >"$XW_WORK/program.log" 2>&1 &
  APP_PID=$!
}

window_shown() { WINDOW=$(xdotool search --onlyvisible --name "$XW_TITLE" 2>/dev/null | head -n 1) && [[ -n "$WINDOW" ]]; }
# The status line shows its text once the window has been painted.
window_painted() { [[ $(import -window "$WINDOW" -crop 677x19+0+359 +repage -format %k info:) != 1 ]]; }

# The window is mapped, or the program has ended and never will map it.
shown_or_ended() { window_shown || ! kill -0 "$APP_PID" 2>/dev/null; }

# Waits up to the given seconds for the program's window to be mapped and
# painted; sets WINDOW and its screen position X, Y.
find_window() {
  if ! wait_for "$1" shown_or_ended || ! window_shown || ! wait_for "$1" window_painted; then
    echo "the window did not appear; the program's output:" >&2
    cat "$XW_WORK/program.log" >&2
    echo "Xvfb on $DISPLAY, $(kill -0 "$XVFB_PID" 2>/dev/null && echo running || echo ended), wrote:" >&2
    cat "$XW_WORK/xvfb.log" >&2
    return 1
  fi
  eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
}

# A checksum of the pixels of a rectangle given in window coordinates.
area_sum() {
  import -window "$WINDOW" -crop "$3x$4+$1+$2" +repage rgb:- | md5sum
}

# The client area of a window on the screen: sets CLIENT_X, CLIENT_Y,
# CLIENT_W and CLIENT_H.
client_geometry() {
  eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print "CLIENT_X=" $4}
    /Absolute upper-left Y/ {print "CLIENT_Y=" $4} /Width:/ {print "CLIENT_W=" $2} /Height:/ {print "CLIENT_H=" $2}')"
}

# The whole window as the desktop shows it, the client area with the frame
# that the window manager put around it: sets the client's variables and
# FRAME_LEFT, FRAME_RIGHT, FRAME_TOP, FRAME_BOTTOM (the frame's extents)
# and FRAME_X, FRAME_Y, FRAME_W, FRAME_H. Fails while the window has no frame.
frame_geometry() {
  local extents
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null) || return 1
  [[ "$extents" == *=* ]] || return 1
  read -r FRAME_LEFT FRAME_RIGHT FRAME_TOP FRAME_BOTTOM <<<"$(sed 's/.*= *//; s/,/ /g' <<<"$extents")"
  client_geometry "$1"
  FRAME_X=$((CLIENT_X - FRAME_LEFT))
  FRAME_Y=$((CLIENT_Y - FRAME_TOP))
  FRAME_W=$((CLIENT_W + FRAME_LEFT + FRAME_RIGHT))
  FRAME_H=$((CLIENT_H + FRAME_TOP + FRAME_BOTTOM))
}

# Drags with a mouse button from a screen point by an offset, in small steps
# as a hand does, holding a modifier key when one is given:
# drag_by X Y DX DY BUTTON [MODIFIER].
drag_by() {
  local step
  xdotool mousemove "$1" "$2"
  [[ -z "${6:-}" ]] || xdotool keydown "$6"
  xdotool mousedown "$5"
  for step in 1 2 3 4 5; do
    sleep 0.05
    xdotool mousemove "$(($1 + $3 * step / 5))" "$(($2 + $4 * step / 5))"
  done
  xdotool mouseup "$5"
  [[ -z "${6:-}" ]] || xdotool keyup "$6"
}

# Clicks at a point given in window coordinates.
click_at() {
  xdotool mousemove --window "$WINDOW" "$1" "$2" click 1
}

# Replaces the text of the input at a point and leaves it with Tab, as a user would.
set_input() {
  click_at "$1" "$2"
  xdotool key --window "$WINDOW" ctrl+a
  xdotool type --window "$WINDOW" "$3"
  xdotool key --window "$WINDOW" Tab
}

# The SYNC button's centre, and the key box with the status line below it:
# both are written once a run has ended.
SYNC_AT=(316 48)
RESULT_AREA=(0 328 677 50)

# Runs a command, then waits up to the given seconds until the result area
# differs from how it looked before: result_changes SECONDS COMMAND...
result_changes() {
  local before seconds=$1
  shift
  before=$(area_sum "${RESULT_AREA[@]}") || return 1
  "$@"
  result_differs() {
    local now
    now=$(area_sum "${RESULT_AREA[@]}") && [[ "$now" != "$before" ]]
  }
  wait_for "$seconds" result_differs
}

# Presses SYNC and waits up to the given seconds until the result area differs
# from how it looked before the click.
sync_run() { result_changes "$1" click_at "${SYNC_AT[@]}"; }

# Asks the window to close the way a window manager's close button does:
# a WM_DELETE_WINDOW message under WM_PROTOCOLS. Xvfb runs no window manager,
# and xdotool's windowclose destroys the window and leaves the program running.
# The sender waits for the server to answer a request sent after the message
# before it hangs up: a server that sees a client's hang-up before it has read
# the client's last requests closes the connection without reading them, as
# a server busy with the repaints of a run sometimes does.
close_window() {
  /usr/bin/python3 - "$WINDOW" <<'EOF'
import sys
from Xlib import X, display
from Xlib.protocol import event

screen = display.Display()
window = screen.create_resource_object("window", int(sys.argv[1]))
protocols = screen.intern_atom("WM_PROTOCOLS")
delete = screen.intern_atom("WM_DELETE_WINDOW")
window.send_event(event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
# A round trip: the server has taken the message once it answers.
screen.sync()
EOF
}

# Waits up to the given seconds for the program to end; sets EXIT_STATUS.
wait_exit() {
  program_gone() { ! kill -0 "$APP_PID" 2>/dev/null; }
  wait_for "$1" program_gone || return 1
  EXIT_STATUS=0
  wait "$APP_PID" || EXIT_STATUS=$?
  APP_PID=
}

# Waits up to the given seconds for the program to end with status 0, and
# says what went wrong otherwise: expect_clean_exit SECONDS WHAT.
expect_clean_exit() {
  if ! wait_exit "$1"; then
    echo "FAIL: $2: the program still runs" >&2
    return 1
  fi
  if ((EXIT_STATUS != 0)); then
    echo "FAIL: $2: the program ended with status $EXIT_STATUS" >&2
    cat "$XW_WORK/program.log" >&2
    return 1
  fi
}

# The resident memory of a process in kB.
resident_kb() {
  awk '/^VmRSS:/ {print $2}' "/proc/$1/status"
}
