#!/bin/sh
# Every corpus EPUB prints end to end onto the loopback test printer: the job succeeds and the
# printer receives one sheet per page of the book; printed sheets show right-to-left lines at
# the right and the pictures.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
rig="$VREL_SOURCE_DIR/tests/rig"
. "$VREL_SOURCE_DIR/tests/e2e/lib/book-checks.sh"
# The print path, the printer rig and `vrelprint info` are the project's own: a missing one
# is a failure, not a skip.
[ -f "$rig/start-printer.sh" ] || { echo "FAIL: no printer rig in $rig"; exit 1; }
"$bin" --help 2>&1 | grep -q -- "--printer" || { echo "FAIL: vrelprint has no --printer option"; exit 1; }
"$bin" --help 2>&1 | grep -qE "^ +info " || { echo "FAIL: vrelprint has no info subcommand"; exit 1; }
state=$(mktemp -d)
cleanup() { sh "$rig/stop-printer.sh" "$state" >/dev/null 2>&1; rm -rf "$state"; }
trap cleanup EXIT
uri=$(sh "$rig/start-printer.sh" "$state" epub-printer) || { echo "FAIL: test printer did not start"; exit 1; }
fail=0

for book in "$VREL_CORPUS_DIR"/epub/*.epub; do
    print_and_count "$book" "$uri" "$state/spool" "$state/$(basename "$book" .epub).log"
done
# What the sheets show, through the built-in PDF printer: the right-to-left book's headings
# stand at the right, and the painting of the picture book's third page is there.
if sheet_png "$VREL_CORPUS_DIR/epub/arabic-rtl-regime-anticancer.epub" 3 "$state/rtl.png" "$state"; then
    left=$(mean_gray "$state/rtl.png" NorthWest 50%x10%+0+0)
    right=$(mean_gray "$state/rtl.png" NorthEast 50%x10%+0+0)
    awk -v l="$left" -v r="$right" 'BEGIN { exit !(r < l - 0.01) }' ||
        { echo "FAIL: right-to-left headings are not at the right (left $left, right $right)"; fail=1; }
else
    echo "FAIL: the right-to-left book did not print to PDF"
    fail=1
fi
if sheet_png "$VREL_CORPUS_DIR/epub/fixed-layout-images-cole.epub" 3 "$state/picture.png" "$state"; then
    picture=$(mean_gray "$state/picture.png" North 40%x30%+0+15%)
    awk -v p="$picture" 'BEGIN { exit !(p < 0.6) }' || { echo "FAIL: no picture on the sheet (brightness $picture)"; fail=1; }
else
    echo "FAIL: the picture book did not print to PDF"
    fail=1
fi

[ $fail -eq 0 ] && echo "PASS"
exit $fail
