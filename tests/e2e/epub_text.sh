#!/bin/sh
# Every corpus EPUB opens and `vrelprint text` gives its text in reading order: a table of
# sample sentences per book, each of which must appear after the previous one.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
books="$VREL_CORPUS_DIR/epub"
. "$VREL_SOURCE_DIR/tests/e2e/lib/book-checks.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail=0

# book|sentence (sentences of one book in reading order; line breaks in the text count as spaces)
cat >"$out/table" <<'TABLE'
gutenberg-alice-epub3|Alice’s Adventures in Wonderland
gutenberg-alice-epub3|Down the Rabbit-Hole
gutenberg-alice-epub3|Curiouser and curiouser!
gutenberg-alice-epub3|Who Stole the Tarts?
gutenberg-alice-epub3|END OF THE PROJECT GUTENBERG EBOOK
calibre-lorem-ipsum-epub2|Variatio Ipsius
calibre-lorem-ipsum-epub2|Lorem ipsum dolor sit amet, consectetur adipiscing elit.
childrens-literature-nested-toc|FAIRY STORIES
childrens-literature-nested-toc|The Wizard of Oz.
fixed-layout-images-cole|Childhood
fixed-layout-images-cole|In the first painting, Childhood, all the important story elements of the series are introduced
fixed-layout-images-cole|Second Great Awakening
arabic-rtl-regime-anticancer|الفصل الثاني
arabic-rtl-regime-anticancer|ما هو السرطان؟
arabic-rtl-regime-anticancer|من أين تأتي الحياة؟
TABLE

for book in "$books"/*.epub; do
    name=$(basename "$book" .epub)
    if ! "$bin" text "$book" >"$out/$name.txt" 2>"$out/$name.err"; then
        echo "FAIL: vrelprint text $name: $(cat "$out/$name.err")"
        fail=1
        continue
    fi
    flatten_text "$out/$name.txt" "$out/$name.flat"
    if [ ! -s "$out/$name.flat" ]; then
        echo "FAIL: $name has no text"
        fail=1
    fi
    if ! grep -q "^$name|" "$out/table"; then
        echo "FAIL: $name has no sample sentences in the table"
        fail=1
    fi
done

check_sentences "$out/table" "$out"

# Page ranges select pages; form feeds separate them.
alice="$books/gutenberg-alice-epub3.epub"
pages=$("$bin" text "$alice" --pages 2-3 | tr -cd '\f' | wc -c)
[ "$pages" -eq 1 ] || { echo "FAIL: --pages 2-3 gave $pages form feeds"; fail=1; }
"$bin" text "$alice" --pages 0 >/dev/null 2>&1 && { echo "FAIL: --pages 0 accepted"; fail=1; }
"$bin" text "$out/none.epub" >/dev/null 2>&1 && { echo "FAIL: a missing book opened"; fail=1; }

[ $fail -eq 0 ] && echo "PASS"
exit $fail
