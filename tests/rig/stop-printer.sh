#!/bin/sh
# Stops what start-printer.sh started, by PID.
STATE=${1:?state dir}
. "$(cd "$(dirname "$0")" && pwd)/common.sh"
stop_pid "$STATE/printer.pid" 50
stop_pid "$STATE/dbus.pid" 50
exit 0
