#!/usr/bin/env bash
# The real program under a real X server, on a board that never answers, so that each poll
# tick holds the window for 1.5 s: a menu clicked during a tick opens when that tick ends,
# and "Beenden" clicked in it ends the program when the tick then running ends, not after
# further ticks. Usage: close_during_tick.sh PROGRAM
set -uo pipefail
program=$(realpath "$1")
work=$(mktemp -d)
xvfb_pid= board_pid= app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "close_during_tick: $*" >&2; exit 1; }

# Every COM port maps into the scratch folder; only COM3 leads to a device, a pseudo-terminal
# whose far side takes what the program sends and answers nothing.
ports=$work/config/tworra-mellik/ports
mkdir -p "$ports" "$work/cwd" "$work/runtime"
chmod 700 "$work/runtime"
for n in 1 2 4 5 6 7 8 9; do ln -s "$work/absent$n" "$ports/COM$n"; done
socat -u PTY,link="$ports/COM3",rawer OPEN:/dev/null &
board_pid=$!
for _ in $(seq 100); do [ -L "$ports/COM3" ] && break; sleep 0.05; done
[ -L "$ports/COM3" ] || fail "no pseudo-terminal"

Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "no X server"
export DISPLAY=:$(head -1 "$work/display")
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
unset QT_QPA_PLATFORM

cd "$work/cwd"
"$program" &
app_pid=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$window")"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# A tick holds at most 5 reads of 301 ms and two pauses of 2 ms; the rest is slack.
limit_ms=1900

# Well into the silent ticks, which now follow each other without a pause.
sleep 2.2
clicked=$(now_ms)
xdotool mousemove $((X + 20)) $((Y + 10)) click 1
menu_open=
for _ in $(seq 400); do
  [ "$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l)" -ge 2 ] && { menu_open=1; break; }
  sleep 0.005
done
[ -n "$menu_open" ] || fail "the menu did not open"
menu_after=$(($(now_ms) - clicked))

clicked=$(now_ms)
xdotool mousemove $((X + 40)) $((Y + 35)) click 1
ended=
for _ in $(seq 1000); do
  kill -0 "$app_pid" 2>/dev/null || { ended=1; break; }
  sleep 0.005
done
exit_after=$(($(now_ms) - clicked))
[ -n "$ended" ] || fail "the program did not end"
app_pid=

echo "menu opened ${menu_after} ms after the click, the program ended ${exit_after} ms after Beenden"
[ "$menu_after" -le "$limit_ms" ] || fail "the menu waited for more than the tick in progress"
[ "$exit_after" -le "$limit_ms" ] || fail "the close waited for more than the tick in progress"
[ "$(cat Kobrel.ini)" = $'COM3\r' ] || fail "settings file: $(od -c Kobrel.ini)"
