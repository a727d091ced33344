# Shared by the rig scripts (sourced).

# alive PID: true while the process exists and is not a zombie ("kill -0" passes on a zombie).
alive() { [ -e "/proc/$1" ] && [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" != Z ]; }

# stop_pid FILE TENTHS: SIGTERM the PID in FILE, SIGKILL after TENTHS tenths of a second.
stop_pid() {
  [ -f "$1" ] || return 0
  pid=$(cat "$1")
  kill "$pid" 2>/dev/null || true
  n=0
  while alive "$pid" && [ $n -lt "$2" ]; do sleep 0.1; n=$((n+1)); done
  alive "$pid" && kill -9 "$pid" 2>/dev/null
  rm -f "$1"
  return 0
}

# free_port: a loopback TCP port nobody listens on now (the caller still checks that its
# own process got it: another may take it in between).
free_port() {
  while :; do
    port=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000 ))
    if [ -z "$(ss -ltnH "sport = :$port" 2>/dev/null)" ]; then echo "$port"; return 0; fi
  done
}

# port_owner PID PORT: "ours" when every listener on the port is the process, "foreign" when
# another process listens there too (two tests drew the same port: one got 127.0.0.1, the
# other ::1, and "localhost" would reach either), "none" while nobody listens. ss maps sockets
# to processes before it lists them, so a socket opened in between shows without its process:
# such a listener is not known yet ("none"), not a stranger.
port_owner() {
  listeners=$(ss -ltnpH "sport = :$2" 2>/dev/null)
  if [ -z "$listeners" ]; then echo none
  elif printf '%s\n' "$listeners" | grep 'pid=' | grep -qv "pid=$1,"; then echo foreign
  elif printf '%s\n' "$listeners" | grep -qv "pid=$1,"; then echo none
  else echo ours; fi
}
