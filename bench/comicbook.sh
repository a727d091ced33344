#!/bin/sh
# Comic books, in alternating runs (hyperfine runs the commands in turn each round):
#  1. opening a 200-page CBZ and reporting every page size (`vrelprint info`, no decode) against
#     merely listing the archive (`bsdtar -tf`, the floor); target at most 1.5, and flat in the
#     images' pixel size (the book is built twice, with small and with large pages);
#  2. printing a 50-page CBZ at 300 dpi to the PDF printer against `mutool draw -r 300` of the
#     same book (the ratio is reported).
# Usage: bench/comicbook.sh [BUILD_DIR] (default build/release). Not part of CI.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
bin="$build/vrelprint"
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 2; }
for tool in hyperfine bsdtar convert zip mutool; do
    command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# make_book NAME PAGES WxH: a CBZ of PAGES JPEG pages of that pixel size (stored, as scans are).
make_book() {
    mkdir -p "$tmp/$1"
    convert -size "$3" plasma:fractal -quality 85 "$tmp/$1/base.jpg"
    i=1
    while [ $i -le "$2" ]; do
        cp "$tmp/$1/base.jpg" "$tmp/$1/$(printf 'page%03d' $i).jpg"
        i=$((i + 1))
    done
    rm "$tmp/$1/base.jpg"
    (cd "$tmp/$1" && zip -q -0 "$tmp/$1.cbz" ./*.jpg)
}

mean() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print("%.4f %.4f %.2f" % (r[0]["mean"], r[1]["mean"], r[0]["mean"]/r[1]["mean"]))' "$1"; }

echo "benchmark | ours (s) | peer (s) | ours/peer"
for size in 200x300 3000x4500; do
    make_book "book-$size" 200 "$size"
    hyperfine -N -w 2 -r 20 --export-json "$tmp/r.json" \
        "$bin info $tmp/book-$size.cbz" "bsdtar -tf $tmp/book-$size.cbz" >/dev/null 2>&1
    set -- $(mean "$tmp/r.json")
    echo "info, 200 pages of $size | $1 | $2 (bsdtar -tf) | $3"
done

make_book print 50 1700x2500
hyperfine -N -w 1 -r 5 --export-json "$tmp/r.json" \
    "$bin -q -p PDF:$tmp/printed.pdf $tmp/print.cbz" "mutool draw -q -r 300 -o /dev/null $tmp/print.cbz" \
    >/dev/null 2>&1
set -- $(mean "$tmp/r.json")
echo "print 50 pages at 300 dpi | $1 | $2 (mutool draw -r 300) | $3"
