#!/bin/sh
# Faults a print must survive: a printer or scheduler killed in the middle of a job, one that
# takes the connection and never answers, SIGTERM/SIGINT in the middle of a print (also while
# Ghostscript converts, and when the job takes too long to stop), a job retried while the printer is busy, a full output or temporary
# disk, a full scheduler spool (a printer refusing the format is in print_reasons.sh). Each
# ends in a clean failure (exit status, "reason:" line) within the printer time limit and
# leaves nothing behind: no temporary file, no partial output, no earlier file lost, no child
# process. Prints the table of faults survived.
set -u
# In a mount namespace of its own, the small disks mounted below vanish with the test.
if [ -z "${VREL_FAULTS_NAMESPACE:-}" ] && unshare -m --propagation private true 2>/dev/null; then
    VREL_FAULTS_NAMESPACE=1 exec unshare -m --propagation private sh "$0" "$@"
fi
corpus="$VREL_CORPUS_DIR"
bin="$VREL_BINARY_DIR/vrelprint"
proxy="$VREL_BINARY_DIR/tests/vrel-ipp-proxy"
readback="$VREL_BINARY_DIR/tests/vrel-readback"
rig="$VREL_SOURCE_DIR/tests/rig"
. "$rig/common.sh"
limit=3
export VREL_PRINTER_TIMEOUT=$limit
state=$(mktemp -d)
chmod 755 "$state"
proxy_pids=""
proxies=0
mounted=""
case_out="" case_tmp="" case_fsize="" fault_start=""
cleanup() {
    for pid in $proxy_pids; do kill "$pid" 2>/dev/null; done
    for printer in "$state"/printer-*; do
        [ -d "$printer" ] && sh "$rig/stop-printer.sh" "$printer" >>"$state/stop.log" 2>&1
    done
    for sched in "$state"/sched*; do
        [ -d "$sched" ] && sh "$rig/stop-cupsd.sh" "$sched" >>"$state/stop.log" 2>&1
    done
    for disk in $mounted; do umount "$disk"; done
    rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail=0
say_fail() { echo "FAIL: $*"; fail=1; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# A BMP of W x H random pixels (24 bits per pixel, W a multiple of 4): it compresses to
# nothing, so every page takes a while to render and to send.
le32() {
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"
}
noise_bmp() {
    size=$(($1 * $2 * 3))
    { printf 'BM'; le32 $((54 + size)); le32 0; le32 54; le32 40; le32 "$1"; le32 "$2"; printf '\001\000\030\000'
      le32 0; le32 $size; le32 2835; le32 2835; le32 0; le32 0; head -c $size /dev/urandom; } >"$3"
}
# A slow document (a folder of 4 noise pages) and a quick one (3 small pages).
mkdir "$state/noise" "$state/small"
noise_bmp 1200 1700 "$state/noise/p1.bmp"
for i in 2 3 4; do ln "$state/noise/p1.bmp" "$state/noise/p$i.bmp"; done
for i in 1 2 3; do noise_bmp 40 60 "$state/small/p$i.bmp"; done
small_pages=3
# PostScript that keeps Ghostscript busy for longer than its conversion time limit.
printf '%%!PS-Adobe-3.0\n0 1 2000000000 { pop } for\nshowpage\n' >"$state/slow.ps"

# start_printer NAME [ATTRS]: a loopback printer; sets uri and printer_dir.
start_printer() {
    printer_dir="$state/printer-$1"
    mkdir "$printer_dir"
    uri=$(sh "$rig/start-printer.sh" "$printer_dir" "$1" ${2:+"$2"}) || { echo "FAIL: printer $1 did not start"; exit 1; }
}
# start_proxy TARGET_PORT MODE [BYTES]: the misbehaving proxy; sets proxy_uri and proxy_log.
start_proxy() {
    proxies=$((proxies + 1))
    proxy_log="$state/proxy-$proxies.log"
    "$proxy" "$@" >"$state/proxy-$proxies.uri" 2>"$proxy_log" &
    last_proxy=$!
    proxy_pids="$proxy_pids $last_proxy"
    i=0
    while [ ! -s "$state/proxy-$proxies.uri" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    proxy_uri=$(cat "$state/proxy-$proxies.uri")
    [ -n "$proxy_uri" ] || { echo "FAIL: the $2 proxy did not start: $(cat "$proxy_log")"; exit 1; }
}
# wait_for TENTHS COMMAND...: true once COMMAND succeeds, false after TENTHS tenths of a second.
wait_for() {
    tenths=$1; shift
    n=0
    until "$@"; do
        n=$((n + 1)); [ $n -ge "$tenths" ] && return 1
        sleep 0.1
    done
}
# A process runs with TMPDIR in the folder: Ghostscript converting for vrelprint.
has_child() { grep -qszE "^TMPDIR=$1/" /proc/[0-9]*/environ; }
has_part() { ls -A "$1" 2>/dev/null | grep -q '\.part$'; }
# has_document FOLDER PATTERN: a file named PATTERN is there (a document arriving).
has_document() { [ -n "$(find "$1" -maxdepth 1 -type f -name "$2" 2>/dev/null | head -1)" ]; }

# The jobs the printer at URI holds, oldest first: "ID STATE" a line.
job_states() {
    cat >"$state/get-jobs.test" <<'TEST'
{
  OPERATION Get-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword which-jobs all
  ATTR keyword requested-attributes job-id,job-state
  STATUS successful-ok
  DISPLAY job-id
  DISPLAY job-state
}
TEST
    ipptool -T 5 -c "$1" "$state/get-jobs.test" 2>/dev/null | sed 1d | tr ',' ' ' | sort -n
}

# One case: vrelprint runs in its own folders (its current folder is the output folder of
# the PDF printer, TMPDIR is empty); the case's action acts on it while it runs.
#   start_case NAME PRINTER DOCUMENT [ENV=VALUE...]
start_case() {
    case_name=$1
    case_dir="$state/case-$1"
    mkdir -p "$case_dir/out" "$case_dir/tmp"
    : >"$case_dir/expected-out"
    case_out=${case_out:-$case_dir/out}
    case_tmp=${case_tmp:-$case_dir/tmp}
    printer_arg=$2 document=$3
    shift 3
    case_start=$(now)
    (cd "$case_out" || exit 99
     if [ -n "$case_fsize" ]; then trap '' XFSZ; ulimit -f "$case_fsize"; fi
     exec env TMPDIR="$case_tmp" "$@" "$bin" -p "$printer_arg" "$document" \
        >"$case_dir/stdout" 2>"$case_dir/stderr" </dev/null) &
    case_pid=$!
}
# finish_case FAULT KIND STATUS REASON_RE [MAX_SECONDS]: waits for vrelprint, checks its
# status, reason line, time (from its start, or from the fault) and leftovers, and adds a row
# to the table.
finish_case() {
    fault=$1 kind=$2 want_status=$3 want_reason=$4 max=${5:-$((limit + 5))}
    n=0
    while alive "$case_pid" && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
    if alive "$case_pid"; then
        say_fail "$fault ($kind): vrelprint still runs after 60 s"
        kill -9 "$case_pid" 2>/dev/null
    fi
    wait "$case_pid"
    status=$?
    seconds=$(elapsed "${fault_start:-$case_start}" "$(now)")
    reason=$(sed -n 's/^reason: //p' "$case_dir/stderr" | head -1)
    leftovers=""
    # Everything vrelprint started runs with the case's TMPDIR (or a folder in it) in its
    # environment.
    for proc in /proc/[0-9]*; do
        if grep -qszE "^TMPDIR=$case_tmp(/|\$)" "$proc/environ"; then
            leftovers="$leftovers process ${proc#/proc/}:$(tr '\0' ' ' <"$proc/cmdline" | cut -c1-40)"
            kill -9 "${proc#/proc/}" 2>/dev/null
        fi
    done
    for left in $(ls -A "$case_tmp" | grep -v -x -F .fill); do leftovers="$leftovers tmp/$left"; done
    for left in $(ls -A "$case_out" | grep -v -x -F -f "$case_dir/expected-out"); do
        leftovers="$leftovers out/$left"
    done
    [ "$status" -eq "$want_status" ] || say_fail "$fault ($kind): exit status $status, expected $want_status"
    if [ -n "$want_reason" ]; then
        printf '%s\n' "$reason" | grep -qE "$want_reason" ||
            say_fail "$fault ($kind): reason \"$reason\" does not match \"$want_reason\""
    fi
    awk -v s="$seconds" -v m="$max" 'BEGIN { exit !(s <= m) }' || say_fail "$fault ($kind): took $seconds s, more than $max s"
    [ -z "$leftovers" ] || say_fail "$fault ($kind): left behind:$leftovers"
    printf '%s|%s|exit %s|%s|%s s|%s\n' "$fault" "$kind" "$status" "${reason:-(none)}" "$seconds" \
        "${leftovers:-none}" >>"$state/table"
    case_out="" case_tmp="" case_fsize="" fault_start=""
}
# The time of a case counts from here when the fault comes after vrelprint started.
fault_now() { fault_start=$(now); }
# What a case's output folder may hold afterwards (one name a line), besides nothing.
expect_out() { printf '%s\n' "$@" >"$state/case-$case_name/expected-out"; }

# A fault in the middle of a page shows once that page is drawn: a noise page takes a few
# seconds in a sanitizer build on a loaded machine.
render_max=15

start_printer main
main_uri=$uri main_dir=$printer_dir
main_port=$(cat "$main_dir/printer.port")

# --- The printer killed in the middle of a job: as soon as it has part of the document.
start_printer victim
victim_uri=$uri victim_dir=$printer_dir
start_case killed-printer "$victim_uri" "$state/noise"
wait_for 300 has_document "$victim_dir/spool" "*.*" || say_fail "killed printer: the document never reached the printer"
alive "$case_pid" || say_fail "killed printer: the print ended before the printer was killed"
fault_now
kill -9 "$(cat "$victim_dir/printer.pid")"
finish_case "printer killed mid-job" "IPP printer" 1 "^the printer at $victim_uri (stopped taking the job's data|did not confirm the job|closed the connection)" $render_max

# --- The scheduler killed in the middle of a job on its queue.
mkdir "$state/sched"
server=$(sh "$rig/start-cupsd.sh" "$state/sched") || { echo "FAIL: the scheduler did not start"; exit 1; }
sh "$rig/add-queue.sh" "$server" faultq "$main_uri" >"$state/queue.log" 2>&1 || { echo "FAIL: no queue"; cat "$state/queue.log"; exit 1; }
start_case killed-scheduler faultq "$state/noise" CUPS_SERVER="$server"
# The scheduler receives a document into a file named by 8 hex digits, renamed once complete.
wait_for 300 has_document "$state/sched/cupsd/spool" "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]" || say_fail "killed scheduler: the document never reached the scheduler"
alive "$case_pid" || say_fail "killed scheduler: the print ended before the scheduler was killed"
fault_now
kill -9 "$(cat "$state/sched/cupsd.pid")"
finish_case "scheduler killed mid-job" "CUPS queue" 1 "^the print queue faultq (stopped taking the job's data|did not confirm the job|closed the connection)" $render_max

# --- A server that takes the connection and never answers, as a printer and as the scheduler.
start_proxy 0 silent
silent_uri=$proxy_uri
silent_server=$(printf '%s\n' "$silent_uri" | sed 's|^ipp://||; s|/.*||')
start_case silent-printer "$silent_uri" "$state/small"
finish_case "server never answers" "IPP printer" 1 "^the printer at $silent_uri did not answer within $limit s\$"
start_case silent-scheduler faultq "$state/small" CUPS_SERVER="$silent_server"
finish_case "server never answers" "CUPS queue" 1 "^the print scheduler at $silent_server did not answer within $limit s\$"

# --- SIGTERM and SIGINT in the middle of a print: the job is cancelled, the unfinished file
# removed, and vrelprint ends by the signal (a shell sees 128 + its number).
# The interrupt is seen while a sheet is written or at the end of a drawn sheet, whichever comes first.
interrupted="^printing was interrupted( after [0-9]+ sheet\\(s\\))?\$"
for signal in TERM:15 INT:2; do
    sig=${signal%:*}
    want=$((128 + ${signal#*:}))
    start_case "signal-pdf-$sig" PDF "$state/noise"
    wait_for 300 has_part "$case_dir/out" || say_fail "SIG$sig: no unfinished file while printing"
    fault_now
    kill -"$sig" "$case_pid"
    finish_case "SIG$sig mid-print" "PDF printer" $want "$interrupted" $render_max
    start_case "signal-gs-$sig" "PDF:$state/case-signal-gs-$sig/out/out.pdf" "$state/slow.ps"
    wait_for 300 has_child "$case_tmp" || say_fail "SIG$sig: Ghostscript never ran"
    fault_now
    kill -"$sig" "$case_pid"
    finish_case "SIG$sig while Ghostscript converts" "PDF printer" $want "$interrupted" $render_max
    start_proxy "$main_port" pause 1
    start_case "signal-ipp-$sig" "$proxy_uri" "$state/small"
    wait_for 300 grep -q paused "$proxy_log" || say_fail "SIG$sig: the document never reached the printer"
    before=$(job_states "$main_uri" | wc -l)
    fault_now
    kill -"$sig" "$case_pid"
    finish_case "SIG$sig mid-print" "IPP printer" $want "$interrupted" $render_max
    [ "$(job_states "$main_uri" | tail -1 | cut -d' ' -f2)" = canceled ] || say_fail "SIG$sig: the printer's job is not canceled: $(job_states "$main_uri" | tr '\n' ' ')"
    kill "$last_proxy"
done

# --- A job that does not stop in time (here given none), and a second signal: vrelprint ends
# anyway, by the signal, and removes the unfinished file on its way out.
start_case signal-no-time PDF "$state/noise" VREL_STOP_TIMEOUT=0
wait_for 300 has_part "$case_dir/out" || say_fail "SIGTERM, no time: no unfinished file while printing"
fault_now
kill -TERM "$case_pid"
finish_case "SIGTERM, no time to stop" "PDF printer" 143 "" 2
start_case signal-twice PDF "$state/noise" VREL_STOP_TIMEOUT=3600
wait_for 300 has_part "$case_dir/out" || say_fail "SIGTERM twice: no unfinished file while printing"
fault_now
kill -TERM "$case_pid"
kill -TERM "$case_pid"
finish_case "SIGTERM twice" "PDF printer" 143 "" 2

# --- A retry does not repeat pages. While the printer holds a job (its document paused on the
# way), it answers a new job "busy"; the second vrelprint retries until the first is cancelled,
# and the printer then has that document once, with every page once. Both wait longer than the
# time limit above, so that neither gives up first.
last_job=$(job_states "$main_uri" | tail -1 | cut -d' ' -f1)
start_proxy "$main_port" pause 1
(exec env VREL_PRINTER_TIMEOUT=20 "$bin" -q -p "$proxy_uri" "$state/small" >"$state/holder.out" 2>&1 </dev/null) &
holder=$!
wait_for 300 grep -q paused "$proxy_log" || say_fail "retry: the first document never reached the printer"
busy_answers() { grep -c 'server-error-busy' "$main_dir/printer.log"; }
busy_before=$(busy_answers)
got_busy() { [ "$(busy_answers)" -gt "$busy_before" ]; }
start_case retry "$main_uri" "$state/small" VREL_PRINTER_TIMEOUT=20
wait_for 100 got_busy || say_fail "retry: the printer never said busy"
kill -TERM "$holder"
wait "$holder"
finish_case "printer busy, job retried" "IPP printer" 0 "" 20
retries=$(($(busy_answers) - busy_before))
kill "$last_proxy"
# The holder's job, then the retried one (which the printer completes a moment later).
new_jobs() { job_states "$main_uri" | awk -v last="$last_job" '$1 > last { printf "%s ", $2 }'; }
retried_done() { [ "$(new_jobs)" = "canceled completed " ]; }
wait_for 150 retried_done ||
    say_fail "retry: the printer's new jobs are \"$(new_jobs)\", expected one canceled, one completed"
# The printer keeps each document as "<job id>-<job name>.<type>".
retried=$(job_states "$main_uri" | tail -1 | cut -d' ' -f1)
received=$(ls "$main_dir/spool/$retried"-*.pdf "$main_dir/spool/$retried"-*.pwg 2>/dev/null | head -1)
sheets=$("$readback" "$received" | sed -n 's/^sheets //p')
[ "$sheets" = "$small_pages" ] || say_fail "retry: the printer received $sheets pages, the document has $small_pages"
sed -i '$ s/^printer busy, job retried|/printer busy, job retried ('"$retries"' busy answers, '"$sheets"' of '"$small_pages"' pages received)|/' "$state/table"

# --- A full disk: a small tmpfs as the PDF printer's output folder and as TMPDIR (RLIMIT_FSIZE
# where no tmpfs can be mounted, which makes writes fail "File too large" instead).
disk=""
make_disk() {
    mkdir -p "$state/$1"
    if mount -t tmpfs -o "size=$2" tmpfs "$state/$1" 2>"$state/mount.log"; then
        mounted="$mounted $state/$1"
        disk=tmpfs
    else
        disk=rlimit
    fi
}
make_disk full-out 4m
make_disk full-tmp 1m
if [ "$disk" = tmpfs ]; then
    full_reason="No space left on device"
    dd if=/dev/zero of="$state/full-tmp/.fill" bs=4k 2>/dev/null
    fsize=""
else
    echo "no tmpfs could be mounted ($(cat "$state/mount.log")): RLIMIT_FSIZE makes the disk full"
    full_reason="File too large"
    fsize=4096  # blocks of 512 bytes
fi
printf 'an earlier file\n' >"$state/earlier"
# Over an explicit path that holds an earlier file, and under the name the plain PDF printer
# would give it ("<name>.printed.pdf" taken: it would pick "<name>.printed.2.pdf").
cp "$state/earlier" "$state/full-out/out.pdf"
cp "$state/earlier" "$state/full-out/noise.printed.pdf"
for target in "PDF:$state/full-out/out.pdf" PDF; do
    case_out="$state/full-out"
    case_fsize=$fsize
    start_case "full-out-${target%%:*}" "$target" "$state/noise"
    expect_out out.pdf noise.printed.pdf
    finish_case "output disk full ($disk)" "PDF printer ($target)" 1 "^writing .*\.part: $full_reason\$" 30
    for kept in out.pdf noise.printed.pdf; do
        cmp -s "$state/earlier" "$state/full-out/$kept" || say_fail "output disk full: the earlier $kept changed"
    done
done
# PostScript goes through Ghostscript and a temporary folder; the other formats need no
# temporary file at all, so a full TMPDIR does not stop them.
if [ "$disk" = tmpfs ]; then
    for ps in "$corpus/ps/a4-20-pages-dsc.ps" "$corpus/ps/a4-11-pages.ps.gz"; do
        case_tmp="$state/full-tmp"
        start_case "full-tmp-${ps##*.}" "PDF:$state/case-full-tmp-${ps##*.}/out/out.pdf" "$ps"
        finish_case "temporary disk full" "PDF printer (${ps##*/})" 1 "temporary folder $state/full-tmp.*(full|$full_reason)" 30
    done
    case_tmp="$state/full-tmp"
    start_case full-tmp-ipp "$main_uri" "$state/small"
    finish_case "temporary disk full" "IPP printer" 0 "" 30
    # The scheduler's spool on a small disk: it drops the job's connection once the disk is
    # full; the job fails with that reason and is cancelled on the scheduler.
    mkdir -p "$state/sched-spool/cupsd/spool"
    chmod 755 "$state/sched-spool" "$state/sched-spool/cupsd"
    make_disk sched-spool/cupsd/spool 3m
    spool_server=$(sh "$rig/start-cupsd.sh" "$state/sched-spool") || { echo "FAIL: the second scheduler did not start"; exit 1; }
    sh "$rig/add-queue.sh" "$spool_server" spoolq "$main_uri" >"$state/queue.log" 2>&1 ||
        { echo "FAIL: no queue on the second scheduler"; cat "$state/queue.log"; exit 1; }
    start_case full-spool spoolq "$state/noise" CUPS_SERVER="$spool_server"
    finish_case "spool disk full" "CUPS queue" 1 "^the print queue spoolq (stopped taking the job's data|refused the job)" 30
    spool_jobs=$(job_states "ipp://$spool_server/printers/spoolq" | cut -d' ' -f2 | tr '\n' ' ')
    [ "$spool_jobs" = "canceled " ] || say_fail "spool disk full: the scheduler's jobs are \"$spool_jobs\", expected one canceled"
else
    echo "the temporary-folder and spool rows need a tmpfs: not run"
fi

[ $fail -eq 0 ] && echo "PASS"
echo
echo "Faults survived (printer time limit $limit s):"
{ echo "fault|printer kind|result|reason|time from the fault|leftovers"; cat "$state/table"; } |
    awk -F'|' '{ for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } n = NR; f = NF }
        END { for (r = 1; r <= n; r++) { line = ""; for (i = 1; i <= f; i++) line = line sprintf("%-" w[i] "s  ", cell[r, i]); print line } }'
exit $fail
