#!/bin/sh
# E-books laid out for the sheet: the Alice EPUB printed with layout=sheet at 11 pt fills the
# loopback printer's printable area, takes fewer sheets than its own page size, and keeps every
# word in order; page ranges count pages of the sheet layout.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
readback="$VREL_BINARY_DIR/tests/vrel-readback"
rig="$VREL_SOURCE_DIR/tests/rig"
book="$VREL_CORPUS_DIR/epub/gutenberg-alice-epub3.epub"
state=$(mktemp -d)
cleanup() { sh "$rig/stop-printer.sh" "$state" >/dev/null 2>&1; rm -rf "$state"; }
trap cleanup EXIT
uri=$(sh "$rig/start-printer.sh" "$state" sheet-printer) || { echo "FAIL: test printer did not start"; exit 1; }
fail=0

pages_of() { "$bin" info "$@" | awk '/^Pages:/ { print $2 }'; }
bookPages=$(pages_of "$book")
sheetPages=$(pages_of -s layout=sheet,fontsize=11 "$book")
smallPages=$(pages_of -s layout=sheet,fontsize=8 "$book")
[ -n "$sheetPages" ] && [ "$sheetPages" -lt "$bookPages" ] ||
    { echo "FAIL: the sheet layout has $sheetPages pages, the book's own $bookPages"; fail=1; }
[ -n "$smallPages" ] && [ "$smallPages" -lt "$sheetPages" ] ||
    { echo "FAIL: 8 pt text takes $smallPages pages, 11 pt $sheetPages"; fail=1; }

# No word lost or moved: the text of both layouts, word by word.
"$bin" text "$book" 2>/dev/null | tr -s ' \t\n\f' '\n\n\n\n' >"$state/book.words"
"$bin" text -s layout=sheet,fontsize=11 "$book" 2>/dev/null | tr -s ' \t\n\f' '\n\n\n\n' >"$state/sheet.words"
[ "$(wc -l <"$state/book.words")" -gt 20000 ] || { echo "FAIL: the book's text is missing"; fail=1; }
cmp -s "$state/book.words" "$state/sheet.words" ||
    { echo "FAIL: the sheet layout's words differ: $(diff "$state/book.words" "$state/sheet.words" | head -5)"; fail=1; }

# The table of contents is a table: its cells come out separated by a tab, a row a line.
"$bin" text -s layout=sheet "$book" 2>/dev/null | grep -q "$(printf 'CHAPTER I.\tDown the Rabbit-Hole')" ||
    { echo "FAIL: the contents table's cells are not separated by a tab"; fail=1; }

# Page 3 (all text) printed by default settings plus the font size: the sheet layout is the
# default of vrelprint. The dark pixels span the printable width (A4 less 3 and 4 mm at 300 dpi).
if "$bin" -q -s 3,fontsize=11 -p "$uri" "$book" >"$state/print.log" 2>&1; then
    i=0
    while [ $i -lt 100 ] && ! ls "$state/spool" | grep -q '\.prn$'; do i=$((i + 1)); sleep 0.1; done
    sleep 0.3
    doc=$(ls -t "$state/spool" | grep -v '\.prn$' | head -1)
    "$readback" "$state/spool/$doc" --tolerance 120 000000 >"$state/readback" 2>&1
    awk -v printable=2397 '/^sheets/ { sheets = $2 } /^color 1 / { width = $6 - $4 }
         END { if (sheets != 1) { print "FAIL: " sheets " sheets for one page"; exit 1 }
               if (width < 0.97 * printable) { print "FAIL: the text is " width " px wide of " printable; exit 1 } }' \
        "$state/readback" || fail=1
else
    echo "FAIL: page 3 did not print: $(cat "$state/print.log")"
    fail=1
fi

# Ranges count pages of the sheet layout: its last page exists only there.
if "$bin" -q -s "$sheetPages" -p "PDF:$state/last.pdf" "$book" >/dev/null 2>&1; then
    [ "$(pdfinfo "$state/last.pdf" | awk '/^Pages:/ { print $2 }')" = 1 ] || { echo "FAIL: the last page did not print alone"; fail=1; }
else
    echo "FAIL: the sheet layout's last page did not print"
    fail=1
fi
# layout=book keeps the book's own pages.
if "$bin" -q -s "layout=book,$bookPages" -p "PDF:$state/book.pdf" "$book" >/dev/null 2>&1; then
    [ -s "$state/book.pdf" ] || { echo "FAIL: no PDF for the book layout"; fail=1; }
else
    echo "FAIL: layout=book did not print the book's last page"
    fail=1
fi

[ $fail -eq 0 ] && echo "PASS"
exit $fail
