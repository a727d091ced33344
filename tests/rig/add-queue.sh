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
exit 0
