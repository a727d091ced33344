#!/bin/sh
# Every corpus Mobipocket book prints end to end onto the loopback test printer: the job
# succeeds and the printer receives one sheet per page of the book; the printed cover and the
# picture inside the text are on their sheets.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
rig="$VREL_SOURCE_DIR/tests/rig"
. "$VREL_SOURCE_DIR/tests/e2e/lib/book-checks.sh"
state=$(mktemp -d)
cleanup() { sh "$rig/stop-printer.sh" "$state" >/dev/null 2>&1; rm -rf "$state"; }
trap cleanup EXIT
uri=$(sh "$rig/start-printer.sh" "$state" mobi-printer) || { echo "FAIL: test printer did not start"; exit 1; }
fail=0

# By the book's pages, and laid out again for the printer's sheet (what vrelprint does by default).
for book in "$VREL_CORPUS_DIR"/mobi/*; do
    print_and_count "$book" "$uri" "$state/spool" "$state/$(basename "$book").log"
    print_and_count "$book" "$uri" "$state/spool" "$state/$(basename "$book").sheet.log" "layout=sheet,paper=A4"
done

# What the sheets show, through the built-in PDF printer.
# The cover (a dark picture) fills the first sheet; the second holds text and a picture, far
# darker than a sheet of text alone (the third).
book="$VREL_CORPUS_DIR/mobi/libmobi-cp1252-palmdoc.mobi"
if sheet_png "$book" 1 "$state/cover.png" "$state" && sheet_png "$book" 2 "$state/picture.png" "$state" &&
    sheet_png "$book" 3 "$state/text.png" "$state"; then
    cover=$(mean_gray "$state/cover.png")
    picture=$(mean_gray "$state/picture.png")
    text=$(mean_gray "$state/text.png")
    awk -v c="$cover" 'BEGIN { exit !(c < 0.7) }' || { echo "FAIL: no cover on the first sheet (brightness $cover)"; fail=1; }
    awk -v p="$picture" -v t="$text" 'BEGIN { exit !(p < t - 0.1) }' ||
        { echo "FAIL: no picture on the second sheet (brightness $picture, text sheet $text)"; fail=1; }
else
    echo "FAIL: the book did not print to PDF"
    fail=1
fi

[ $fail -eq 0 ] && echo "PASS"
exit $fail
