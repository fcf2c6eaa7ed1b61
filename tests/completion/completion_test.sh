#!/usr/bin/env bash
# The bash completion of both programs, sourced into this shell and asked as bash asks it:
# COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY read.
#   completion_test.sh COMPLETION_FOLDER CLI WINDOW
set -u
completion=$1 cli=$2 window=$3

work=$(mktemp -d)
pty_pid=
cleanup() {
  [ -n "$pty_pid" ] && kill "$pty_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
touch blink.hex BIG.HEX notes.txt
mkdir sub

# shellcheck source=/dev/null
source "$completion/tworra-mellik-cli"
# shellcheck source=/dev/null
source "$completion/tworra-mellik"

status=0
# The sorted answers to the command line whose last word is being completed.
answers() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function"
  [ ${#COMPREPLY[@]} -gt 0 ] && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' '
}
check() {
  local expected=$1
  shift
  local got
  got=$(answers "$@")
  if [ "$got" != "$expected" ]; then
    echo "completion of \"${*:2}\": \"$got\", expected \"$expected\""
    status=1
  fi
}

ports="COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9"
while IFS='|' read -r expected words; do
  # shellcheck disable=SC2086
  eval "check \"$expected\" _tworra_mellik_cli tworra-mellik-cli $words"
done <<'CASES'
list monitor ports reload run write|""
write|w
list monitor ports reload run write|--port COM3 ""
list monitor ports reload run write|-vn -p COM3 ""
list monitor ports reload run write|--port = COM3 ""
list monitor ports reload run write|--trace pass.vcd ""
list monitor ports reload run write|--gdb 1234 --baud = 9600 ""
BIG.HEX blink.hex sub|--port virtual --gdb = 1234 run ""
|run blink.hex ""
|monitor ""
BIG.HEX blink.hex notes.txt sub|monitor --log ""
BIG.HEX blink.hex notes.txt sub|monitor --log = ""
115200|monitor --baud 11
115200|monitor --baud = 11
|run --gdb ""
BIG.HEX blink.hex sub|--trace = pass.vcd write ""
BIG.HEX blink.hex notes.txt sub|write --trace ""
--trace=|--tr
BIG.HEX blink.hex sub|write ""
blink.hex|-v reload b
BIG.HEX blink.hex sub|--port COM2 list ""
|write blink.hex ""
|ports ""
|bogus ""
--dry-run|write --d
--verbose --version|--ve
COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9|--port C
COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9|-p C
COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9|write x.hex --port = C
virtual|--port v
virtual|-p v
CASES

# --port offers the terminal devices that are there: a pseudo-terminal made here, and
# every serial device's name, none of them opened.
socat -d -d PTY,rawer SYSTEM:'sleep 60' 2>"$work/socat.log" &
pty_pid=$!
for _ in $(seq 100); do grep -q 'PTY is' "$work/socat.log" && break; sleep 0.05; done
pty=$(sed -n 's/.*PTY is \(.*\)/\1/p' "$work/socat.log")
[ -c "$pty" ] || { echo "no pseudo-terminal for the test: $(cat "$work/socat.log")"; status=1; }
offered=" $(answers _tworra_mellik_cli tworra-mellik-cli --port '') "
for port in $ports virtual "$pty" /dev/ttyS[0-9]*; do
  [ -e "$port" ] || [[ $port != /* ]] || continue
  [[ $offered == *" $port "* ]] || { echo "--port does not offer $port"; status=1; }
done
# Pseudo-terminals of other programs may close meanwhile; serial devices stay.
for port in $offered; do
  [[ $port != /* || $port == /dev/pts/* ]] || [ -c "$port" ] ||
    { echo "--port offers $port, no device"; status=1; }
done

# Every option of a program's --help is offered for "-".
for program in cli window; do
  binary=${!program}
  name=$(basename "$binary")
  function=_$(tr - _ <<<"$name")
  offered=" $(answers "$function" "$name" -) "
  for option in $("$binary" --help | grep -oE -- '(^|[ ,])--?[A-Za-z][-a-z]*' | tr -d ' ,' | sort -u); do
    [[ $offered == *" $option "* || $offered == *" $option= "* ]] ||
      { echo "$name: \"-\" does not offer $option"; status=1; }
  done
done
check "--version --virtual-board" _tworra_mellik tworra-mellik --v
check "--gdb=" _tworra_mellik tworra-mellik --g
check "" _tworra_mellik tworra-mellik ""

[ $status -eq 0 ] && echo "completion: every case completes as expected"
exit $status
