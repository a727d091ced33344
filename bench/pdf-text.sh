#!/bin/sh
# PDF page text: `vrelprint text` of a 100-page text PDF against `mutool draw -F txt` of the
# same file, in alternating runs (hyperfine runs the commands in turn each round). Prints the
# mean times and the ratio ours / mutool (the target is at most 1.2).
# Usage: bench/pdf-text.sh [BUILD_DIR] (default build/release). Not part of CI.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
bin="$build/vrelprint"
corpus=${VREL_CORPUS_DIR:-$(cd "$here/../.." && pwd)/shared/corpus}
[ -d "$corpus" ] || corpus=/work/shared/corpus
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 2; }
for tool in hyperfine mutool qpdf; do
    command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 100 pages of text only: the corpus's text documents, repeated in turn.
set --
count=0
while [ "$count" -lt 100 ]; do
    for s in outline-and-internal-links.pdf plain-text-pdftex.pdf page-labels-roman-and-prefix.pdf \
             cropbox-on-rotated-pages.pdf; do
        set -- "$@" "$corpus/pdf/$s"
        count=$((count + $(qpdf --show-npages "$corpus/pdf/$s")))
    done
done
qpdf --empty --pages "$@" -- "$tmp/all.pdf"
qpdf --empty --pages "$tmp/all.pdf" 1-100 -- "$tmp/text-100.pdf"

# Both write the text to a file in the temporary folder.
hyperfine -N -w 1 -r 7 --export-json "$tmp/r.json" \
    "sh -c '$bin text $tmp/text-100.pdf > $tmp/ours.txt'" \
    "mutool draw -q -F txt -o $tmp/peer.txt $tmp/text-100.pdf" >/dev/null 2>&1
echo "document | pages | ours (s) | mutool (s) | ours/mutool"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print("text-100 | 100 | %.3f | %.3f | %.2f" % (r[0]["mean"], r[1]["mean"], r[0]["mean"]/r[1]["mean"]))' "$tmp/r.json"
