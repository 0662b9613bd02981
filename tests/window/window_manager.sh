#!/usr/bin/env bash
# Starts the built program under a real window manager (openbox) on a
# virtual X server and checks what only the framed window shows: the frame
# is centred on the desktop; the window asks for a dialog border with a
# close button only and no resizing, and dragging its border changes
# nothing; Enter and the keypad's Enter on the focused SYNC start a run;
# the window manager's close key ends the program.
# Usage: window_manager.sh path/to/quorvan [screenshot.png]
set -euo pipefail

program=$(readlink -f "$1")
screenshot=${2:+$(readlink -f "$2")}
source "$(dirname "$0")/../../scripts/xwindow.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v openbox >/dev/null || fail "openbox is not installed (Debian package openbox)"

start_display
start_window_manager
start_program "$program"
find_window 60

# The frame, caption bar included, is centred: the window manager frames the
# window after it is shown, and the window then moves by the frame's size.
read -r DESKTOP_W DESKTOP_H <<<"$(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')"
frame_centred() {
  frame_geometry "$WINDOW" &&
    ((FRAME_X == (DESKTOP_W - FRAME_W) / 2 && FRAME_Y == (DESKTOP_H - FRAME_H) / 2))
}
if ! wait_for 30 frame_centred; then
  frame_geometry "$WINDOW" || fail "the window has no frame"
  fail "frame ${FRAME_W}x$FRAME_H at $FRAME_X,$FRAME_Y on a ${DESKTOP_W}x$DESKTOP_H desktop, expected at" \
    "$(((DESKTOP_W - FRAME_W) / 2)),$(((DESKTOP_H - FRAME_H) / 2))"
fi
((FRAME_TOP >= 10)) || fail "the frame has no caption bar: extents $FRAME_LEFT $FRAME_RIGHT $FRAME_TOP $FRAME_BOTTOM"
((CLIENT_W == 677 && CLIENT_H == 378)) || fail "client area ${CLIENT_W}x$CLIENT_H"
echo "frame ${FRAME_W}x$FRAME_H at $FRAME_X,$FRAME_Y, centred on the ${DESKTOP_W}x$DESKTOP_H desktop"
if [[ -n "$screenshot" ]]; then
  import -window root "$screenshot"
  echo "wrote $screenshot"
fi

# The Motif hints: flags, functions, decorations.
read -r flags functions decorations _ < <(xprop -id "$WINDOW" _MOTIF_WM_HINTS | sed 's/.*= *//; s/,/ /g')
echo "_MOTIF_WM_HINTS flags $flags, functions $functions, decorations $decorations"
has() { (($1 & $2)); }
has "$flags" 0x1 && has "$flags" 0x2 || fail "the hints give neither functions nor decorations"
has "$functions" 0x1 && fail "the hints offer all functions"
has "$functions" 0x2 && fail "the hints offer resizing"
has "$functions" 0x8 && fail "the hints offer minimising"
has "$functions" 0x10 && fail "the hints offer maximising"
has "$functions" 0x4 && has "$functions" 0x20 || fail "the hints offer no moving or closing"
has "$decorations" 0x1 && fail "the hints ask for all decorations"
has "$decorations" 0x4 && fail "the hints ask for resize handles"
has "$decorations" 0x10 && fail "the hints ask for a window menu button"
has "$decorations" 0x20 && fail "the hints ask for a minimise button"
has "$decorations" 0x40 && fail "the hints ask for a maximise button"
has "$decorations" 0x2 && has "$decorations" 0x8 || fail "the hints ask for no border or caption bar"
xprop -id "$WINDOW" WM_NORMAL_HINTS | grep -q 'minimum size: 677 by 378' || fail "no minimum size of 677 by 378"
xprop -id "$WINDOW" WM_NORMAL_HINTS | grep -q 'maximum size: 677 by 378' || fail "no maximum size of 677 by 378"
actions=$(xprop -id "$WINDOW" _NET_WM_ALLOWED_ACTIONS)
[[ "$actions" != *_NET_WM_ACTION_RESIZE* ]] || fail "the window manager allows resizing: $actions"
[[ "$actions" != *_NET_WM_ACTION_MAXIMIZE* ]] || fail "the window manager allows maximising: $actions"

# Dragging the border changes nothing: the frame's bottom right corner,
# outwards and inwards, and the window manager's resize gesture, Alt with
# the right button. The same drags then resize a window that may be
# resized, which shows that the window manager has handled them.
before="$FRAME_X $FRAME_Y $CLIENT_W $CLIENT_H"
drag_by $((FRAME_X + FRAME_W - 1)) $((FRAME_Y + FRAME_H - 1)) 40 30 1
drag_by $((FRAME_X + FRAME_W - 1)) $((FRAME_Y + FRAME_H - 1)) -40 -30 1
drag_by $((CLIENT_X + CLIENT_W * 3 / 4)) $((CLIENT_Y + CLIENT_H * 3 / 4)) -40 -40 3 alt

tied xmessage -geometry 160x100+0+0 -name resizable "may be resized" >"$XW_WORK/xmessage.log" 2>&1 &
control_pid=$!
resizable_shown() { control=$(xdotool search --onlyvisible --name '^resizable$' 2>/dev/null | head -n 1) && [[ -n "$control" ]] && frame_geometry "$control"; }
wait_for 30 resizable_shown || fail "the resizable window did not appear"
control_size="$CLIENT_W $CLIENT_H"
control_resized() { client_geometry "$control" && [[ "$CLIENT_W $CLIENT_H" != "$control_size" ]]; }
drag_by $((FRAME_X + FRAME_W - 1)) $((FRAME_Y + FRAME_H - 1)) -40 -30 1
wait_for 30 control_resized || fail "the corner drag did not resize the resizable window either"
control_size="$CLIENT_W $CLIENT_H"
drag_by $((CLIENT_X + CLIENT_W * 3 / 4)) $((CLIENT_Y + CLIENT_H * 3 / 4)) -30 -30 3 alt
wait_for 30 control_resized || fail "Alt with the right button did not resize the resizable window either"
kill "$control_pid"
wait "$control_pid" 2>/dev/null || true

frame_geometry "$WINDOW"
after="$FRAME_X $FRAME_Y $CLIENT_W $CLIENT_H"
[[ "$after" == "$before" ]] || fail "dragging the border changed the window from $before to $after"
echo "dragging the border left the window at $FRAME_X,$FRAME_Y, ${CLIENT_W}x$CLIENT_H"

# Real keys: the last Tab leaves L and puts the focus on SYNC, where Enter
# and then the keypad's Enter each start a run.
set_input 178 31 4
set_input 178 55 4
set_input 178 79 3
[[ $(xdotool getwindowfocus) == "$WINDOW" ]] || fail "the window does not have the keyboard focus"
result_changes 60 xdotool key Return || fail "Enter on the focused SYNC started no run"
echo "Enter on the focused SYNC ran"
result_changes 60 xdotool key KP_Enter || fail "keypad Enter on the focused SYNC started no run"
echo "keypad Enter on the focused SYNC ran"

# The window manager's close key ends the program.
xdotool key alt+F4
wait_exit 30 || fail "Alt+F4 did not end the program"
((EXIT_STATUS == 0)) || { cat "$XW_WORK/program.log" >&2; fail "the program ended with status $EXIT_STATUS"; }
echo "Alt+F4 closed the window; the program ended with status 0"
