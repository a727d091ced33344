#!/bin/sh
# `vrelprint info --links` of the corpus's link-annotation PDF lists every link annotation of
# each page with the rectangle and destination that `mutool show` gives for it: the Rect and
# the /Dest [page /XYZ left top zoom] turned into page coordinates (top-left origin).
set -u
bin="$VREL_BINARY_DIR/vrelprint"
pdf="$VREL_CORPUS_DIR/pdf/link-annotations-16.pdf"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! command -v mutool >/dev/null 2>&1; then
    echo "mutool (mupdf-tools) is missing"
    exit 1
fi
fail=0
# "page 1 = 3 0 R" lines: page object numbers to page numbers.
mutool show "$pdf" pages >"$out/pages"
count=$(wc -l <"$out/pages")
total=0
page=1
while [ "$page" -le "$count" ]; do
    height=$(mutool show -g "$pdf" "pages/$page/MediaBox" | tr -d '[]' | awk '{print $4 - $2}')
    mutool show -g "$pdf" "pages/$page/Annots/*" >"$out/annots.$page"
    awk -v h="$height" -v pagesFile="$out/pages" '
        BEGIN { while ((getline line < pagesFile) > 0) { split(line, f, " "); pageOf[f[4]] = f[2] } }
        /\/Subtype\/Link/ {
            s = $0
            sub(/.*\/Rect\[/, "", s); split(s, r, /[] ]/)
            d = $0
            sub(/.*\/Dest\[/, "", d); split(d, t, /[] \/]+/)
            printf "  link %g %g %g %g -> Page page=%d area=%g %g 0 0\n", r[1], h - r[4], r[3] - r[1], r[4] - r[2],
                pageOf[t[1]], t[5], h - t[6]
        }' "$out/annots.$page" | sort >"$out/expected.$page"
    "$bin" info --links "$page" "$pdf" >"$out/ours.$page" 2>&1 || { echo "FAIL: info --links $page failed"; fail=1; }
    grep '^  link' "$out/ours.$page" | sort >"$out/links.$page"
    if ! diff "$out/expected.$page" "$out/links.$page" >"$out/diff.$page"; then
        echo "FAIL: page $page differs from mutool show (< reference, > ours):"
        cat "$out/diff.$page"
        fail=1
    fi
    n=$(wc -l <"$out/expected.$page")
    echo "page $page: $n link annotations, $(wc -l <"$out/links.$page") listed"
    total=$((total + n))
    page=$((page + 1))
done
if [ "$total" -ne 16 ]; then
    echo "FAIL: expected the file's 16 link annotations, read $total"
    fail=1
fi
# Every engine kind answers the option: a DjVu document, an EPUB book and an image.
for doc in djvu/*.djvu epub/*.epub png/*.png; do
    first=$(ls "$VREL_CORPUS_DIR"/$doc 2>/dev/null | head -1)
    if [ -z "$first" ]; then
        echo "FAIL: the sample documents hold no $doc"
        fail=1
        continue
    fi
    if ! "$bin" info --links 1 "$first" >"$out/other" 2>&1 || ! grep -q '^Page 1 elements: ' "$out/other"; then
        echo "FAIL: info --links 1 $(basename "$first"): $(head -3 "$out/other")"
        fail=1
    fi
done
if "$bin" info --links 99 "$pdf" >/dev/null 2>&1; then
    echo "FAIL: a page beyond the document was accepted"
    fail=1
fi
[ "$fail" -eq 0 ] && echo "PASS: $total links"
exit "$fail"
