#!/bin/sh
# vrelprint --list-printers against a real printer and a private scheduler on loopback, and
# with no scheduler at all; the rig must leave no process behind.
set -eu
bin="$VREL_BINARY_DIR/vrelprint"
rig="$VREL_SOURCE_DIR/tests/rig"
state=$(mktemp -d)
cleanup() { "$rig/stop-cupsd.sh" "$state"; "$rig/stop-printer.sh" "$state"; rm -rf "$state"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
expect() { printf '%s\n' "$1" | grep -qF -- "$2" || fail "$3: no \"$2\" in:
$1"; }

uri=$("$rig/start-printer.sh" "$state")
server=$("$rig/start-cupsd.sh" "$state")
"$rig/add-queue.sh" "$server" e2equeue "$uri" default

out=$(CUPS_SERVER=$server "$bin" --list-printers) || fail "list through the scheduler"
expect "$out" "e2equeue (default)" "queue listed as default"
expect "$out" "papers: " "papers listed"
expect "$out" "A4" "A4 offered"
expect "$out" "bins: Auto, Tray 1, Tray 2, Tray 3, Manual" "trays listed"
expect "$out" "duplex: yes" "duplex"
expect "$out" "resolution: 300 dpi" "resolution"
expect "$out" "PDF" "built-in printer listed"

# One printer, named with -p.
out=$(CUPS_SERVER=localhost:1 "$bin" --list-printers -p "$uri") || fail "list one printer by URI"
expect "$out" "$uri" "printer by URI"
expect "$out" "colour: yes" "colour"
expect "$out" "Loopback Test Printer" "model"
if CUPS_SERVER=localhost:1 "$bin" --list-printers -p no-such-queue >"$state/unknown.out"; then
  fail "an unknown printer must give a failing status"
fi

out=$(CUPS_SERVER=localhost:1 "$bin" --list-printers) || fail "list without scheduler"
[ "$(printf '%s\n' "$out" | head -1)" = "PDF (default)" ] || fail "PDF is the default without scheduler: $out"
expect "$out" "bins: none" "PDF printer has no bins"

# The read-back tool reads a PDF it is given.
pages=$("$VREL_BINARY_DIR/tests/vrel-readback" "$VREL_SOURCE_DIR/tests/data/sample.pdf" --dpi 20 | head -1)
case "$pages" in "sheets "[1-9]*) ;; *) fail "read-back of sample.pdf: $pages" ;; esac

# Stopped by PID: nothing of ours may still run.
pids="$(cat "$state"/*.pid 2>/dev/null || true)"
cleanup
trap - EXIT
for pid in $pids; do
  if [ -e "/proc/$pid" ] && [ "$(cut -d' ' -f3 "/proc/$pid/stat")" != Z ]; then fail "process $pid left running"; fi
done
echo "ok: printer list"
