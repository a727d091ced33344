#!/bin/sh
# Writes a PDF of exactly PAGES pages made of the sample PDFs' pages (text, scans, vector art),
# repeated in turn. Usage: make-large-pdf.sh PAGES OUT.pdf [CORPUS_DIR]
set -eu
pages=${1:?pages}; out=${2:?output}
corpus=${3:-${VREL_CORPUS_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus}}/pdf
sources="plain-text-pdftex.pdf outline-and-internal-links.pdf scanned-with-ocr-text.pdf page-labels-11-pages.pdf
         cropbox-on-rotated-pages.pdf scanned-page-jpeg.pdf link-annotations-16.pdf linearized-30-pages.pdf"
set --
count=0
while [ "$count" -lt "$pages" ]; do
    for s in $sources; do
        set -- "$@" "$corpus/$s"
        count=$((count + $(qpdf --show-npages "$corpus/$s")))
    done
done
tmp="$out.tmp.pdf"
qpdf --empty --pages "$@" -- "$tmp"
qpdf --empty --pages "$tmp" "1-$pages" -- "$out"
rm -f "$tmp"
