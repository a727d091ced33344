#!/bin/sh
# The corpus's CHM book prints onto the loopback test printer (its first 24 pages: the whole
# book takes minutes in a sanitizer build), its pages in table-of-contents order, chapter 1's
# diagram on its sheet; the crafted CHMs are refused with the service's failure.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
rig="$VREL_SOURCE_DIR/tests/rig"
book="$VREL_CORPUS_DIR/chm/svn-book.chm"
state=$(mktemp -d)
cleanup() { sh "$rig/stop-printer.sh" "$state" >/dev/null 2>&1; rm -rf "$state"; }
trap cleanup EXIT
uri=$(sh "$rig/start-printer.sh" "$state" chm-printer) || { echo "FAIL: test printer did not start"; exit 1; }
fail=0

"$bin" info "$book" >"$state/info" 2>&1 || { echo "FAIL: info of the book: $(cat "$state/info")"; exit 1; }
pages=$(awk '/^Pages:/ { print $2 }' "$state/info")
grep -q '^Title: Version Control with Subversion$' "$state/info" || { echo "FAIL: no title in info"; fail=1; }
# Outline pages never go back while the table of contents goes on.
awk '/^Outline:/ { on = 1; next } on && /\(page [0-9]+\)$/ { sub(/.*\(page /, ""); sub(/\)$/, ""); n = $0 + 0;
     if (n < last) { bad = 1 } last = n } on && !/^  / { on = 0 } END { exit bad }' "$state/info" ||
    { echo "FAIL: outline pages out of order"; fail=1; }

if ! "$bin" -q -s 1-24 -p "$uri" "$book" >"$state/print.log" 2>&1; then
    echo "FAIL: the book did not print: $(cat "$state/print.log")"
    exit 1
fi
doc=""
i=0
while [ $i -lt 100 ]; do
    doc=$(ls -t "$state/spool" | grep -v '\.prn$' | head -1)
    [ -n "$doc" ] && ls "$state/spool" | grep -q '\.prn$' && break
    i=$((i + 1))
    sleep 0.1
done
[ -n "$doc" ] || { echo "FAIL: the printer received no document"; exit 1; }
sleep 0.2
case $(head -c 4 "$state/spool/$doc") in
    %PDF) sheets=$(pdfinfo "$state/spool/$doc" 2>/dev/null | awk '/^Pages:/ { print $2 }') ;;
    RaS2) sheets=$(grep -a -o PwgRaster "$state/spool/$doc" | wc -l) ;;
    *) sheets=unknown ;;
esac
[ "$pages" -gt 300 ] || { echo "FAIL: the book has only $pages pages"; fail=1; }
[ "$sheets" = 24 ] || { echo "FAIL: $sheets sheets printed for pages 1-24"; fail=1; }

# Chapter 1's diagram: its sheet printed to PDF holds an image in the middle of the page.
chapter=$(awk '/^  1\. Fundamental Concepts/ { sub(/.*\(page /, ""); sub(/\)$/, ""); print; exit }' "$state/info")
if [ -n "$chapter" ] && "$bin" -q -s "layout=book,$chapter" -p "PDF:$state/ch1.pdf" "$book" >/dev/null 2>&1; then
    pdftoppm -r 40 -png -singlefile "$state/ch1.pdf" "$state/ch1" &&
        dark=$(/usr/bin/convert "$state/ch1.png" -gravity Center -crop 30%x20%+0-10% +repage -colorspace Gray \
            -format '%[fx:mean]' info:)
    awk -v d="${dark:-1}" 'BEGIN { exit !(d < 0.97) }' || { echo "FAIL: no diagram on chapter 1's sheet ($dark)"; fail=1; }
else
    echo "FAIL: chapter 1 did not print to PDF"
    fail=1
fi

for crafted in "$VREL_CORPUS_DIR"/chm/libmspack-*.chm; do
    if "$bin" -p "PDF:$state/crafted.pdf" "$crafted" >"$state/crafted.log" 2>&1; then
        echo "FAIL: $(basename "$crafted") printed"
        fail=1
    fi
    [ -e "$state/crafted.pdf" ] && { echo "FAIL: $(basename "$crafted") left an output file"; fail=1; }
done

[ $fail -eq 0 ] && echo "PASS"
exit $fail
