#!/bin/sh
# Is PWG raster at the queue's resolution a cheaper way through a CUPS scheduler than PDF?
# For a few formats, the whole job to the loopback printer, in alternating rounds:
#   pdf:    lp FILE          -> our filter makes PDF -> the scheduler's PDF filters -> printer
#   raster: vrelprint -p QUEUE FILE -> our pages as PWG raster at the queue's resolution ->
#           the scheduler passes it on -> printer (the same rendering and encoding a filter
#           emitting image/pwg-raster would do, done in the client instead of under the scheduler)
# Each run is timed from submission until the printer has recorded the job; CPU is the user and
# system time of the client, of every program the scheduler ran for the job (the scheduler's
# children) and of the printer. Prints medians and the ratios raster / pdf.
# Usage: cups-raster.sh [BUILD_DIR] [ROUNDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
rounds=${2:-5}
bin="$build/vrelprint"
rig="$here/../tests/rig"
corpus=${VREL_CORPUS_DIR:-$(cd "$here/../.." && pwd)/shared/corpus}
work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
    sh "$rig/stop-cupsd.sh" "$work" >/dev/null 2>&1 || true
    sh "$rig/stop-printer.sh" "$work" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

sb="$work/serverbin"
mkdir -p "$sb/filter"
for d in /usr/lib/cups/*; do [ "$(basename "$d")" = filter ] || ln -s "$d" "$sb/"; done
for f in /usr/lib/cups/filter/*; do ln -s "$f" "$sb/filter/"; done
cp "$build/vrelprint-cups-filter" "$sb/filter/vrelprint-cups-filter"
chmod 755 "$sb" "$sb/filter" "$sb/filter/vrelprint-cups-filter"
mkdir -p "$work/cupsd/etc"
cp "$here/../cups/vrelprint.types" "$here/../cups/vrelprint.convs" "$work/cupsd/etc/"
uri=$(sh "$rig/start-printer.sh" "$work" bench-printer)
server=$(sh "$rig/start-cupsd.sh" "$work" "$sb")
export CUPS_SERVER="$server"
sh "$rig/add-queue.sh" "$server" bench "$uri"
cupsd_pid=$(cat "$work/cupsd.pid")
printer_pid=$(cat "$work/printer.pid")
ticks=$(getconf CLK_TCK)

# CPU ticks of a process and of its reaped children (utime stime cutime cstime).
cpu_ticks() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n "$1" | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
records() { ls "$work/spool" 2>/dev/null | grep -c '\.prn$' || true; }
# Waits until the printer has recorded one more job than BEFORE.
wait_printer() {
    i=0
    while [ "$(records)" -le "$1" ] && [ $i -lt 1200 ]; do sleep 0.02; i=$((i + 1)); done
    # The scheduler reaps its filters and backend after the job: their CPU counts once reaped.
    sleep 0.3
}
# one MODE FILE: appends "wall_ms cpu_ms bytes" of one job to $work/MODE.
one() {
    mode=$1; file=$2
    before=$(records)
    c0=$(cpu_ticks "$cupsd_pid"); p0=$(cpu_ticks "$printer_pid")
    start=$(now_ms)
    if [ "$mode" = pdf ]; then
        lp -d bench "$file" >/dev/null
        client=0
    else
        client=$( { /usr/bin/time -f '%U %S' "$bin" -q -p bench "$file" >/dev/null 2>/dev/null; } 2>&1 |
            tail -n 1 | awk '{ printf "%d", ($1 + $2) * 1000 }')
    fi
    wait_printer "$before"
    end=$(now_ms)
    c1=$(cpu_ticks "$cupsd_pid"); p1=$(cpu_ticks "$printer_pid")
    doc=$(ls -t "$work/spool" | grep -v '\.prn$' | head -n 1)
    bytes=$(stat -c %s "$work/spool/$doc" 2>/dev/null || echo 0)
    # The 0.3 s allowance for reaping is not the job's time.
    echo "$((end - start - 300)) $((client + (c1 - c0 + p1 - p0) * 1000 / ticks)) $bytes" >>"$work/$mode"
}

printf '%-44s %21s %21s %13s\n' "document (pages at A4)" "wall ms pdf/raster" "cpu ms pdf/raster" "ratio wall/cpu"
for sample in epub/calibre-lorem-ipsum-epub2.epub djvu/two-pages-outline-hyperlinks-text.djvu \
    cbz/captain-science-001-comicinfo.cbz fb2/calibre-lorem-ipsum.fb2 xps/ghostscript-tiger.xps; do
    file="$corpus/$sample"
    [ -f "$file" ] || continue
    : >"$work/pdf"; : >"$work/raster"
    one pdf "$file"; one raster "$file"  # warm-up
    : >"$work/pdf"; : >"$work/raster"
    i=0
    while [ $i -lt "$rounds" ]; do
        one pdf "$file"
        one raster "$file"
        i=$((i + 1))
    done
    for m in pdf raster; do
        cut -d' ' -f1 "$work/$m" >"$work/$m.wall"; cut -d' ' -f2 "$work/$m" >"$work/$m.cpu"
        cut -d' ' -f3 "$work/$m" >"$work/$m.bytes"
    done
    pw=$(median "$work/pdf.wall"); rw=$(median "$work/raster.wall")
    pc=$(median "$work/pdf.cpu"); rc=$(median "$work/raster.cpu")
    pb=$(median "$work/pdf.bytes"); rb=$(median "$work/raster.bytes")
    pages=$("$bin" -q -p "PDF:$work/ref.pdf" "$file" >/dev/null 2>&1 && "$bin" info "$work/ref.pdf" | sed -n 's/^Pages: //p')
    rm -f "$work/ref.pdf"
    printf '%-44s %10s / %-8s %10s / %-8s %5s / %-5s  (sent %s / %s KiB)\n' "$(basename "$file") ($pages)" "$pw" "$rw" \
        "$pc" "$rc" "$(awk -v a="$rw" -v b="$pw" 'BEGIN { printf "%.2f", a / b }')" \
        "$(awk -v a="$rc" -v b="$pc" 'BEGIN { printf "%.2f", a / b }')" "$((${pb%.*} / 1024))" "$((${rb%.*} / 1024))"
done
