#!/usr/bin/env bash
# Passes of the command-line writer onto the virtual board as the unprivileged user nobody,
# on the real clock, beside busy loops that this script starts and ends by their process ids:
# how many passes wrote the file and had it read back, with the priority each got; then one
# pass of bench_pass without load in the real-time class (root's rights, with its rests) and
# one at nice 0, each followed by a pass with three recovered stalls; the nice-0 pass's ratio
# held against an earlier build's. RealtimeKit runs on a private system bus. Needs root.
#   bench_priority.sh CLI HEX_FILE BENCH_PASS [PASSES] [EARLIER_RATIO]
set -euo pipefail

cli=$1 hex=$2 bench_pass=$3 passes=${4:-10} earlier_ratio=${5:-1.0012}
rtkit="$(dirname "$0")/../../tests/support/private_rtkit.sh"
[ "$(id -u)" -eq 0 ] || { echo "bench_priority needs root: it starts polkitd and rtkit-daemon and runs as nobody"; exit 77; }

work=$(mktemp -d /tmp/bench-priority-XXXXXX)
chmod 755 "$work"
mkdir -p "$work/config/tworra-mellik/ports" "$work/data" "$work/home" "$work/bus"
# No COM port reaches a device: only the virtual board is written.
for n in 1 2 3 4 5 6 7 8 9; do ln -s "$work/no-device-$n" "$work/config/tworra-mellik/ports/COM$n"; done
chown -R nobody:nogroup "$work/config" "$work/data" "$work/home"
cp "$hex" "$work/program.hex" && chmod 644 "$work/program.hex"

loops=()
bus=
start_loops() {  # one busy loop on each CPU named
  for cpu in "$@"; do
    taskset -c "$cpu" bash -c 'while :; do :; done' &
    loops+=($!)
  done
}
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  loops=()
}
start_rtkit() { bus=$("$rtkit" start "$work/bus" nobody all); }
stop_rtkit() { "$rtkit" stop "$work/bus"; bus=; }
cleanup() { stop_loops; stop_rtkit; rm -rf "$work"; }
trap cleanup EXIT

cpus=$(nproc)
last_two="$((cpus - 2)),$((cpus - 1))"

# LABEL GOAL CPU_LIST: PASSES passes, the writer pinned to CPU_LIST (all CPUs when empty).
row() {
  local label=$1 goal=$2 pin=$3 written=0 false_ok=0 stalls=0 out status last priority reasons= held=
  for _ in $(seq "$passes"); do
    status=0
    out=$(env -i PATH="$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
            XDG_DATA_HOME="$work/data" DBUS_SYSTEM_BUS_ADDRESS="${bus:-unix:path=$work/no-bus}" \
            ${pin:+taskset -c "$pin"} setpriv --reuid=nobody --regid=nogroup --clear-groups \
            "$cli" -v -p virtual write "$work/program.hex" 2>&1) || status=$?
    last=$(tail -n 1 <<<"$out")
    priority=$(sed -n 's/.*Priorität des Schreibens: //p' <<<"$out" | head -n 1)
    held+=$(sed -n 's/.*Aussetzer [0-9]* aufgefangen: DTR blieb \([0-9,]*\) ms.*/ \1/p' <<<"$out" | tr -d '\n')
    if [ "$status" -eq 0 ] && grep -q 'geschrieben und geprüft' <<<"$last"; then
      written=$((written + 1))
      stalls=$((stalls + $(sed -n 's/.* \([0-9]\+\) Aussetzer.*/\1/p' <<<"$last" | grep . || echo 0)))
    else
      grep -q ': ok' <<<"$last" && false_ok=$((false_ok + 1))
      reasons+="      exit $status: $(cut -c1-150 <<<"${last#tworra-mellik-cli: }")"$'\n'
    fi
  done
  printf '%s\n  priority: %s\n  %d of %d written and read back (goal: %s); "ok" about a chip that does not hold the file: %d (goal: 0); stalls recovered in the passes written: %d\n' \
    "$label" "$priority" "$written" "$passes" "$goal" "$false_ok" "$stalls"
  [ -z "$held" ] || printf '    DTR held on at the stalls (ms, all passes):%s\n' "$held"
  [ -z "$reasons" ] || printf '    failed passes:\n%s' "$reasons"
}

echo "machine before the rows:$(uptime)"
start_rtkit
start_loops "$((cpus - 2))" "$((cpus - 1))"
row "2 busy loops on CPUs $last_two, the writer pinned there, RealtimeKit grants real time" "$passes of $passes" "$last_two"
stop_rtkit
row "2 busy loops on CPUs $last_two, the writer pinned there, nothing granted" "say how many" "$last_two"
stop_loops

start_rtkit
start_loops $(seq 0 $((cpus - 1)))
row "a busy loop on each of the $cpus CPUs, RealtimeKit grants real time" "$passes of $passes" ""
stop_rtkit
row "a busy loop on each of the $cpus CPUs, nothing granted (nice 0)" "say how many" ""
stop_loops

echo "one pass of bench_pass without load, root: the real-time class by its rights, with rests"
"$bench_pass" --stalls | sed 's/^/  /'
echo "one pass of bench_pass without load, nobody: nothing granted"
setpriv --reuid=nobody --regid=nogroup --clear-groups "$bench_pass" --stalls --today="$earlier_ratio" | sed 's/^/  /'
