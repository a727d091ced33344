#!/bin/sh
# `vrelprint info` of the corpus Mobipocket books: metadata and the outline with resolved pages
# (each expected line must appear as written).
set -u
bin="$VREL_BINARY_DIR/vrelprint"
"$bin" --help 2>/dev/null | grep -qE "^ +info " || { echo "FAIL: no vrelprint info"; exit 1; }
books="$VREL_CORPUS_DIR/mobi"
. "$VREL_SOURCE_DIR/tests/e2e/lib/book-checks.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail=0

cat >"$out/table" <<'TABLE'
calibre-lorem-ipsum.mobi|Kind: Mobipocket
calibre-lorem-ipsum.mobi|Title: Unknown
calibre-lorem-ipsum.mobi|Created: 2012-09-28T22:22:16.965775+00:00
calibre-lorem-ipsum.azw3|Kind: Mobipocket
calibre-lorem-ipsum.azw3|Created: 2012-09-28T22:22:05.369346+00:00
libmobi-cp1252-palmdoc.mobi|Title: Libmobi test sample
libmobi-cp1252-palmdoc.mobi|Author: Bartek Fabiszewski
libmobi-cp1252-palmdoc.mobi|Publisher: Libmobi project
libmobi-cp1252-palmdoc.mobi|  Courier New
libmobi-cp1252-palmdoc.mobi|  "Main page" (page 2)
libmobi-cp1252-palmdoc.mobi|  "Libmobi public header" (page 4)
libmobi-huff-cdic.mobi|Title: Libmobi
libmobi-huff-cdic.mobi|Author: Bartek Fabiszewski
libmobi-huff-cdic.mobi|Publisher: Libmobi project
libmobi-huff-cdic.mobi|  "Libmobi public header" (page 4)
libmobi-ncx.mobi|Title: libmobi ncx test
libmobi-ncx.mobi|Created: 2018-08-07
libmobi-ncx.mobi|  Test chapter 1 (page 1)
libmobi-ncx.mobi|  Test chapter 2 (page 2)
libmobi-ncx.mobi|    Test subchapter 2-2 (page 3)
libmobi-ncx.mobi|  Georgia
TABLE

check_info_lines "$out/table" "$books" "$out"
if grep -q '(page 0)' "$out"/*.info; then
    echo "FAIL: outline entries without a page"
    fail=1
fi
[ $fail -eq 0 ] && echo "PASS"
exit $fail
