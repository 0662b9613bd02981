#!/usr/bin/env bash
# Runs a command on a virtual X server of its own, taken race-free with
# Xvfb -displayfd, with DISPLAY set and QT_QPA_PLATFORM=xcb; stops the server
# after it, whatever way either ends, and exits with the command's status.
# Usage: scripts/with-display.sh COMMAND [ARGUMENTS...]
set -euo pipefail
source "$(dirname "$0")/xwindow.sh"

start_display
# In the background so that a signal to this script stops the command too;
# a background job would otherwise read /dev/null instead of our input.
tied "$@" <&0 &
APP_PID=$!
status=0
wait "$APP_PID" || status=$?
APP_PID=
exit "$status"
