#!/bin/sh
# P1-P3: vrelprint against the peer tools on the same pages, in alternating runs; prints the
# median wall times and the ratios. Usage: run-benchmarks.sh [BUILD_DIR] [ROUNDS]
# Not part of CI: it takes minutes and its figures depend on the machine.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
rounds=${2:-5}
bin="$build/vrelprint"
corpus=${VREL_CORPUS_DIR:-$(cd "$here/../.." && pwd)/shared/corpus}
work=$(mktemp -d)
trap 'sh "$here/../tests/rig/stop-printer.sh" "$work/printer" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Median of the numbers in a file, one a line.
median() { sort -n "$1" | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
# Runs a command quietly and appends its wall time in ms to FILE.
timed() {
    file=$1; shift
    start=$(now_ms)
    "$@" >/dev/null 2>&1 || echo "warning: failed: $*" >&2
    echo $(($(now_ms) - start)) >>"$file"
}
# Peak resident memory in KiB of one run.
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

# compare LABEL "OUR COMMAND" "PEER COMMAND": alternating rounds, medians, ratio ours/peer.
compare() {
    label=$1; ours=$2; peer=$3
    : >"$work/ours"; : >"$work/peer"
    sh -c "$ours" >/dev/null 2>&1 || true   # warm the page cache
    sh -c "$peer" >/dev/null 2>&1 || true
    i=0
    while [ $i -lt "$rounds" ]; do
        timed "$work/ours" sh -c "$ours"
        timed "$work/peer" sh -c "$peer"
        i=$((i + 1))
    done
    o=$(median "$work/ours"); p=$(median "$work/peer")
    printf '%-58s ours %7s ms  peer %7s ms  ratio %s\n' "$label" "$o" "$p" "$(awk -v o="$o" -v p="$p" 'BEGIN { printf "%.2f", o / p }')"
}

sh "$here/make-large-pdf.sh" 100 "$work/large-100.pdf" "$corpus"
sh "$here/make-large-pdf.sh" 500 "$work/large-500.pdf" "$corpus"

echo "== P1: render, ours / mutool draw (target <= 1.05) =="
for dpi in 150 300; do
    for f in plain-text-pdftex scanned-with-ocr-text cropbox-on-rotated-pages; do
        file="$corpus/pdf/$f.pdf"
        compare "P1 $f all pages @${dpi}" \
            "'$bin' render '$file' --dpi $dpi -o /dev/null" \
            "mutool draw -q -r $dpi -o /dev/null '$file'"
    done
    compare "P1 large-100 pages 1-20 @${dpi}" \
        "'$bin' render '$work/large-100.pdf' --pages 1-20 --dpi $dpi -o /dev/null" \
        "mutool draw -q -r $dpi -o /dev/null '$work/large-100.pdf' 1-20"
    # Both writing PNG files: encoding included on both sides.
    compare "P1 large-100 pages 1-20 @${dpi}, PNG files" \
        "'$bin' render '$work/large-100.pdf' --pages 1-20 --dpi $dpi -o '$work/ours-%d.png'" \
        "mutool draw -q -r $dpi -o '$work/peer-%d.png' '$work/large-100.pdf' 1-20"
done

if ! "$bin" --help 2>/dev/null | grep -q -- "--printer"; then
    echo "== P2/P3 skipped: this build has no print path =="
    exit 0
fi

echo "== P2: print 100 pages at 300 dpi, ours / peer (target <= 0.67, i.e. 1.5x faster) =="
pdfout="$work/out.pdf"
compare "P2 built-in PDF printer / gs pdfimage24" \
    "'$bin' -q -p 'PDF:$pdfout' '$work/large-100.pdf'" \
    "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfimage24 -r300 -o '$work/gs.pdf' '$work/large-100.pdf'"
uri=""
if [ -f "$here/../tests/rig/start-printer.sh" ]; then
    uri=$(sh "$here/../tests/rig/start-printer.sh" "$work/printer" bench-printer 2>/dev/null) || uri=""
fi
raster="FINAL_CONTENT_TYPE=image/pwg-raster CONTENT_TYPE=application/pdf /usr/lib/cups/filter/pdftoraster 1 bench bench 1 'Resolution=300dpi media=iso_a4_210x297mm' '$work/large-100.pdf' > '$work/cups.pwg'"
if [ -n "$uri" ]; then
    compare "P2 ippeveprinter / CUPS pdftoraster 300 dpi" \
        "'$bin' -q -p '$uri' '$work/large-100.pdf'; rm -f '$work'/printer/spool/*" \
        "$raster"
fi
compare "P2 built-in PDF printer / CUPS pdftoraster 300 dpi" \
    "'$bin' -q -p 'PDF:$pdfout' '$work/large-100.pdf'" "$raster"

echo "== P3: peak memory of printing, KiB (target: flat in page count) =="
for n in 100 500; do
    kib=$(peak_kib "$bin" -q -p "PDF:$pdfout" "$work/large-$n.pdf")
    echo "P3 built-in PDF printer, $n pages: $kib KiB"
    if [ -n "$uri" ]; then
        kib=$(peak_kib "$bin" -q -p "$uri" "$work/large-$n.pdf")
        rm -f "$work"/printer/spool/*
        echo "P3 ippeveprinter, $n pages: $kib KiB"
    fi
done
