#!/usr/bin/env bash
# The real program under a real X server, on a board that never answers, so that each poll
# tick holds the window for 1.5 s: a menu clicked during a tick opens when that tick ends,
# and "Beenden" clicked in it ends the program when the tick then running ends, not after
# further ticks. The board logs every byte it takes with its time, which shows that the port
# opened and that a tick was under way when each click came.
# Usage: close_during_tick.sh PROGRAM SILENT_BOARD QUIT_ROW (the row of "Beenden" in Datei)
set -uo pipefail
program=$(realpath "$1")
board=$(realpath "$2")
quit_row=$3
work=$(mktemp -d)
xvfb_pid= board_pid= app_pid=
# The program goes first, and wholly, so that nothing of it looks for its ports once their
# folder has gone.
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "close_during_tick: $*" >&2; exit 1; }

# Every COM port maps into the scratch folder; only COM3 leads to a device, a pseudo-terminal
# whose far side takes what the program sends and answers nothing. Its far side alone is
# held open, so that the program finds the device free.
ports=$work/config/tworra-mellik/ports
mkdir -p "$ports" "$work/cwd" "$work/runtime"
chmod 700 "$work/runtime"
for n in 1 2 4 5 6 7 8 9; do ln -s "$work/absent$n" "$ports/COM$n"; done
"$board" "$ports/COM3" >"$work/bytes" &
board_pid=$!
for _ in $(seq 100); do [ -L "$ports/COM3" ] && break; sleep 0.05; done
[ -L "$ports/COM3" ] || fail "no pseudo-terminal"

Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "no X server"
export DISPLAY=:$(head -1 "$work/display")
mkdir -p "$work/locks"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
export TM_TEST_LOCK_FOLDER=$work/locks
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
# A tick ends at the earliest two reads of 301 ms after its last command (39); the rest of a
# tick is slack for a busy machine.
answer_ms=602
limit_ms=1900
# When the last tick up to the given moment started: the time its first command (20) came.
tick_start_before() { awk -v t="$1" '$2 == "20" && $1 <= t { start = $1 } END { printf "%.0f\n", start }' "$work/bytes"; }
# When the tick that started at $1 sent its last command, 0 when it sent none.
last_command_of() { awk -v s="$1" '$2 == "39" && $1 >= s { printf "%.0f\n", $1; found = 1; exit } END { if (!found) print 0 }' "$work/bytes"; }
# A click at $1 came while the tick that started at $2 was under way (or that tick was due and
# started just after it), and what the click asked for was done at $3, once the tick ended.
check_tick() {
  local click=$1 start=$2 done=$3 what=$4 last
  [ "$start" -gt 0 ] || fail "$what: no poll tick had started: the port did not open"
  last=$(last_command_of "$start")
  [ "$last" -gt 0 ] || fail "$what: the tick that started at $start sent no last command"
  [ $((start - click)) -le 100 ] && [ "$click" -lt $((last + answer_ms + 50)) ] ||
    fail "$what: no poll tick was under way at the click ($((click - start)) ms after one started)"
  [ "$done" -ge $((last + answer_ms - 50)) ] ||
    fail "$what: done $((done - last)) ms after the tick's last command, before the tick could end"
}

# Well into the silent ticks, which now follow each other without a pause.
sleep 2.2
ls "$work/locks"/LCK..* >/dev/null 2>&1 || fail "the program holds no lock in the test's lock folder"
clicked=$(now_ms)
xdotool mousemove $((X + 20)) $((Y + 10)) click 1
menu_open=
for _ in $(seq 400); do
  [ "$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l)" -ge 2 ] && { menu_open=1; break; }
  sleep 0.005
done
[ -n "$menu_open" ] || fail "the menu did not open"
menu_at=$(now_ms)
menu_after=$((menu_at - clicked))
check_tick "$clicked" "$(tick_start_before "$clicked")" "$menu_at" "menu"

clicked=$(now_ms)
# "Beenden", the last item of the menu, its rows 22 pixels apart.
xdotool mousemove $((X + 40)) $((Y + 13 + 22 * quit_row)) click 1
ended=
for _ in $(seq 1000); do
  kill -0 "$app_pid" 2>/dev/null || { ended=1; break; }
  sleep 0.005
done
ended_at=$(now_ms)
exit_after=$((ended_at - clicked))
[ -n "$ended" ] || fail "the program did not end"
app_pid=
# The last tick of all is the one the close waited for.
check_tick "$clicked" "$(tick_start_before "$ended_at")" "$ended_at" "close"

echo "menu opened ${menu_after} ms after the click, the program ended ${exit_after} ms after Beenden"
[ "$menu_after" -le "$limit_ms" ] || fail "the menu waited for more than the tick in progress"
[ "$exit_after" -le "$limit_ms" ] || fail "the close waited for more than the tick in progress"
[ "$(cat Kobrel.ini)" = $'COM3\r' ] || fail "settings file: $(od -c Kobrel.ini)"
[ -z "$(ls -A "$work/locks")" ] || fail "a lock file was left: $(ls "$work/locks")"
