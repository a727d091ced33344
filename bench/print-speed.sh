#!/bin/sh
# Printing on several cores, start-up and rendering, against the peers, in alternating runs:
#   P1  rendering without writing: vrelprint render -o /dev/null / mutool draw -F pam -o /dev/null,
#       at 150 and 300 dpi, on a text, a scanned and a mixed document
#   P2  100 pages at 300 dpi to the PDF printer / gs -sDEVICE=pdfimage24 -r300, with the default
#       threads and with 2; to the loopback IPP printer / CUPS's pdftoraster to PWG raster
#   P3  peak memory of that print for 100 and 500 pages, with 1, 2 and the default threads (the
#       median of PEAK_RUNS runs, default 5)
#   P4  DjVu pages at 300 dpi discarded / ddjvu of the same pages at the same depth to /dev/null
#   P6  vrelprint --version / bsdtar --version;  P7  vrelprint info of a 200-page CBZ / bsdtar -tf
# Each figure is the median of ROUNDS runs after a warm-up, with the median cpu time (user +
# system) beside the wall time. Usage: print-speed.sh [BUILD_DIR] [ROUNDS]. With BEFORE set to
# another vrelprint binary, every figure of ours is also measured with that one.
# Not part of CI: it takes minutes and its figures depend on the machine.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
rounds=${2:-5}
bin="$build/vrelprint"
corpus=${VREL_CORPUS_DIR:-$(cd "$here/../.." && pwd)/shared/corpus}
[ -d "$corpus" ] || corpus=/work/shared/corpus
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 2; }
for tool in mutool gs ddjvu bsdtar qpdf zip /usr/bin/convert /usr/bin/time; do
    command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'sh "$here/../tests/rig/stop-printer.sh" "$work/printer" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

median() { sort -n "$1" | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
# Runs a command quietly (through sh when it has shell syntax); appends its wall time to
# FILE.wall and its user + system time to FILE.cpu, in ms, measured around the child alone.
timed() {
    python3 - "$1.wall" "$1.cpu" "$2" <<'PY'
import resource, shlex, subprocess, sys, time
wall, cpu, command = sys.argv[1:4]
# Without shell syntax the command runs as it is: start-up figures then include no shell.
plain = not any(c in command for c in "|;&<>$*`") and "=" not in command.split()[0]
args = shlex.split(command) if plain else ["sh", "-c", command]
before = resource.getrusage(resource.RUSAGE_CHILDREN)
start = time.monotonic()
code = subprocess.call(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
elapsed = time.monotonic() - start
after = resource.getrusage(resource.RUSAGE_CHILDREN)
if code:
    print("warning: failed:", command, file=sys.stderr)
open(wall, "a").write("%.1f\n" % (elapsed * 1000))
open(cpu, "a").write("%.1f\n" % ((after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000))
PY
}
# compare LABEL "OURS" "PEER": alternating rounds; medians of wall and cpu, ratio of the walls.
compare() {
    label=$1; ours=$2; peer=$3
    rm -f "$work"/ours.* "$work"/peer.* "$work"/before.*
    sh -c "$ours" >/dev/null 2>&1 || true
    sh -c "$peer" >/dev/null 2>&1 || true
    i=0
    while [ $i -lt "$rounds" ]; do
        timed "$work/ours" "$ours"
        timed "$work/peer" "$peer"
        if [ -n "${BEFORE:-}" ]; then timed "$work/before" "$(echo "$ours" | sed "s|$bin|$BEFORE|g")"; fi
        i=$((i + 1))
    done
    o=$(median "$work/ours.wall"); oc=$(median "$work/ours.cpu")
    p=$(median "$work/peer.wall"); pc=$(median "$work/peer.cpu")
    line=$(printf '%-52s ours %6s ms (cpu %6s)  peer %6s ms (cpu %6s)  ratio %s' "$label" "$o" "$oc" "$p" "$pc" \
        "$(awk -v o="$o" -v p="$p" 'BEGIN { printf "%.2f", o / p }')")
    if [ -n "${BEFORE:-}" ]; then
        b=$(median "$work/before.wall"); bc=$(median "$work/before.cpu")
        line="$line  before $b ms (cpu $bc), ratio $(awk -v o="$b" -v p="$p" 'BEGIN { printf "%.2f", o / p }')"
    fi
    echo "$line"
}
# The median of PEAK_RUNS (default 5) runs: which pages meet in the threads at one moment
# varies from run to run, and so does the peak.
peak_mib() {
    : > "$work/peak.kib"
    i=0
    while [ "$i" -lt "${PEAK_RUNS:-5}" ]; do
        env VREL_PRINT_THREADS="$1" /usr/bin/time -f %M "$2" -q -p "PDF:$work/peak.pdf" "$3" 2>&1 >/dev/null |
            tail -1 >> "$work/peak.kib"
        i=$((i + 1))
    done
    median "$work/peak.kib" | awk '{ printf "%.0f", $1 / 1024 }'
}

cores=$(nproc)
threads=${VREL_PRINT_THREADS:-$((cores < 8 ? cores : 8))}
echo "machine: $cores processors, load $(cut -d' ' -f1-3 /proc/loadavg); print threads by default: $threads"
sh "$here/make-large-pdf.sh" 100 "$work/large-100.pdf" "$corpus"
sh "$here/make-large-pdf.sh" 500 "$work/large-500.pdf" "$corpus"

echo "== P1: render without writing, ours / mutool draw -F pam (target <= 1.05) =="
for dpi in 150 300; do
    for f in plain-text-pdftex scanned-with-ocr-text; do
        compare "P1 $f @$dpi" "'$bin' render '$corpus/pdf/$f.pdf' --dpi $dpi -o /dev/null" \
            "mutool draw -q -F pam -r $dpi -o /dev/null '$corpus/pdf/$f.pdf'"
    done
    compare "P1 mixed (large-100 pages 1-30) @$dpi" \
        "'$bin' render '$work/large-100.pdf' --pages 1-30 --dpi $dpi -o /dev/null" \
        "mutool draw -q -F pam -r $dpi -o /dev/null '$work/large-100.pdf' 1-30"
done

echo "== P2: 100 pages at 300 dpi (targets: PDF printer <= 0.25 of gs, <= 0.6 with 2 threads; IPP <= 0.2) =="
gs_cmd="gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfimage24 -r300 -o '$work/gs.pdf' '$work/large-100.pdf'"
compare "P2 PDF printer, default threads / gs pdfimage24" "'$bin' -q -p 'PDF:$work/out.pdf' '$work/large-100.pdf'" "$gs_cmd"
compare "P2 PDF printer, 2 threads / gs pdfimage24" \
    "VREL_PRINT_THREADS=2 '$bin' -q -p 'PDF:$work/out.pdf' '$work/large-100.pdf'" "$gs_cmd"
compare "P2 PDF printer, 1 thread / gs pdfimage24" \
    "VREL_PRINT_THREADS=1 '$bin' -q -p 'PDF:$work/out.pdf' '$work/large-100.pdf'" "$gs_cmd"
uri=$(sh "$here/../tests/rig/start-printer.sh" "$work/printer" bench-printer 2>/dev/null) || uri=""
raster="FINAL_CONTENT_TYPE=image/pwg-raster CONTENT_TYPE=application/pdf /usr/lib/cups/filter/pdftoraster 1 bench bench 1 'Resolution=300dpi media=iso_a4_210x297mm' '$work/large-100.pdf' > '$work/cups.pwg'"
if [ -n "$uri" ] && [ -x /usr/lib/cups/filter/pdftoraster ]; then
    compare "P2 loopback IPP printer / CUPS pdftoraster" \
        "'$bin' -q -p '$uri' '$work/large-100.pdf'; rm -f '$work'/printer/spool/*" "$raster"
    compare "P2 loopback IPP printer, 2 threads / pdftoraster" \
        "VREL_PRINT_THREADS=2 '$bin' -q -p '$uri' '$work/large-100.pdf'; rm -f '$work'/printer/spool/*" "$raster"
else
    echo "P2 IPP: no loopback printer or no pdftoraster here"
fi

echo "== P3: peak memory of the PDF-printer print, MiB (target <= 100 with 1 thread, + one sheet per thread) =="
for count in 1 2 "$threads"; do
    line="P3 $count thread(s): 100 pages $(peak_mib "$count" "$bin" "$work/large-100.pdf") MiB, 500 pages $(peak_mib "$count" "$bin" "$work/large-500.pdf") MiB"
    [ -n "${BEFORE:-}" ] && line="$line (before: $(peak_mib "$count" "$BEFORE" "$work/large-100.pdf") / $(peak_mib "$count" "$BEFORE" "$work/large-500.pdf"))"
    echo "$line"
done

echo "== P4: DjVu at 300 dpi, ours / ddjvu at the same depth, one process each (target <= 1.05) =="
for case in "djvu2spec-bundled-39-pages-outline-text.djvu 1-10 pgm" "lizard2002-scanned-letter-2-pages.djvu 1-2 ppm" \
            "emerg01-single-page-color.djvu 1 ppm"; do
    set -- $case
    [ -f "$corpus/djvu/$1" ] || continue
    compare "P4 $1 pages $2" "'$bin' render --pages $2 --dpi 300 -o /dev/null '$corpus/djvu/$1'" \
        "ddjvu -format=$3 -scale=300 -page=$2 '$corpus/djvu/$1' /dev/null"
done

echo "== P6/P7: start-up (targets: --version <= 2x bsdtar --version, info of a 200-page CBZ <= 1.5x bsdtar -tf) =="
mkdir -p "$work/book"
/usr/bin/convert -size 200x300 plasma:fractal -quality 85 "$work/book/base.jpg"
i=1
while [ $i -le 200 ]; do cp "$work/book/base.jpg" "$work/book/$(printf 'page%03d' $i).jpg"; i=$((i + 1)); done
rm "$work/book/base.jpg"
(cd "$work/book" && zip -q -0 "$work/book.cbz" ./*.jpg)
rounds_saved=$rounds
rounds=$((rounds * 10))
compare "P6 vrelprint --version / bsdtar --version" "'$bin' --version" "bsdtar --version"
compare "P7 vrelprint info, 200-page CBZ / bsdtar -tf" "'$bin' info '$work/book.cbz'" "bsdtar -tf '$work/book.cbz'"
rounds=$rounds_saved
