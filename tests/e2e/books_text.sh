#!/bin/sh
# Every corpus FictionBook, PalmDoc, HTML and text document opens and `vrelprint text` gives its
# text in reading order: a table of sample sentences per document (accented letters, dashes,
# ellipses and Cyrillic as written in each file's own encoding), each after the one before.
# Mixed line ends give the same lines as the same text with one kind of line end.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
corpus="$VREL_CORPUS_DIR"
. "$VREL_SOURCE_DIR/tests/e2e/lib/book-checks.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail=0

# file|sentence (line breaks and form feeds in the text count as spaces)
cat >"$out/table" <<'TABLE'
fb2/calibre-lorem-ipsum.fb2|Variatio Ipsius
fb2/calibre-lorem-ipsum.fb2|Lorem ipsum dolor sit amet, consectetur adipiscing elit.
fb2/calibre-lorem-ipsum.fb2|Creative Commons CC0: Public Domain Dedication.
fb2/calibre-lorem-ipsum.fb2.zip|Variatio Ipsius
fb2/calibre-lorem-ipsum.fb2.zip|Creative Commons CC0: Public Domain Dedication.
fb2/war-and-peace-demo-with-images.fb2|ТОМ 1
fb2/war-and-peace-demo-with-images.fb2|На самом деле тут нет никакого эпиграфа.
fb2/war-and-peace-demo-with-images.fb2|Еh bien, mon prince.
fb2/war-and-peace-demo-with-images.fb2|Прежде всего скажите, как ваше здоровье?
palmdoc/calibre-lorem-ipsum.pdb|Variatio Ipsius
palmdoc/calibre-lorem-ipsum.pdb|Lorem ipsum dolor sit amet, consectetur adipiscing elit.
palmdoc/calibre-lorem-ipsum.pdb|Andrew Jackson has waived all copyright
palmdoc/calibre-0.8.57-lorem-ipsum.pdb|Variatio Ipsius
palmdoc/calibre-0.8.57-lorem-ipsum.pdb|Andrew Jackson has waived all copyright
html/complex-structure-fr.html|Complex Document Structure
html/complex-structure-fr.html|200 Quotation This is a blockquote
html/complex-structure-fr.html|function test() { return "code block"; }
html/complex-structure-fr.html|This text comes after a line break.
html/html-4.01-strict.html|This is the heading 1
html/html-4.01-strict.html|c3 A bit more text, and...
html/html-4.01-strict.html|an image.
html/xhtml-1.0-strict.html|This is the heading 2
html/xhtml-1.0-strict.html|A bit more text, and...
html/msword-mac/html-msword-mac.htm|Heading 1 Heading 2
html/msword-mac/html-msword-mac.htm|Normal text with italics and bold[1].
html/msword-mac/html-msword-mac.htm|Figure 1 – Caption for the image
html/msword-mac/html-msword-mac.htm|[1] This is a footnote.
text/latin1.txt|Latin-1 Encoded Document
text/latin1.txt|Special characters: café, résumé, naïve
text/latin1.txt|Accented letters: àáâãäå èéêë ìíîï òóôõö ùúûü
text/latin1.txt|Currency: £ ¥ ¢ Copyright: © ®
text/windows-1252-dutch.txt|Stipan Arkadiewitsch was tegenover zich zelf tamelijk oprecht.
text/windows-1252-dutch.txt|dat zij al…. Ach
text/windows-1252-dutch.txt|in den droom des levens.
text/utf16le-bom-cr-word-mac.txt|Heading 1 Heading 2 1.0 point one 2.0 point two
text/utf16le-bom-cr-word-mac.txt|Figure 1 - Caption for the image
text/utf8-bom-crlf-notepad.txt|Heading 1 Heading 2
text/utf8-bom-crlf-notepad.txt|Figure 1 – Caption for the image
text/mixed-line-endings.txt|Others use Windows style (CRLF). And some use old Mac style (CR).
text/lorem-ipsum-ascii.txt|Variatio Ipsius
text/lorem-ipsum-ascii.txt|See http://creativecommons.org/publicdomain/zero/1.0/
text/rfc2324.txt|Hyper Text Coffee Pot Control Protocol (HTCPCP/1.0)
text/rfc2324.txt|2.3.2 418 I'm a teapot
text/rfc2324.txt|EMail: masinter@parc.xerox.com
TABLE

for doc in "$corpus"/fb2/*.fb2 "$corpus"/fb2/*.fb2.zip "$corpus"/palmdoc/*.pdb "$corpus"/html/*.html \
    "$corpus"/html/msword-mac/*.htm "$corpus"/text/*.txt; do
    rel=${doc#"$corpus"/}
    flat="$out/$rel.flat"
    mkdir -p "$(dirname "$flat")"
    if ! "$bin" text "$doc" >"$out/output.txt" 2>"$out/err"; then
        echo "FAIL: vrelprint text $rel: $(cat "$out/err")"
        fail=1
        continue
    fi
    flatten_text "$out/output.txt" "$flat"
    [ -s "$flat" ] || { echo "FAIL: $rel has no text"; fail=1; }
    grep -q "^$rel|" "$out/table" || { echo "FAIL: $rel has no sample sentences in the table"; fail=1; }
done

check_sentences "$out/table" "$out"

# The mixed file's lines equal those of the same text with line feeds only.
mixed="$corpus/text/mixed-line-endings.txt"
sed 's/\r$//' "$mixed" | tr '\r' '\n' >"$out/unix.txt"
"$bin" text "$mixed" >"$out/mixed.out" && "$bin" text "$out/unix.txt" >"$out/unix.out" &&
    cmp -s "$out/mixed.out" "$out/unix.out" || { echo "FAIL: mixed line ends give other lines than line feeds"; fail=1; }
[ "$(grep -c . "$out/mixed.out")" -ge 7 ] || { echo "FAIL: mixed line ends: lines ran together"; fail=1; }

# A text file of zero bytes has no page: it fails cleanly, without hanging.
: >"$out/empty.txt"
if timeout 20 "$bin" text "$out/empty.txt" >/dev/null 2>"$out/err"; then
    echo "FAIL: an empty text file opened"
    fail=1
elif ! grep -q "empty.txt is empty" "$out/err"; then
    echo "FAIL: an empty text file: $(cat "$out/err")"
    fail=1
fi

[ $fail -eq 0 ] && echo "PASS"
exit $fail
