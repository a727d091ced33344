#!/bin/sh
# vrelprint info and render on the sample PDFs: page counts agree with pdfinfo, and rendered
# pages agree with mutool draw of the same pages at the same resolution.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
corpus="$VREL_CORPUS_DIR/pdf"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

for name in plain-text-pdftex cropbox-on-rotated-pages rotate-90-inherited scanned-page-jpeg \
            optional-content-three-layers linearized-30-pages page-labels-11-pages annotations-text-highlight-ink; do
    file="$corpus/$name.pdf"
    pages=$(pdfinfo "$file" 2>/dev/null | awk '/^Pages:/ { print $2 }')
    ours=$("$bin" info "$file" | awk '/^Pages:/ { print $2 }')
    if [ "$ours" != "$pages" ]; then
        echo "FAIL: $name: info says $ours pages, pdfinfo $pages"
        fail=1
    fi
    for page in 1 2; do
        [ "$page" -le "$pages" ] || continue
        rm -f "$work"/*.png
        if ! "$bin" render "$file" --pages "$page" --dpi 72 -o "$work/ours-%d.png"; then
            echo "FAIL: $name page $page: render failed"
            fail=1
            continue
        fi
        mutool draw -q -r 72 -o "$work/ref-%d.png" "$file" "$page" 2>/dev/null
        size_ours=$(/usr/bin/identify -format '%wx%h' "$work/ours-$page.png")
        size_ref=$(/usr/bin/identify -format '%wx%h' "$work/ref-$page.png")
        if [ "$size_ours" != "$size_ref" ]; then
            echo "FAIL: $name page $page: $size_ours pixels, mutool draws $size_ref"
            fail=1
            continue
        fi
        # Pixels that differ by more than a tenth of the range, as a share of the page.
        differing=$(/usr/bin/compare -metric AE -fuzz 10% "$work/ours-$page.png" "$work/ref-$page.png" null: 2>&1 | cut -d' ' -f1)
        total=$(echo "$size_ours" | awk -Fx '{ print $1 * $2 }')
        if [ "$(awk -v d="$differing" -v t="$total" 'BEGIN { print (d * 1000 > t) ? 1 : 0 }')" != 0 ]; then
            echo "FAIL: $name page $page: $differing of $total pixels differ from mutool draw"
            fail=1
        fi
    done
done

# Rotation and zoom change the bitmap's shape as the engine says.
"$bin" render "$corpus/plain-text-pdftex.pdf" --pages 1 --zoom 0.5 --rotation 90 -o "$work/turned-%d.png" || fail=1
turned=$(/usr/bin/identify -format '%wx%h' "$work/turned-1.png" 2>/dev/null)
# An A4 page (595 x 842 points) at half size, turned a quarter.
[ "$turned" = "421x298" ] || { echo "FAIL: turned page is $turned, not 421x298"; fail=1; }

# Files the engine must refuse or restrict.
if "$bin" info "$corpus/encrypted-user-password-openpassword.pdf" >/dev/null 2>&1; then
    echo "FAIL: a user-password file opened without a password"
    fail=1
fi
"$bin" info "$corpus/aes128-printing-prohibited.pdf" | grep -q "^Printing: not allowed" ||
    { echo "FAIL: print permission not reported"; fail=1; }
"$bin" render "$corpus/truncated-derived.pdf" --dpi 20 -o "$work/trunc-%d.png" >/dev/null 2>&1
status=$?
[ $status -eq 7 ] || { echo "FAIL: the truncated file is not refused as damaged (status $status)"; fail=1; }
if "$bin" render "$corpus/plain-text-pdftex.pdf" --pages 1-x -o "$work/x.png" 2>/dev/null; then
    echo "FAIL: a malformed page list was accepted"
    fail=1
fi

[ $fail -eq 0 ] && echo "PASS"
exit $fail
