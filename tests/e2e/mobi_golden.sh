#!/bin/sh
# A Mobipocket page rendered at 96 dpi (headings, a nested list, a link and the picture the text
# places by record) matches its golden render; the tolerance is tight enough that one missing
# word (about 500 pixels) fails it.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
golden="$VREL_SOURCE_DIR/tests/data/golden/mobi-cp1252-page2.png"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! "$bin" render --pages 2 --dpi 96 -o "$out/page.png" "$VREL_CORPUS_DIR/mobi/libmobi-cp1252-palmdoc.mobi" >"$out/log" 2>&1; then
    echo "FAIL: render failed: $(cat "$out/log")"
    exit 1
fi
size=$(/usr/bin/identify -format '%wx%h' "$out/page.png")
expected=$(/usr/bin/identify -format '%wx%h' "$golden")
if [ "$size" != "$expected" ]; then
    echo "FAIL: size $size, expected $expected"
    exit 1
fi
# Pixels that differ by more than 25% of the range; anti-aliasing noise stays below that.
differing=$(/usr/bin/compare -metric AE -fuzz 25% "$out/page.png" "$golden" null: 2>&1 | cut -d' ' -f1)
if ! [ "${differing%.*}" -ge 0 ] 2>/dev/null; then
    echo "FAIL: compare said: $differing"
    exit 1
fi
if [ "${differing%.*}" -gt 100 ]; then
    echo "FAIL: $differing pixels differ (limit 100)"
    cp "$out/page.png" "${TMPDIR:-/tmp}/mobi-cp1252-page2.actual.png" && echo "  render kept as ${TMPDIR:-/tmp}/mobi-cp1252-page2.actual.png"
    exit 1
fi
echo "PASS"
