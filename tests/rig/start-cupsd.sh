#!/bin/sh
# Starts a private CUPS scheduler whose files all live in STATE_DIR, on a free loopback port.
# Usage: start-cupsd.sh STATE_DIR [SERVER_BIN]   Prints the value for CUPS_SERVER ("localhost:PORT":
# the printer attributes are not served over 127.0.0.1:PORT or the socket path).
set -eu
STATE=${1:?state dir}
# A folder of filters and backends to use instead of the system's (default: the system's).
SERVER_BIN=${2:-}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/common.sh"
mkdir -p "$STATE/cupsd/etc/ppd" "$STATE/cupsd/etc/ssl" "$STATE/cupsd/spool/tmp" "$STATE/cupsd/cache" \
  "$STATE/cupsd/run" "$STATE/cupsd/log"
# Filters run as user lp: every folder on the way must be traversable.
chmod 755 "$STATE" "$STATE/cupsd"
C=$STATE/cupsd
cat >"$C/etc/cups-files.conf" <<EOC
ServerRoot $C/etc
RequestRoot $C/spool
TempDir $C/spool/tmp
CacheDir $C/cache
StateDir $C/run
ServerKeychain $C/etc/ssl
ErrorLog $C/log/error_log
AccessLog $C/log/access_log
PageLog $C/log/page_log
FileDevice Yes
SystemGroup root
LogFileGroup root
PeerCred on
EOC
[ -n "$SERVER_BIN" ] && echo "ServerBin $SERVER_BIN" >>"$C/etc/cups-files.conf"
for attempt in 1 2 3 4 5; do
  PORT=$(free_port)
  cat >"$C/etc/cupsd.conf" <<EOC
Listen 127.0.0.1:$PORT
Listen $C/cups.sock
ServerName 127.0.0.1
LogLevel debug
MaxLogSize 0
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
DefaultEncryption Never
PreserveJobHistory Yes
PreserveJobFiles Yes
JobRetryInterval 1
# A throw-away scheduler for tests, reachable from loopback only.
<Location />
  Order allow,deny
  Allow 127.0.0.1
  Allow @LOCAL
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
EOC
  chmod 0644 "$C/etc/cupsd.conf" "$C/etc/cups-files.conf"
  rm -f "$C/log/error_log"
  cupsd -f -c "$C/etc/cupsd.conf" -s "$C/etc/cups-files.conf" >"$C/log/cupsd.out" 2>&1 </dev/null &
  PID=$!
  echo $PID >"$STATE/cupsd.pid"
  i=0
  while [ $i -lt 200 ] && alive "$PID"; do
    # cupsd keeps running without its TCP listener: a taken port shows only in the log.
    if grep -q 'Unable to open listen socket' "$C/log/error_log" 2>/dev/null; then break; fi
    owner=$(port_owner "$PID" "$PORT")
    [ "$owner" = foreign ] && break
    if [ "$owner" = ours ] && CUPS_SERVER="$C/cups.sock" lpstat -r >/dev/null 2>&1; then
      echo "$PORT" >"$STATE/cupsd.port"
      echo "localhost:$PORT"
      exit 0
    fi
    i=$((i+1)); sleep 0.05
  done
  stop_pid "$STATE/cupsd.pid" 100
done
echo "scheduler did not start:" >&2
cat "$C/log/cupsd.out" >&2
grep '^E' "$C/log/error_log" >&2 || true
exit 1
