#!/bin/sh
# E-book speed: opening and laying out books against MuPDF's own layout of the same books,
# and printing the Alice EPUB at 300 dpi to the built-in PDF printer against `mutool draw -r 300`.
# Usage: bench/ebook-layout.sh [BUILD_DIR] (default build/release). Prints one ratio per case
# (MuPDF time / our time: above 1 means we are faster). Runs alternate (hyperfine runs the
# commands in turn for every round).
set -eu
build=${1:-build/release}
bin="$build/vrelprint"
corpus=${VREL_CORPUS_DIR:-$(dirname "$0")/../../shared/corpus}
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing" >&2; exit 2; }
command -v mutool >/dev/null || { echo "mutool is missing (mupdf-tools)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

largest() { ls -S "$corpus/$1"/*."$2" 2>/dev/null | head -1; }
# Alice, the largest EPUB file (mostly pictures), the EPUB with the most text, the largest FictionBook.
books="$corpus/epub/gutenberg-alice-epub3.epub $(largest epub epub) $corpus/epub/childrens-literature-nested-toc.epub $(largest fb2 fb2)"


echo "case | ours (s) | mutool (s) | ratio"
for book in $books; do
    [ -f "$book" ] || continue
    if ! "$bin" text "$book" --pages 1 >/dev/null 2>&1; then
        echo "$(basename "$book") | not opened by vrelprint (engine not built?) | - | -"
        continue
    fi
    hyperfine -N -w 2 -r 10 --export-json "$tmp/r.json" \
        "$bin text --pages 1 $book" "mutool draw -F txt -o /dev/null $book" >/dev/null 2>&1
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print("%s | %.3f | %.3f | %.2f" % (sys.argv[2], r[0]["mean"], r[1]["mean"], r[1]["mean"]/r[0]["mean"]))' \
        "$tmp/r.json" "layout $(basename "$book")"
done

alice="$corpus/epub/gutenberg-alice-epub3.epub"
if "$bin" -q -p "PDF:$tmp/alice.pdf" -s "300dpi" "$alice" >/dev/null 2>&1 || "$bin" -q -p "PDF:$tmp/alice.pdf" "$alice" >/dev/null 2>&1; then
    hyperfine -N -w 1 -r 3 --export-json "$tmp/p.json" \
        "$bin -q -p PDF:$tmp/alice.pdf $alice" "mutool draw -r 300 -o $tmp/m%d.png $alice" >/dev/null 2>&1
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print("%s | %.3f | %.3f | %.2f" % (sys.argv[2], r[0]["mean"], r[1]["mean"], r[1]["mean"]/r[0]["mean"]))' \
        "$tmp/p.json" "print alice 300 dpi"
else
    echo "print alice 300 dpi | the print path failed | - | -"
fi
