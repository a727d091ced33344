#!/bin/sh
# Starts the loopback IPP test printer (ippeveprinter) with its private D-Bus.
# Usage: start-printer.sh STATE_DIR [NAME [ATTRS]]   Prints the printer's URI.
# ATTRS replaces printer.attrs (a printer that offers other things).
# Documents and job records land in STATE_DIR/spool; stop it with stop-printer.sh STATE_DIR.
set -eu
STATE=${1:?state dir}; NAME=${2:-test-printer}
HERE=$(cd "$(dirname "$0")" && pwd)
ATTRS=${3:-$HERE/printer.attrs}
. "$HERE/common.sh"
mkdir -p "$STATE/spool" "$STATE/dbus" "$STATE/ssl"
# ippeveprinter gives up ("Unable to initialize DNS-SD.") without a system bus: give it its own.
if [ ! -f "$STATE/dbus.pid" ]; then
  dbus-daemon --session --address="unix:path=$STATE/dbus/bus" --fork --nopidfile \
    --print-pid=3 3>"$STATE/dbus.pid" </dev/null >"$STATE/dbus.log" 2>&1
fi
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$STATE/dbus/bus"
for attempt in 1 2 3 4 5; do
  PORT=$(free_port)
  # -n localhost binds 127.0.0.1 and ::1; -r off: no DNS-SD; -k keeps documents; -c records jobs.
  ippeveprinter -v -r off -n localhost -p "$PORT" -k -d "$STATE/spool" \
    -a "$ATTRS" -K "$STATE/ssl" -c "$HERE/record-job" -l "Test rack" \
    "$NAME" >"$STATE/printer.log" 2>&1 </dev/null &
  PID=$!
  echo $PID >"$STATE/printer.pid"
  URI="ipp://localhost:$PORT/ipp/print"
  # Ready once OUR process holds the port and answers; a stranger on the port must not count.
  i=0
  while [ $i -lt 200 ] && alive "$PID"; do
    owner=$(port_owner "$PID" "$PORT")
    [ "$owner" = foreign ] && break
    if [ "$owner" = ours ] && ipptool -q -T 2 "$URI" "$HERE/ready.test" 2>/dev/null; then
      echo "$PORT" >"$STATE/printer.port"
      echo "$URI"
      exit 0
    fi
    i=$((i+1)); sleep 0.05
  done
  stop_pid "$STATE/printer.pid" 50
done
echo "test printer did not start:" >&2
cat "$STATE/printer.log" >&2
stop_pid "$STATE/dbus.pid" 50
exit 1
