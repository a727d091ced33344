#!/bin/sh
# DjVu rendering: `vrelprint render` at 300 dpi against `ddjvu -format=ppm` on the same pages,
# in alternating runs (hyperfine runs the commands in turn each round). Prints the mean times
# and the ratio ours / ddjvu (the target is at most 1.05).
# Usage: bench/djvu-render.sh [BUILD_DIR] (default build/release). Not part of CI.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
bin="$build/vrelprint"
corpus=${VREL_CORPUS_DIR:-$(cd "$here/../.." && pwd)/shared/corpus}
[ -d "$corpus" ] || corpus=/work/shared/corpus
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing" >&2; exit 2; }
command -v ddjvu >/dev/null || { echo "ddjvu is missing (djvulibre-bin)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "document | pages | ours (s) | ddjvu (s) | ours/ddjvu"
for case in "djvu2spec-bundled-39-pages-outline-text.djvu 1-10" "emerg01-single-page-color.djvu 1" \
            "lizard2002-scanned-letter-2-pages.djvu 1-2"; do
    set -- $case
    doc="$corpus/djvu/$1"
    pages=$2
    [ -f "$doc" ] || continue
    # Both write every page at 300 dpi; ddjvu needs one run per page for one file per page.
    first=${pages%-*}
    last=${pages#*-}
    # Both discard the pixels (ddjvu's raw PPM to /dev/null costs next to nothing; our
    # "-o /dev/null" skips PNG encoding), so the figures compare decoding and rendering.
    ddjvu_cmd="sh -c 'for p in \$(seq $first $last); do ddjvu -format=ppm -scale=300 -page=\$p $doc /dev/null; done'"
    hyperfine -N -w 1 -r 5 --export-json "$tmp/r.json" \
        "$bin render --pages $pages --dpi 300 -o /dev/null $doc" "$ddjvu_cmd" >/dev/null 2>&1 ||
        { echo "$1 | $pages | failed | - | -"; continue; }
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print("%s | %s | %.3f | %.3f | %.2f" % (sys.argv[2], sys.argv[3], r[0]["mean"], r[1]["mean"], r[0]["mean"]/r[1]["mean"]))' \
        "$tmp/r.json" "$1" "$pages"
done
