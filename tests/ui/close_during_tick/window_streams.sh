#!/usr/bin/env bash
# The real window program, offscreen, started as a logout script or a shell may start it:
# standard error into a pipe whose reader has gone, and COM3 missing, so that the window's
# first port line goes there. It keeps running; SIGTERM then ends it as its close button
# does, with status 0, the settings written and no lock left.
# Usage: window_streams.sh PROGRAM
set -uo pipefail
program=$(realpath "$1")
work=$(mktemp -d)
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "window_streams: $*" >&2; exit 1; }

ports=$work/config/tworra-mellik/ports
mkdir -p "$ports" "$work/cwd" "$work/runtime" "$work/locks"
chmod 700 "$work/runtime"
for n in 1 2 3 4 5 6 7 8 9; do ln -s "$work/absent$n" "$ports/COM$n"; done
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
export TM_TEST_LOCK_FOLDER=$work/locks QT_QPA_PLATFORM=offscreen
cd "$work/cwd" || fail "no working folder"

# A pipe whose reader is gone before the program starts.
mkfifo "$work/pipe"
exec 3<>"$work/pipe"
exec 4>"$work/pipe"
exec 3<&-
rm "$work/pipe"
"$program" 2>&4 &
app_pid=$!
exec 4>&-

# Whether signal n is caught (SigCgt) by the program: its handler is installed.
caught() {
  local mask
  mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$app_pid/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && (( (0x$mask >> ($1 - 1)) & 1 ))
}
for _ in $(seq 200); do caught 15 && break; kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
# The window's first port line has gone to the pipe by the time it shows.
for _ in $(seq 20); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid"; fail "the window ended by itself, status $?"; }
caught 15 || fail "SIGTERM is not caught"
kill -TERM "$app_pid"
status=0
for _ in $(seq 20); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app_pid" 2>/dev/null && fail "still running 1 s after SIGTERM"
wait "$app_pid"; status=$?
app_pid=
[ "$status" -eq 0 ] || fail "status $status after SIGTERM"
[ -f Kobrel.ini ] || fail "no settings file written"
[ -z "$(ls -A "$work/locks")" ] || fail "left in the lock folder: $(ls -A "$work/locks")"
echo "window_streams: ok"
