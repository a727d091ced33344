#!/bin/sh
# Every corpus FictionBook, PalmDoc, HTML and text document prints onto the loopback test
# printer, one sheet per page; a FictionBook's pictures (its cover and one in its text, made
# here from corpus pictures) are on the printed sheet.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
rig="$VREL_SOURCE_DIR/tests/rig"
corpus="$VREL_CORPUS_DIR"
state=$(mktemp -d)
cleanup() { sh "$rig/stop-printer.sh" "$state" >/dev/null 2>&1; rm -rf "$state"; }
trap cleanup EXIT
uri=$(sh "$rig/start-printer.sh" "$state" books-printer) || { echo "FAIL: test printer did not start"; exit 1; }
fail=0

sheets_of() {
    case $(head -c 4 "$1") in
        %PDF) pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }' ;;
        RaS2) grep -a -o PwgRaster "$1" | wc -l ;;
        *) echo unknown ;;
    esac
}
documents() { ls "$state/spool" | grep -v '\.prn$' | wc -l; }

count=0
for doc in "$corpus"/fb2/*.fb2 "$corpus"/fb2/*.fb2.zip "$corpus"/palmdoc/*.pdb "$corpus"/html/*.html \
    "$corpus"/html/msword-mac/*.htm "$corpus"/text/*.txt; do
    name=$(basename "$doc")
    count=$((count + 1))
    pages=$("$bin" info "$doc" 2>/dev/null | awk '/^Pages:/ { print $2 }')
    [ -n "$pages" ] || { echo "FAIL: $name does not open"; fail=1; continue; }
    before=$(documents)
    if ! "$bin" -q -p "$uri" "$doc" >"$state/log" 2>&1; then
        echo "FAIL: $name did not print: $(cat "$state/log")"
        fail=1
        continue
    fi
    # The printer keeps each document and writes its record when the job is complete.
    i=0
    while [ $i -lt 100 ] && { [ "$(documents)" -le "$before" ] || [ "$(ls "$state/spool" | grep -c '\.prn$')" -lt "$(documents)" ]; }; do
        i=$((i + 1))
        sleep 0.1
    done
    received=$(ls -t "$state/spool" | grep -v '\.prn$' | head -1)
    if [ "$(documents)" -le "$before" ] || [ -z "$received" ]; then
        echo "FAIL: $name: the printer received no document"
        fail=1
        continue
    fi
    sheets=$(sheets_of "$state/spool/$received")
    [ "$sheets" = "$pages" ] || { echo "FAIL: $name: $sheets sheets printed, the document has $pages pages"; fail=1; }
done
[ $count -ge 15 ] || { echo "FAIL: only $count corpus documents found"; fail=1; }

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
mean_gray() { /usr/bin/convert "$1" -gravity "$2" -crop "$3" +repage -colorspace Gray -format '%[fx:mean]' info:; }
if "$bin" -q -p "PDF:$state/pictures.pdf" "$book" >/dev/null 2>&1 &&
    pdftoppm -f 1 -l 1 -r 40 -png -singlefile "$state/pictures.pdf" "$state/sheet" &&
    /usr/bin/convert "$state/sheet.png" -trim +repage "$state/page.png"; then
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
