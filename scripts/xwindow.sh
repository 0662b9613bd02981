# Shared helpers for the scripts that drive the real window under Xvfb.
# Source it; it defines start_xvfb, wait_for_window, window_click, set_input
# and idle_wait, and stops Xvfb and the program on exit.

start_xvfb() {
  for display in $(seq 90 140); do
    if [[ ! -e /tmp/.X11-unix/X$display && ! -e /tmp/.X$display-lock ]]; then
      Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
      XVFB_PID=$!
      export DISPLAY=":$display"
      for _ in $(seq 100); do
        xdpyinfo >/dev/null 2>&1 && return 0
        sleep 0.05
      done
    fi
  done
  echo "no free X display" >&2
  return 1
}

# Waits until a window with the given name is mapped and prints its id.
wait_for_window() {
  local name=$1 id
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -1)
    if [[ -n "$id" ]]; then
      echo "$id"
      return 0
    fi
    sleep 0.05
  done
  echo "window '$name' did not appear" >&2
  return 1
}

# Clicks at (x, y) in the window's client area.
window_click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# Replaces the text of the input at (x, y) and moves the focus on with Tab.
set_input() {
  window_click "$1" "$2" "$3"
  xdotool key --window "$1" ctrl+a BackSpace
  xdotool type --window "$1" "$4"
  xdotool key --window "$1" Tab
}

# Waits until the process has used no CPU time for half a second.
idle_wait() {
  local pid=$1 before after
  after=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  while true; do
    before=$after
    sleep 0.5
    after=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    [[ "$before" == "$after" ]] && return 0
  done
}

cleanup_x() {
  [[ -n "${APP_PID:-}" ]] && kill "$APP_PID" 2>/dev/null
  [[ -n "${XVFB_PID:-}" ]] && kill "$XVFB_PID" 2>/dev/null
  return 0
}
trap cleanup_x EXIT
