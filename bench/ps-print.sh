#!/bin/sh
# PostScript printing, in alternating runs (hyperfine runs the commands in turn each round):
# the largest sample PostScript file, the largest multi-page one, and a 200-page document made
# of the largest one, printed at 300 dpi to the built-in PDF printer, against Ghostscript
# rastering the same file into an image PDF (`gs -sDEVICE=pdfimage24 -r300`). Ours includes the
# conversion to PDF by Ghostscript. Prints the mean times and the ratio ours / Ghostscript.
# Usage: bench/ps-print.sh [BUILD_DIR] [ROUNDS] (default build/release, 5). Not part of CI.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
rounds=${2:-5}
bin="$build/vrelprint"
corpus=${VREL_CORPUS_DIR:-$(cd "$here/../.." && pwd)/shared/corpus}
[ -d "$corpus" ] || corpus=/work/shared/corpus
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 2; }
for tool in hyperfine gs python3; do
    command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/tmp"
export TMPDIR="$tmp/tmp"

largest=$(ls -S "$corpus"/ps/*.ps "$corpus"/eps/*.eps | head -1)
multipage="$corpus/ps/a4-20-pages-dsc.ps"
# 200 pages, each the largest file drawn inside save/restore.
python3 - "$largest" "$tmp/200-pages.ps" <<'EOF'
import sys
page = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'wb') as out:
    out.write(b'%!PS\n')
    for _ in range(200):
        out.write(b'save /showpage {} def\n' + page + b'\nrestore showpage\n')
EOF

echo "document | ours (s) | gs pdfimage24 (s) | ours/gs"
for doc in "$largest" "$multipage" "$tmp/200-pages.ps"; do
    runs=$rounds
    [ "$doc" = "$tmp/200-pages.ps" ] && runs=2
    hyperfine -N -w 1 -r "$runs" --export-json "$tmp/r.json" \
        "$bin -q -p PDF:$tmp/ours.pdf $doc" \
        "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=pdfimage24 -r300 -o $tmp/gs.pdf $doc" >/dev/null 2>&1 ||
        { echo "$(basename "$doc") | failed | - | -"; continue; }
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print("%s | %.3f | %.3f | %.2f" % (sys.argv[2], r[0]["mean"], r[1]["mean"], r[0]["mean"]/r[1]["mean"]))' \
        "$tmp/r.json" "$(basename "$doc")"
done
left=$(ls -A "$tmp/tmp")
[ -z "$left" ] || echo "warning: left in the temporary folder: $left" >&2
