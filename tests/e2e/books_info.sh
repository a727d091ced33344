#!/bin/sh
# `vrelprint info` of FictionBook, PalmDoc, HTML and text documents: kind, page size, metadata
# and outlines (the FictionBook's table of contents, the RFC's sections, TealDoc bookmarks);
# each expected line must appear as written.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
corpus="$VREL_CORPUS_DIR"
. "$VREL_SOURCE_DIR/tests/e2e/lib/book-checks.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail=0

# A TealDoc database with two bookmarks and a header: the 78-byte header, two record entries,
# two bytes of padding, the 16-byte PalmDOC header record and one uncompressed text record.
text='<BOOKMARK NAME="Chapter One">The first chapter.
<HEADER TEXT="Second" FONT=2><BOOKMARK NAME="Chapter Two">The second chapter.
'
{
    printf 'teal'; head -c 28 /dev/zero
    head -c 28 /dev/zero
    printf 'TEXtTlDc'; head -c 8 /dev/zero; printf '\000\002'
    printf '\000\000\000\140\000\000\000\000\000\000\000\160\000\000\000\001'
    printf '\000\000'
    printf '\000\001\000\000\000\000\000\200\000\001\020\000\000\000\000\000'
    printf '%s' "$text"
} >"$out/teal.pdb"

# file|line
cat >"$out/table" <<'TABLE'
fb2/war-and-peace-demo-with-images.fb2|Kind: FictionBook
fb2/war-and-peace-demo-with-images.fb2|Page 1: 491.52 x 748.8
fb2/war-and-peace-demo-with-images.fb2|Title: Война и мир
fb2/war-and-peace-demo-with-images.fb2|Author: Лев Николаевич Толстой
fb2/war-and-peace-demo-with-images.fb2|Created: 1869-01-01
fb2/war-and-peace-demo-with-images.fb2|Modified: 2002-10-15
fb2/war-and-peace-demo-with-images.fb2|Creator: ClearTXT, XMLSpy, HomeSite 5.0
fb2/war-and-peace-demo-with-images.fb2|  ТОМ 1 (page 1)
fb2/war-and-peace-demo-with-images.fb2|  ЧАСТЬ ПЕРВАЯ (page 1)
fb2/war-and-peace-demo-with-images.fb2|    I (page 1)
fb2/war-and-peace-demo-with-images.fb2|      Рыба (1.II) (page 2)
fb2/war-and-peace-demo-with-images.fb2|        Рыба (1.IV.a) (page 4)
fb2/war-and-peace-demo-with-images.fb2|  Сноски (page 7)
fb2/calibre-lorem-ipsum.fb2.zip|Kind: FictionBook
fb2/calibre-lorem-ipsum.fb2.zip|Author: Unknown
fb2/calibre-lorem-ipsum.fb2.zip|Creator: calibre 0.9.0
palmdoc/calibre-lorem-ipsum.pdb|Kind: PalmDoc
palmdoc/calibre-lorem-ipsum.pdb|Page 1: 491.52 x 748.8
palmdoc/calibre-lorem-ipsum.pdb|  Georgia
html/complex-structure-fr.html|Kind: HTML
html/complex-structure-fr.html|Page 1: 793.92 x 1122.53
html/complex-structure-fr.html|Title: Complex Document Structure
html/complex-structure-fr.html|Author: Alice Johnson
html/complex-structure-fr.html|  Courier New
html/complex-structure-fr.html|Layout hint: 0x0
html/msword-mac/html-msword-mac.htm|Title: Heading 1
text/rfc2324.txt|Kind: text
text/rfc2324.txt|Page 1: 816 x 1056
text/rfc2324.txt|Outline:
text/rfc2324.txt|  1. Rationale and Scope (page 1)
text/rfc2324.txt|    2.1 HTCPCP Added Methods (page 2)
text/rfc2324.txt|        2.2.1.1 The "safe" response header field. (page 2)
text/rfc2324.txt|  11.  Full Copyright Statement (page 7)
text/latin1.txt|Kind: text
text/latin1.txt|Page 1: 793.92 x 1122.53
text/latin1.txt|  Courier New
TABLE

for rel in $(cut -d'|' -f1 "$out/table" | sort -u); do mkdir -p "$out/info/$(dirname "$rel")"; done
check_info_lines "$out/table" "$corpus" "$out/info"
printf '%s\n' "teal.pdb|Kind: PalmDoc" "teal.pdb|Outline:" "teal.pdb|  Chapter One (page 1)" "teal.pdb|  Chapter Two (page 1)" >"$out/teal-table"
check_info_lines "$out/teal-table" "$out" "$out/info"

# Plain texts and PalmDoc books without bookmarks have no outline; no outline entry of the
# RFC or the FictionBook points nowhere.
for rel in text/latin1.txt palmdoc/calibre-lorem-ipsum.pdb; do
    grep -q '^Outline:' "$out/info/$rel.info" && { echo "FAIL: $rel has an outline"; fail=1; }
done
for rel in text/rfc2324.txt fb2/war-and-peace-demo-with-images.fb2; do
    grep -q '(page 0)' "$out/info/$rel.info" && { echo "FAIL: $rel: outline entries without a page"; fail=1; }
done
[ $fail -eq 0 ] && echo "PASS"
exit $fail
