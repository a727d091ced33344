#!/bin/sh
# `vrelprint info` of the corpus EPUBs: metadata, fonts, reading direction and the outline with
# resolved pages (each expected line must appear as written).
set -u
bin="$VREL_BINARY_DIR/vrelprint"
# The project builds the `info` subcommand: without it this fails, it is no skip.
"$bin" --help 2>&1 | grep -qE "^ +info " || { echo "FAIL: vrelprint has no info subcommand"; exit 1; }
books="$VREL_CORPUS_DIR/epub"
. "$VREL_SOURCE_DIR/tests/e2e/lib/book-checks.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail=0

cat >"$out/table" <<'TABLE'
gutenberg-alice-epub3|Kind: EPUB
gutenberg-alice-epub3|Title: Alice's Adventures in Wonderland
gutenberg-alice-epub3|Author: Lewis Carroll
gutenberg-alice-epub3|  Georgia
gutenberg-alice-epub3|  CHAPTER I. Down the Rabbit-Hole (page 3)
gutenberg-alice-epub3|  CHAPTER XII. Alice’s Evidence (page 6
gutenberg-alice-epub3|Layout hint: 0x2
arabic-rtl-regime-anticancer|Author: Pr David Khayat
arabic-rtl-regime-anticancer|  Commencer la lecture (page 3)
arabic-rtl-regime-anticancer|Layout hint: 0x12
calibre-lorem-ipsum-epub2|Author: Unknown
calibre-lorem-ipsum-epub2|  Start (page 1)
childrens-literature-nested-toc|Title: Children's Literature
childrens-literature-nested-toc|    BIBLIOGRAPHY (page 3)
childrens-literature-nested-toc|        I. The Rabbi and the Diadem (page 8)
childrens-literature-nested-toc|      192 THE REAL PRINCESS (page 1
fixed-layout-images-cole|Title: Thomas Cole - The Voyage of Life
fixed-layout-images-cole|    Background (page 1)
fixed-layout-images-cole|  Cultural Significance (page 1
TABLE

check_info_lines "$out/table" "$books" "$out" .epub

# No outline entry of a book points nowhere when the book's contents name its chapters.
for name in gutenberg-alice-epub3 fixed-layout-images-cole; do
    if grep -q '(page 0)' "$out/$name.info"; then
        echo "FAIL: $name: outline entries without a page"
        fail=1
    fi
done
[ $fail -eq 0 ] && echo "PASS"
exit $fail
