#!/bin/sh
# Two e-book pages rendered at 96 dpi match their golden renders within a pixel tolerance:
# a justified text page with a heading and italics, and a page with a picture and text.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
# The project builds the `render` subcommand: without it this fails, it is no skip.
"$bin" --help 2>&1 | grep -qE "^ +render " || { echo "FAIL: vrelprint has no render subcommand"; exit 1; }
golden="$VREL_SOURCE_DIR/tests/data/golden"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail=0

# name|book|page
for row in "epub-alice-page3|epub/gutenberg-alice-epub3.epub|3" "epub-cole-page3|epub/fixed-layout-images-cole.epub|3"; do
    name=${row%%|*}
    rest=${row#*|}
    book=${rest%%|*}
    page=${rest#*|}
    if ! "$bin" render --pages "$page" --dpi 96 -o "$out/$name.png" "$VREL_CORPUS_DIR/$book" >"$out/log" 2>&1; then
        echo "FAIL: $name: render failed: $(cat "$out/log")"
        fail=1
        continue
    fi
    size=$(/usr/bin/identify -format '%wx%h' "$out/$name.png")
    expected=$(/usr/bin/identify -format '%wx%h' "$golden/$name.png")
    if [ "$size" != "$expected" ]; then
        echo "FAIL: $name: size $size, expected $expected"
        fail=1
        continue
    fi
    # Pixels that differ by more than 25% of the range; anti-aliasing noise stays below that.
    differing=$(/usr/bin/compare -metric AE -fuzz 25% "$out/$name.png" "$golden/$name.png" null: 2>&1 | cut -d' ' -f1)
    total=$(( ${size%x*} * ${size#*x} ))
    limit=$(( total / 200 ))  # 0.5% of the page
    if [ "${differing%.*}" -gt "$limit" ] 2>/dev/null; then
        echo "FAIL: $name: $differing pixels differ (limit $limit)"
        cp "$out/$name.png" "${TMPDIR:-/tmp}/$name.actual.png" && echo "  render kept as ${TMPDIR:-/tmp}/$name.actual.png"
        fail=1
    elif ! [ "${differing%.*}" -ge 0 ] 2>/dev/null; then
        echo "FAIL: $name: compare said: $differing"
        fail=1
    fi
done
[ $fail -eq 0 ] && echo "PASS"
exit $fail
