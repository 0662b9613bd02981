#!/usr/bin/env bash
# Runs the window under strace on a virtual X server: start, one run of SYNC,
# and closing the window the way a window manager's close button does. Lists
# every file the process opened for writing, created, renamed or removed,
# every socket it opened or connected, every program it started, and who
# asked for each: the program's own code, or a library acting on its own
# (the X connection, the font system, Qt, D-Bus). Fails when the program's
# own code wrote a file, or when anything opened an internet socket.
# Usage: scripts/strace-check.sh [program]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/xwindow.sh

program=$(readlink -f "${1:-build/release/window/quorvan}")
calls=open,openat,openat2,creat,truncate,mkdir,mkdirat,rmdir,rename,renameat,renameat2,unlink,unlinkat
calls+=,link,linkat,symlink,symlinkat,socket,connect,bind,sendto,execve,shmget,memfd_create

start_display
# A home of its own shows what a first start writes there.
mkdir "$XW_WORK/home"
# -ff: one file per thread, so no call is split; -k: the call stack of each.
start_program env HOME="$XW_WORK/home" strace -ff -qq -k -yy -s 200 -o "$XW_WORK/trace" -e trace="$calls" "$program"
find_window 120
sync_run 120 || { echo "the run did not end" >&2; exit 1; }
close_window
wait_exit 60 || { echo "the program did not end after its window was closed" >&2; exit 1; }
echo "closed the window with WM_DELETE_WINDOW; the program ended with status $EXIT_STATUS"

# Each call with the library that made it: the innermost frame outside the
# C and C++ runtimes. A call counts as the program's own when that frame is
# in the program, or when Qt's file, settings or socket classes made it.
awk -v program="$program" -v home="$XW_WORK/home" '
  function flush(  kind, who, result) {
    if (call == "") return
    kind = ""
    if (call ~ /^(open|openat|openat2|creat)\(/) {
      if (call ~ /O_WRONLY|O_RDWR|O_CREAT|O_TRUNC/) kind = "file"
    } else if (call ~ /^(socket|connect|bind|sendto)\(/) {
      kind = "socket"
    } else if (call ~ /^execve\(/) {
      # strace starting the program itself
      if (index(call, "execve(\"" program "\"") == 1) { call = ""; return }
      kind = "program"
    } else if (call ~ /^(shmget|memfd_create)\(/) {
      kind = "memory"
    } else {
      kind = "file"
    }
    if (kind != "") {
      who = agent == "" ? "?" : agent
      if (who == program || qtio) who = "the program"
      # Names of places and sockets, not their numbers, so that alike calls count together.
      gsub(home, "$HOME", call)
      gsub(/AT_FDCWD<[^>]*>, /, "", call)
      gsub(/:\[[0-9]+\]/, "", call)
      sub(/^execve\("[^"]*\//, "execve(\".../", call)
      # Long calls keep their start and their result.
      if (length(call) > 150) {
        result = call
        sub(/.* = /, "= ", result)
        call = substr(call, 1, 110) "... " result
      }
      print kind "\t" who "\t" call
    }
    call = ""
  }
  FNR == 1 { flush() }
  /^ > / {
    object = $2
    sub(/\(.*/, "", object)
    if (object ~ /\/(libc\.so|ld-linux|libstdc\+\+|libgcc_s|libm\.so)/) next
    if (agent == "") agent = object
    if ($0 ~ /(QFile|QSaveFile|QSettings|QLockFile|QTemporaryFile|QAbstractSocket|QNetworkAccessManager|QLocalSocket)::/) qtio = 1
    next
  }
  /^(---|\+\+\+) / { flush(); next }
  { flush(); call = $0; agent = ""; qtio = 0 }
  END { flush() }
' "$XW_WORK"/trace.* | sort | uniq -c >"$XW_WORK/events"

# Prints the events of one kind by the program ("own"), by anyone else
# ("other") or by anyone ("all"), as "who: call", counted where repeated.
section() {
  echo "$3:"
  awk -F'\t' -v kind="$1" -v mode="$2" '{
    count = $1; sub(/ .*/, "", count); sub(/^ *[0-9]+ /, "", $1)
    own = $2 == "the program" || $2 == "?"
    if ($1 != kind || (mode == "own" && !own) || (mode == "other" && own)) next
    who = $2; sub(/.*\//, "", who)
    printf "  %s: %s%s\n", who, $3, (count > 1 ? " (" count " times)" : "")
    shown = 1
  } END { if (!shown) print "  none" }' <(sed 's/^ *//' "$XW_WORK/events")
}
section file own "files written by the program"
section socket own "sockets opened by the program"
section file other "files written by the toolkit and the libraries it loads"
section socket other "sockets opened by the toolkit"
section program all "programs started"
section memory all "shared memory"

failed=0
if [[ $(section file own x; section socket own x) != *"none"*"none"* ]]; then
  echo "FAIL: the program wrote files or opened sockets itself" >&2
  failed=1
fi
if grep -qE 'AF_INET6?[,}]' "$XW_WORK/events"; then
  echo "FAIL: an internet socket was opened" >&2
  failed=1
fi
if [[ "$EXIT_STATUS" != 0 ]]; then
  echo "FAIL: the program ended with status $EXIT_STATUS" >&2
  failed=1
fi
exit "$failed"
