#!/bin/sh
# XPS rendering: `vrelprint render` at 300 dpi against `mutool draw -r 300` on the same pages of
# the sample XPS documents and of a 20-page package made of their pages, in alternating runs
# (hyperfine runs the commands in turn each round). Prints the mean times and the ratio
# ours / mutool (the target is at most 1.05), with the pixels discarded and written as PNG.
# Usage: bench/xps-render.sh [BUILD_DIR] [ROUNDS] (default build/release, 5). Not part of CI.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
rounds=${2:-5}
bin="$build/vrelprint"
corpus=${VREL_CORPUS_DIR:-$(cd "$here/../.." && pwd)/shared/corpus}
[ -d "$corpus" ] || corpus=/work/shared/corpus
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing" >&2; exit 2; }
command -v mutool >/dev/null || { echo "mutool is missing (mupdf-tools)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 20 pages: the tiger's vector paths and the text pages with their embedded fonts, in turn.
python3 - "$corpus/xps" "$tmp/mixed-20.xps" <<'PY'
import sys, zipfile
src, out = sys.argv[1], sys.argv[2]
z = zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED)
pages = []
for i, name in enumerate(["ghostscript-tiger", "office-3-pages-docstructure", "office-text-4-fonts"]):
    a = zipfile.ZipFile("%s/%s.xps" % (src, name))
    for entry in a.namelist():
        if entry.startswith("Resources/"):
            z.writestr(entry, a.read(entry))
    fpages = sorted(e for e in a.namelist() if e.endswith(".fpage"))
    for p in fpages:
        data = a.read(p)
        pages.append((i, data))
for n in range(20):
    i, data = pages[n % len(pages)]
    z.writestr("Documents/1/Pages/%d.fpage" % (n + 1), data)
contents = "".join('<PageContent Source="Pages/%d.fpage"/>' % (n + 1) for n in range(20))
z.writestr("Documents/1/FixedDoc.fdoc", '<FixedDocument xmlns="http://schemas.microsoft.com/xps/2005/06">%s</FixedDocument>' % contents)
z.writestr("FixedDocSeq.fdseq", '<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/2005/06"><DocumentReference Source="/Documents/1/FixedDoc.fdoc"/></FixedDocumentSequence>')
z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation" Target="/FixedDocSeq.fdseq" Id="R1"/></Relationships>')
z.close()
PY

report() {
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print("%s | %s | %.3f | %.3f | %.2f" % (sys.argv[2], sys.argv[3], r[0]["mean"], r[1]["mean"], r[0]["mean"]/r[1]["mean"]))' "$@"
}

echo "document | output | ours (s) | mutool (s) | ours/mutool"
for doc in "$corpus/xps/ghostscript-tiger.xps" "$corpus/xps/office-3-pages-docstructure.xps" \
           "$corpus/xps/office-text-4-fonts.xps" "$tmp/mixed-20.xps"; do
    name=$(basename "$doc" .xps)
    # "-o /dev/null": we render into page bitmaps and write nothing, mutool still encodes.
    hyperfine -N -w 1 -r "$rounds" --export-json "$tmp/r.json" \
        "$bin render --dpi 300 -o /dev/null $doc" "mutool draw -q -r 300 -o /dev/null $doc" >/dev/null 2>&1 &&
        report "$tmp/r.json" "$name" "none" || echo "$name | none | failed | - | -"
    hyperfine -N -w 1 -r "$rounds" --export-json "$tmp/r.json" \
        "$bin render --dpi 300 -o $tmp/ours-%d.png $doc" "mutool draw -q -r 300 -o $tmp/peer-%d.png $doc" \
        >/dev/null 2>&1 && report "$tmp/r.json" "$name" "PNG files" || echo "$name | PNG files | failed | - | -"
done
