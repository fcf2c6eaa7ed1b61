#!/usr/bin/env bash
# A RealtimeKit of its own for a test or a benchmark run as root: a system bus on a socket in
# FOLDER, polkitd and rtkit-daemon on it, and a polkit rule that lets USER have what GRANTS
# names (all, high-priority or none), since a caller in no login session is refused otherwise.
#   private_rtkit.sh start FOLDER USER GRANTS   prints the bus address for DBUS_SYSTEM_BUS_ADDRESS
#   private_rtkit.sh stop FOLDER                ends what start began, by its process ids
# Exits 77 with the reason on standard error where it cannot run.
set -euo pipefail

skip() { echo "$1" >&2; exit 77; }

command=$1 folder=$2
rule_of() { echo "/etc/polkit-1/rules.d/49-private-rtkit-$(basename "$1").rules"; }

stop() {
  local pid
  for name in rtkit polkitd dbus; do
    [ -f "$folder/$name.pid" ] || continue
    pid=$(cat "$folder/$name.pid")
    kill "$pid" 2>/dev/null || true
    # rtkit-daemon takes about a second to exit; another one for the same user cannot start
    # before (its RLIMIT_NPROC), so wait for each.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$folder/$name.pid"
  done
  rm -f "$(rule_of "$folder")"
}

if [ "$command" = stop ]; then stop; exit 0; fi

user=$3 grants=$4
[ "$(id -u)" -eq 0 ] || skip "needs root to start polkitd and rtkit-daemon"
for program in dbus-daemon /usr/lib/polkit-1/polkitd /usr/libexec/rtkit-daemon; do
  command -v "$program" >/dev/null || skip "$program is missing (packages dbus, polkitd, rtkit)"
done
[ -d /etc/polkit-1/rules.d ] || skip "/etc/polkit-1/rules.d is missing"
trap 'stop' ERR

case "$grants" in
  all) actions='"org.freedesktop.RealtimeKit1.acquire-real-time", "org.freedesktop.RealtimeKit1.acquire-high-priority"' ;;
  high-priority) actions='"org.freedesktop.RealtimeKit1.acquire-high-priority"' ;;
  none) actions='' ;;
  *) echo "unknown grants: $grants" >&2; exit 2 ;;
esac
cat > "$(rule_of "$folder")" <<RULE
polkit.addRule(function(action, subject) {
    if (subject.user == "$user" && [$actions].indexOf(action.id) >= 0)
        return polkit.Result.YES;
    if (subject.user == "$user" && action.id.indexOf("org.freedesktop.RealtimeKit1.") == 0)
        return polkit.Result.NO;
});
RULE

socket="$folder/system_bus_socket"
sed -e "s|<listen>.*</listen>|<listen>unix:path=$socket</listen>|" \
    -e '/<user>/d' -e '/<fork\/>/d' -e '/<pidfile>/d' -e '/<syslog\/>/d' \
    -e '/<standard_system_servicedirs\/>/d' -e '/<servicehelper>/d' \
    -e 's|<includedir>system.d</includedir>|<includedir>/usr/share/dbus-1/system.d</includedir>|' \
    -e '/<includedir>\/etc\/dbus-1\/system.d<\/includedir>/d' \
    -e '/system-local.conf/d' -e '/\/etc\/dbus-1\/system.conf/d' \
    /usr/share/dbus-1/system.conf > "$folder/bus.conf"
read -r address pid < <(dbus-daemon --config-file="$folder/bus.conf" --fork --nosyslog \
                          --print-address=1 --print-pid=1 | paste -s -d ' ')
echo "$pid" > "$folder/dbus.pid"
chmod 755 "$folder"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$socket"

/usr/lib/polkit-1/polkitd --no-debug </dev/null >/dev/null 2>"$folder/polkitd.log" &
echo $! > "$folder/polkitd.pid"
# The process id of the connection that owns a name on the bus, empty while none does.
owner() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null |
    sed -n 's/.*uint32 \([0-9]*\).*/\1/p'
}
for _ in $(seq 100); do [ -n "$(owner org.freedesktop.PolicyKit1)" ] && break; sleep 0.05; done

# rtkit-daemon sets RLIMIT_FSIZE to 0: its log must go through a pipe, not into a file.
(/usr/libexec/rtkit-daemon --stderr --no-canary 2>&1 </dev/null | cat > "$folder/rtkit.log") >/dev/null 2>&1 &
rtkit=
for _ in $(seq 100); do rtkit=$(owner org.freedesktop.RealtimeKit1); [ -n "$rtkit" ] && break; sleep 0.05; done
[ -n "$rtkit" ] || { stop; skip "rtkit-daemon did not come up: $(cat "$folder/rtkit.log")"; }
echo "$rtkit" > "$folder/rtkit.pid"
echo "unix:path=$socket"
