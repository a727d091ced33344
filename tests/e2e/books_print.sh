#!/bin/sh
# Every corpus FictionBook, PalmDoc, HTML and text document prints onto the loopback test
# printer, one sheet per page; a FictionBook's pictures (its cover and one in its text, made
# here from corpus pictures) are on the printed sheet.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
rig="$VREL_SOURCE_DIR/tests/rig"
. "$VREL_SOURCE_DIR/tests/e2e/lib/book-checks.sh"
corpus="$VREL_CORPUS_DIR"
state=$(mktemp -d)
cleanup() { sh "$rig/stop-printer.sh" "$state" >/dev/null 2>&1; rm -rf "$state"; }
trap cleanup EXIT
uri=$(sh "$rig/start-printer.sh" "$state" books-printer) || { echo "FAIL: test printer did not start"; exit 1; }
fail=0

count=0
for doc in "$corpus"/fb2/*.fb2 "$corpus"/fb2/*.fb2.zip "$corpus"/palmdoc/*.pdb "$corpus"/html/*.html \
    "$corpus"/html/msword-mac/*.htm "$corpus"/text/*.txt; do
    count=$((count + 1))
    print_and_count "$doc" "$uri" "$state/spool" "$state/log"
done
[ $count -ge 15 ] || { echo "FAIL: only $count corpus documents found"; fail=1; }

# With the default settings the documents are laid out for the sheet: they print too.
for rel in fb2/war-and-peace-demo-with-images.fb2 palmdoc/calibre-lorem-ipsum.pdb html/complex-structure-fr.html \
    text/rfc2324.txt; do
    rm -f "$state/sheet-layout.pdf"
    if "$bin" -q -p "PDF:$state/sheet-layout.pdf" "$corpus/$rel" >"$state/log" 2>&1; then
        [ "$(pdfinfo "$state/sheet-layout.pdf" 2>/dev/null | awk '/^Pages:/ { print $2 }')" -ge 1 ] ||
            { echo "FAIL: $rel laid out for the sheet printed no sheet"; fail=1; }
    else
        echo "FAIL: $rel laid out for the sheet did not print: $(cat "$state/log")"
        fail=1
    fi
done

# A FictionBook with a cover and a picture in its text, both from the corpus, printed to PDF:
# the top of the sheet (the cover) and the picture further down are dark, not blank paper.
cover=$(ls "$corpus"/jpeg/*.jpg | head -1)
picture="$corpus/png/photo-16bit-icc.png"
book="$state/pictures.fb2"
{
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">'
    printf '<description><title-info><coverpage><image l:href="#cover.jpg"/></coverpage></title-info></description>'
    printf '<body><section><title><p>Chapter</p></title><p>Text before the picture.</p><image l:href="#pic.png"/><p>After it.</p></section></body>'
    printf '<binary id="cover.jpg" content-type="image/jpeg">'
    base64 "$cover"
    printf '</binary><binary id="pic.png" content-type="image/png">'
    base64 "$picture"
    printf '</binary></FictionBook>\n'
} >"$book"
if sheet_png "$book" 1 "$state/page.png" "$state"; then
    top=$(mean_gray "$state/page.png" North 30%x15%+0+2%)
    middle=$(mean_gray "$state/page.png" North 20%x15%+0+45%)
    awk -v t="$top" -v m="$middle" 'BEGIN { exit !(t < 0.8 && m < 0.8) }' ||
        { echo "FAIL: the pictures are not on the sheet (cover $top, picture $middle)"; fail=1; }
else
    echo "FAIL: the FictionBook with pictures did not print to PDF"
    fail=1
fi

[ $fail -eq 0 ] && echo "PASS"
exit $fail
