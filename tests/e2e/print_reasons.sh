#!/bin/sh
# Why a print failed: for a printer that refuses the document's format, a printer that is
# gone, a queue the scheduler does not have and a printer that stopped answering, vrelprint
# shows the failure line unchanged and then the spooler's reason on a line of its own.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
rig="$VREL_SOURCE_DIR/tests/rig"
doc="$VREL_SOURCE_DIR/tests/data/sample.pdf"
. "$rig/common.sh"
state=$(mktemp -d)
cleanup() {
    # A stopped printer takes no SIGTERM: let it run again before it is stopped.
    [ -f "$state/frozen/printer.pid" ] && kill -CONT "$(cat "$state/frozen/printer.pid")" 2>/dev/null
    sh "$rig/stop-printer.sh" "$state/frozen" >>"$state/stop.log" 2>&1
    sh "$rig/stop-printer.sh" "$state/postscript" >>"$state/stop.log" 2>&1
    sh "$rig/stop-cupsd.sh" "$state" >>"$state/stop.log" 2>&1
    rm -rf "$state"
}
trap cleanup EXIT
fail=0
mkdir "$state/frozen" "$state/postscript"

# A printer that takes PostScript only: the PDF it is sent is refused.
sed 's|^ATTR mimeMediaType document-format-supported .*|ATTR mimeMediaType document-format-supported application/postscript|' \
    "$rig/printer.attrs" >"$state/postscript.attrs"
ps_uri=$(sh "$rig/start-printer.sh" "$state/postscript" ps-only "$state/postscript.attrs") ||
    { echo "FAIL: the PostScript-only printer did not start"; exit 1; }
# A printer that answers no more: stopped after it started.
frozen_uri=$(sh "$rig/start-printer.sh" "$state/frozen" frozen) || { echo "FAIL: the printer to freeze did not start"; exit 1; }
frozen_pid=$(cat "$state/frozen/printer.pid")
kill -STOP "$frozen_pid"
i=0
while [ "$(cut -d' ' -f3 "/proc/$frozen_pid/stat")" != T ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
# A scheduler without the queue asked for.
server=$(sh "$rig/start-cupsd.sh" "$state") || { echo "FAIL: the scheduler did not start"; exit 1; }
# Nobody listens on this port.
dead_uri="ipp://localhost:$(free_port)/ipp/print"

# name|CUPS_SERVER|printer|failure line|reason line (an extended regular expression)
cat >"$state/table" <<TABLE
refused format|localhost:1|$ps_uri|Printing problem. Couldn't initialize printer|^reason: the printer at $ps_uri refused the job: .*format
dead printer|localhost:1|$dead_uri|Printing problem. Printer with given name doesn't exist|^reason: the printer at $dead_uri cannot be reached\$
unknown queue|$server|no-such-queue|Printing problem. Printer with given name doesn't exist|^reason: the print scheduler at $server has no queue named no-such-queue(: .*)?\$
frozen printer|localhost:1|$frozen_uri|Printing problem. Printer with given name doesn't exist|^reason: the printer at $frozen_uri did not answer within 2 s\$
TABLE
while IFS='|' read -r name cups_server printer failure reason; do
    VREL_PRINTER_TIMEOUT=2 CUPS_SERVER=$cups_server "$bin" -p "$printer" "$doc" >"$state/out" 2>"$state/err" </dev/null
    status=$?
    [ $status -eq 1 ] || { echo "FAIL: $name: exit status $status, expected 1"; fail=1; }
    grep -qxF "$doc: not printed" "$state/out" || { echo "FAIL: $name: report line: $(cat "$state/out")"; fail=1; }
    # The failure line as it always was, then the reason right after it.
    first=$(sed -n 1p "$state/err")
    second=$(sed -n 2p "$state/err")
    [ "$first" = "$failure" ] || { echo "FAIL: $name: failure line \"$first\", expected \"$failure\""; fail=1; }
    printf '%s\n' "$second" | grep -qE "$reason" || { echo "FAIL: $name: reason line \"$second\" does not match \"$reason\""; fail=1; }
    [ "$(wc -l <"$state/err")" -eq 2 ] || { echo "FAIL: $name: stderr has more than the two lines:"; cat "$state/err"; fail=1; }
    # -q shows neither line.
    VREL_PRINTER_TIMEOUT=2 CUPS_SERVER=$cups_server "$bin" -q -p "$printer" "$doc" >"$state/quiet.out" 2>"$state/quiet" </dev/null
    [ -s "$state/quiet" ] && { echo "FAIL: $name: -q still wrote: $(cat "$state/quiet")"; fail=1; }
done <"$state/table"
[ $fail -eq 0 ] && echo "PASS"
exit $fail
