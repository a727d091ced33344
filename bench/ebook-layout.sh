#!/bin/sh
# E-book speed: opening and laying out books against MuPDF's own layout of the same books
# (`mutool draw -F txt`), and printing the Alice EPUB to the built-in PDF printer (300 dpi)
# against `mutool draw -r 300` of it. A 5 MB text made from the corpus texts is laid out
# against MuPDF's layout of the same text as preformatted HTML (MuPDF does not read plain text).
# Usage: bench/ebook-layout.sh [BUILD_DIR] (default build/release). Each case runs the two
# commands alternately (ours, MuPDF, ours, ...) and prints the median times and the ratio
# MuPDF / ours: above 1 means we are faster.
set -eu
build=${1:-build/release}
bin="$build/vrelprint"
corpus=${VREL_CORPUS_DIR:-$(dirname "$0")/../../shared/corpus}
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 2; }
command -v mutool >/dev/null || { echo "mutool is missing (mupdf-tools)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# alternate NAME RUNS OURS... -- THEIRS...: median wall times of alternating runs and their ratio
alternate() {
    python3 - "$@" <<'PY'
import statistics, subprocess, sys, time
name, runs = sys.argv[1], int(sys.argv[2])
split = sys.argv.index("--")
ours, theirs = sys.argv[3:split], sys.argv[split + 1:]
times = {0: [], 1: []}
for i in range(runs + 1):
    for k, cmd in ((0, ours), (1, theirs)):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        if i > 0:  # the first round warms the caches
            times[k].append(time.perf_counter() - start)
a, b = statistics.median(times[0]), statistics.median(times[1])
print("%s | %.3f | %.3f | %.2f" % (name, a, b, b / a))
PY
}

largest() { ls -S "$corpus/$1"/*."$2" 2>/dev/null | head -1; }
# Alice, the largest EPUB file (mostly pictures), the EPUB with the most text, the largest FictionBook,
# the largest Mobipocket book MuPDF reads (it has no HUFF/CDIC decoder, so the larger HUFF/CDIC book
# would only measure its refusal).
books="$corpus/epub/gutenberg-alice-epub3.epub $(largest epub epub) $corpus/epub/childrens-literature-nested-toc.epub $(largest fb2 fb2) $corpus/mobi/libmobi-cp1252-palmdoc.mobi"

echo "case | ours (s) | mutool (s) | ratio"
for book in $books; do
    [ -f "$book" ] || continue
    if ! "$bin" info "$book" >/dev/null 2>&1; then
        echo "layout $(basename "$book") | not opened by vrelprint | - | -"
        continue
    fi
    alternate "layout $(basename "$book")" 15 "$bin" text --pages 1 "$book" -- mutool draw -F txt -o /dev/null "$book"
done

# A large FictionBook from the corpus one: the first body's sections repeated to about 3 MB
# (the corpus book itself is small enough for process start to decide its row).
fb2="$corpus/fb2/war-and-peace-demo-with-images.fb2"
python3 - "$fb2" "$tmp/war-and-peace-large.fb2" <<'PY'
import sys
book = open(sys.argv[1], encoding="utf-8").read()
start = book.index("<body>") + len("<body>")
end = book.index("</body>")
copies = max(1, 3000000 // (end - start))
open(sys.argv[2], "w", encoding="utf-8").write(book[:start] + book[start:end] * copies + book[end:])
PY
if "$bin" info "$tmp/war-and-peace-large.fb2" >/dev/null 2>&1; then
    alternate "layout war-and-peace, first body repeated ($(( $(wc -c <"$tmp/war-and-peace-large.fb2") / 1000 )) kB, $("$bin" info "$tmp/war-and-peace-large.fb2" | awk '/^Pages:/ { print $2 }') pages)" 3 \
        "$bin" text --pages 1 "$tmp/war-and-peace-large.fb2" -- mutool draw -F txt -o /dev/null "$tmp/war-and-peace-large.fb2"
else
    echo "layout large FictionBook | not opened by vrelprint | - | -"
fi

# The corpus texts as UTF-8, repeated to 5 MB; for MuPDF the same text escaped inside <pre>.
big="$tmp/corpus-texts.txt"
: >"$big"
while [ "$(wc -c <"$big")" -lt 5000000 ]; do
    for f in lorem-ipsum-ascii.txt rfc2324.txt mixed-line-endings.txt; do cat "$corpus/text/$f"; done >>"$big"
    iconv -f latin1 -t utf-8 "$corpus/text/latin1.txt" >>"$big"
    iconv -f cp1252 -t utf-8 "$corpus/text/windows-1252-dutch.txt" >>"$big"
    iconv -f utf-16 -t utf-8 "$corpus/text/utf16le-bom-cr-word-mac.txt" >>"$big"
    tail -c +4 "$corpus/text/utf8-bom-crlf-notepad.txt" >>"$big"
done
{ printf '<html><body><pre>'; sed 's/&/\&amp;/g; s/</\&lt;/g' "$big"; printf '</pre></body></html>\n'; } >"$tmp/corpus-texts.html"
if "$bin" text --pages 1 "$big" >/dev/null 2>&1; then
    alternate "layout 5 MB text ($(( $(wc -c <"$big") / 1000 )) kB, $("$bin" info "$big" | awk '/^Pages:/ { print $2 }') pages)" 3 \
        "$bin" text --pages 1 "$big" -- mutool draw -F txt -o /dev/null "$tmp/corpus-texts.html"
else
    echo "layout 5 MB text | not opened by vrelprint | - | -"
fi

alice="$corpus/epub/gutenberg-alice-epub3.epub"
if "$bin" -q -p "PDF:$tmp/alice.pdf" "$alice" >/dev/null 2>&1; then
    alternate "print alice 300 dpi" 3 "$bin" -q -p "PDF:$tmp/alice.pdf" "$alice" -- mutool draw -r 300 -o "$tmp/m%d.png" "$alice"
else
    echo "print alice 300 dpi | the print path failed | - | -"
fi

# CHM: MuPDF does not read it, so the figure is absolute, with its time per page beside the
# same figure for the Alice EPUB.
chm="$corpus/chm/svn-book.chm"
per_page() {
    python3 - "$@" <<'PY'
import statistics, subprocess, sys, time
name, book, binary = sys.argv[1], sys.argv[2], sys.argv[3]
info = subprocess.run([binary, "info", book], capture_output=True, text=True).stdout
pages = int(next(l.split()[1] for l in info.splitlines() if l.startswith("Pages:")))
times = []
for i in range(11):
    start = time.perf_counter()
    subprocess.run([binary, "text", "--pages", "1", book], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if i > 0:
        times.append(time.perf_counter() - start)
t = statistics.median(times)
print("%s | %.3f s | %d pages | %.2f ms per page" % (name, t, pages, 1000 * t / pages))
PY
}
if [ -f "$chm" ]; then
    echo "case | open and lay out | pages | per page"
    per_page "layout $(basename "$chm")" "$chm" "$bin"
    per_page "layout $(basename "$alice")" "$alice" "$bin"
fi

# Laying a book out again for the sheet against opening it: `info` opens and lays out the
# book's own pages; with layout=sheet it lays it out a second time for A4, from the same HTML.
if [ -f "$alice" ]; then
    python3 - "$bin" "$alice" <<'PY'
import statistics, subprocess, sys, time
binary, book = sys.argv[1], sys.argv[2]
def median(cmd, runs=15):
    times = []
    for i in range(runs + 1):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if i > 0:
            times.append(time.perf_counter() - start)
    return statistics.median(times)
start = median([binary, "--version"])
open_only = median([binary, "info", "-n", "1", book]) - start
both = median([binary, "info", "-n", "1", "-s", "layout=sheet,paper=A4", book]) - start
again = both - open_only
print("case | open (s) | lay out again (s) | again / open")
print("alice for A4 | %.3f | %.3f | %.2f" % (open_only, again, again / open_only))
PY
fi
