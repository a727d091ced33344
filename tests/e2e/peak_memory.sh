#!/bin/sh
# Peak memory stays bounded: every bomb fails as the unit tests expect, and pages 1-2 of the
# largest corpus file of each format print to the PDF printer at 600 dpi within 512 MiB of
# resident memory (an A4 page bitmap at 600 dpi is 133 MiB; the heaviest formats peak near
# 280 MiB). Sanitizer builds carry shadow memory and quarantines: their bound is four times it.
set -u
bound=512
grep -q '^VREL_SANITIZE:BOOL=ON' "$VREL_BINARY_DIR/CMakeCache.txt" 2>/dev/null && bound=2048
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The figures are at 600 dpi only if the PDF printer draws there when told "dpi=600".
"$VREL_BINARY_DIR/vrelprint" -q -p "PDF:$work/out.pdf" -s dpi=600 "$VREL_SOURCE_DIR/tests/data/sample.pdf" ||
    { echo "FAIL: the sample did not print at 600 dpi"; exit 1; }
dpi=$(pdfimages -list "$work/out.pdf" | awk 'NR == 3 { print $13 "x" $14 }')
[ "$dpi" = "600x600" ] || { echo "FAIL: the page image is at $dpi dpi, not 600x600"; exit 1; }
sh "$VREL_SOURCE_DIR/bench/resource-caps.sh" --pages 1-2 --bound "$bound" "$VREL_BINARY_DIR" || {
    echo "FAIL: a run peaked above $bound MiB or did not end as expected (see above)"
    exit 1
}
