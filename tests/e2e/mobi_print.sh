#!/bin/sh
# Every corpus Mobipocket book prints end to end onto the loopback test printer: the job
# succeeds and the printer receives one sheet per page of the book; the printed cover and the
# picture inside the text are on their sheets.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
rig="$VREL_SOURCE_DIR/tests/rig"
state=$(mktemp -d)
cleanup() { sh "$rig/stop-printer.sh" "$state" >/dev/null 2>&1; rm -rf "$state"; }
trap cleanup EXIT
uri=$(sh "$rig/start-printer.sh" "$state" mobi-printer) || { echo "FAIL: test printer did not start"; exit 1; }
fail=0

sheets_of() {
    case $(head -c 4 "$1") in
        %PDF) pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }' ;;
        RaS2) grep -a -o PwgRaster "$1" | wc -l ;;
        *) echo unknown ;;
    esac
}

for book in "$VREL_CORPUS_DIR"/mobi/*; do
    name=$(basename "$book")
    pages=$("$bin" info "$book" 2>/dev/null | awk '/^Pages:/ { print $2 }')
    before=$(ls "$state/spool" | grep -v '\.prn$' | wc -l)
    if ! "$bin" -q -p "$uri" "$book" >"$state/$name.log" 2>&1; then
        echo "FAIL: $name did not print: $(cat "$state/$name.log")"
        fail=1
        continue
    fi
    # The printer keeps each document; wait for the new one to be complete.
    doc=""
    now=$before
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
    if [ -z "$pages" ] || [ "$sheets" != "$pages" ]; then
        echo "FAIL: $name: $sheets sheets printed, the book has $pages pages"
        fail=1
    fi
done

# What the sheets show, through the built-in PDF printer.
# mean_gray FILE: mean brightness (0 black .. 1 white) of the page.
mean_gray() { /usr/bin/convert "$1" -colorspace Gray -format '%[fx:mean]' info:; }
sheet_png() {  # sheet_png BOOK PAGE OUT: print the book to PDF, rasterise one sheet, trim to the page
    "$bin" -q -p "PDF:$state/sheet.pdf" "$1" >/dev/null 2>&1 &&
        pdftoppm -f "$2" -l "$2" -r 40 -png -singlefile "$state/sheet.pdf" "$state/sheet" &&
        /usr/bin/convert "$state/sheet.png" -trim +repage "$3"
}
# The cover (a dark picture) fills the first sheet; the second holds text and a picture, far
# darker than a sheet of text alone (the third).
book="$VREL_CORPUS_DIR/mobi/libmobi-cp1252-palmdoc.mobi"
if sheet_png "$book" 1 "$state/cover.png" && sheet_png "$book" 2 "$state/picture.png" &&
    sheet_png "$book" 3 "$state/text.png"; then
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
