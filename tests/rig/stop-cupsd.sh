#!/bin/sh
# Stops the scheduler of start-cupsd.sh, by PID.
STATE=${1:?state dir}
. "$(cd "$(dirname "$0")" && pwd)/common.sh"
stop_pid "$STATE/cupsd.pid" 100
exit 0
