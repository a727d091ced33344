#!/bin/sh
# Adds a queue to the private scheduler that prints to an IPP printer, optionally as the
# default destination.  Usage: add-queue.sh CUPS_SERVER QUEUE PRINTER_URI [default]
set -eu
SERVER=${1:?server}; QUEUE=${2:?queue}; URI=${3:?printer uri}
export CUPS_SERVER="$SERVER"
lpadmin -p "$QUEUE" -E -v "$URI" -m everywhere
[ "${4:-}" = default ] && lpadmin -d "$QUEUE"
# Accepting and enabled before the first job.
cupsenable "$QUEUE"; cupsaccept "$QUEUE"
# A new queue answers "service unavailable" for a moment, then without its media: ready once
# it gives its media database.
HERE=$(cd "$(dirname "$0")" && pwd)
i=0
until ipptool -q -T 2 "ipp://$SERVER/printers/$QUEUE" "$HERE/queue-ready.test" 2>/dev/null; do
  i=$((i+1))
  if [ $i -ge 200 ]; then echo "queue $QUEUE does not answer" >&2; exit 1; fi
  sleep 0.05
done
exit 0
