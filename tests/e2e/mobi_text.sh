#!/bin/sh
# Every corpus Mobipocket book opens and `vrelprint text` gives its text in reading order: a
# table of sample sentences per book, each of which must appear after the previous one.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
books="$VREL_CORPUS_DIR/mobi"
. "$VREL_SOURCE_DIR/tests/e2e/lib/book-checks.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail=0

# book|sentence (sentences of one book in reading order; line breaks in the text count as spaces)
cat >"$out/table" <<'TABLE'
calibre-lorem-ipsum.mobi|Variatio Ipsius
calibre-lorem-ipsum.mobi|Lorem ipsum dolor sit amet, consectetur adipiscing elit.
calibre-lorem-ipsum.mobi|Suspendisse potenti.
calibre-lorem-ipsum.mobi|Andrew Jackson has waived all copyright and related or neighboring rights to this work.
calibre-lorem-ipsum.azw3|Variatio Ipsius
calibre-lorem-ipsum.azw3|Lorem ipsum dolor sit amet, consectetur adipiscing elit.
calibre-lorem-ipsum.azw3|Suspendisse potenti.
calibre-lorem-ipsum.azw3|Andrew Jackson has waived all copyright and related or neighboring rights to this work.
libmobi-cp1252-palmdoc.mobi|This is a sample for testing libmobi project.
libmobi-cp1252-palmdoc.mobi|newer MOBI files including KF8 format (azw, azw3),
libmobi-cp1252-palmdoc.mobi|Libmobi's author is Bartek Fabiszewski
libmobi-cp1252-palmdoc.mobi|Libmobi is distributed under LGPL-3+ license.
libmobi-cp1252-palmdoc.mobi|EXTH_ZEROGUTTER = 127
libmobi-cp1252-palmdoc.mobi|} MOBIPdbRecord;
libmobi-cp1252-palmdoc.mobi|// end of mobi_export group
libmobi-huff-cdic.mobi|This is a sample for testing libmobi project.
libmobi-huff-cdic.mobi|newer MOBI files including KF8 format (azw, azw3),
libmobi-huff-cdic.mobi|Libmobi's author is Bartek Fabiszewski
libmobi-huff-cdic.mobi|Libmobi is distributed under LGPL-3+ license.
libmobi-huff-cdic.mobi|EXTH_DRMCOMMERCE
libmobi-huff-cdic.mobi|} MOBIPdbRecord;
libmobi-huff-cdic.mobi|// end of mobi_export group
libmobi-ncx.mobi|Test chapter 1 Test page 1
libmobi-ncx.mobi|Test chapter 2 Test page 2
libmobi-ncx.mobi|Test subchapter 2-2 Test page 4
TABLE

for book in "$books"/*; do
    name=$(basename "$book")
    if ! "$bin" text "$book" >"$out/$name.txt" 2>"$out/$name.err"; then
        echo "FAIL: vrelprint text $name: $(cat "$out/$name.err")"
        fail=1
        continue
    fi
    flatten_text "$out/$name.txt" "$out/$name.flat"
    if ! grep -q "^$name|" "$out/table"; then
        echo "FAIL: $name has no sample sentences in the table"
        fail=1
    fi
done

check_sentences "$out/table" "$out"

# The newer book's style sheets are not laid out as text.
if grep -q "margin-bottom" "$out/calibre-lorem-ipsum.azw3.flat" 2>/dev/null; then
    echo "FAIL: calibre-lorem-ipsum.azw3 shows its style sheet as text"
    fail=1
fi
[ $fail -eq 0 ] && echo "PASS"
exit $fail
