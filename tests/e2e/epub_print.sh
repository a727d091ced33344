#!/bin/sh
# Every corpus EPUB prints end to end onto the loopback test printer: the job succeeds and the
# printer receives one sheet per page of the book; printed sheets show right-to-left lines at
# the right and the pictures.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
rig="$VREL_SOURCE_DIR/tests/rig"
# Skipped (77) in a build without the print path, the printer rig or `vrelprint info`.
[ -f "$rig/start-printer.sh" ] || { echo "SKIP: no printer rig"; exit 77; }
"$bin" --help 2>/dev/null | grep -q -- "--printer" || { echo "SKIP: no print path"; exit 77; }
"$bin" --help 2>/dev/null | grep -qE "^ +info " || { echo "SKIP: no vrelprint info"; exit 77; }
state=$(mktemp -d)
cleanup() { sh "$rig/stop-printer.sh" "$state" >/dev/null 2>&1; rm -rf "$state"; }
trap cleanup EXIT
uri=$(sh "$rig/start-printer.sh" "$state" epub-printer) || { echo "FAIL: test printer did not start"; exit 1; }
fail=0

sheets_of() {
    case $(head -c 4 "$1") in
        %PDF) pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }' ;;
        RaS2) grep -a -o PwgRaster "$1" | wc -l ;;
        *) echo unknown ;;
    esac
}

for book in "$VREL_CORPUS_DIR"/epub/*.epub; do
    name=$(basename "$book" .epub)
    pages=$("$bin" info "$book" 2>/dev/null | awk '/^Pages:/ { print $2 }')
    before=$(ls "$state/spool" | grep -v '\.prn$' | wc -l)
    # The book's own pages (vrelprint lays e-books out for the sheet unless told otherwise).
    if ! "$bin" -q -s layout=book -p "$uri" "$book" >"$state/$name.log" 2>&1; then
        echo "FAIL: $name did not print: $(cat "$state/$name.log")"
        fail=1
        continue
    fi
    # The printer keeps each document; wait for the new one to be complete.
    doc=""
    i=0
    while [ $i -lt 100 ]; do
        doc=$(ls -t "$state/spool" | grep -v '\.prn$' | head -1)
        now=$(ls "$state/spool" | grep -v '\.prn$' | wc -l)
        [ "$now" -gt "$before" ] && ls "$state/spool" | grep -q "\.prn$" && break
        i=$((i + 1))
        sleep 0.1
    done
    if [ -z "$doc" ] || [ "$now" -le "$before" ]; then
        echo "FAIL: $name: the printer received no document"
        fail=1
        continue
    fi
    sleep 0.2
    sheets=$(sheets_of "$state/spool/$doc")
    if [ "$sheets" != "$pages" ]; then
        echo "FAIL: $name: $sheets sheets printed, the book has $pages pages"
        fail=1
    fi
done
# What the sheets show, through the built-in PDF printer: the right-to-left book's headings
# stand at the right, and the painting of the picture book's third page is there.
# mean_gray FILE GRAVITY GEOMETRY: mean brightness (0 black .. 1 white) of a part of the page.
mean_gray() { /usr/bin/convert "$1" -gravity "$2" -crop "$3" +repage -colorspace Gray -format '%[fx:mean]' info:; }
sheet_png() {  # sheet_png BOOK PAGE OUT: print the book to PDF, rasterise one sheet, trim to the page
    "$bin" -q -s layout=book -p "PDF:$state/sheet.pdf" "$1" >/dev/null 2>&1 &&
        pdftoppm -f "$2" -l "$2" -r 40 -png -singlefile "$state/sheet.pdf" "$state/sheet" &&
        /usr/bin/convert "$state/sheet.png" -trim +repage "$3"
}
if sheet_png "$VREL_CORPUS_DIR/epub/arabic-rtl-regime-anticancer.epub" 3 "$state/rtl.png"; then
    left=$(mean_gray "$state/rtl.png" NorthWest 50%x10%+0+0)
    right=$(mean_gray "$state/rtl.png" NorthEast 50%x10%+0+0)
    awk -v l="$left" -v r="$right" 'BEGIN { exit !(r < l - 0.01) }' ||
        { echo "FAIL: right-to-left headings are not at the right (left $left, right $right)"; fail=1; }
else
    echo "FAIL: the right-to-left book did not print to PDF"
    fail=1
fi
if sheet_png "$VREL_CORPUS_DIR/epub/fixed-layout-images-cole.epub" 3 "$state/picture.png"; then
    picture=$(mean_gray "$state/picture.png" North 40%x30%+0+15%)
    awk -v p="$picture" 'BEGIN { exit !(p < 0.6) }' || { echo "FAIL: no picture on the sheet (brightness $picture)"; fail=1; }
else
    echo "FAIL: the picture book did not print to PDF"
    fail=1
fi

[ $fail -eq 0 ] && echo "PASS"
exit $fail
