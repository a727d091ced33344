#!/bin/sh
# Libraries that only printing, drawing or some archive and picture formats need are opened
# when first used: starting the program, listing a comic book's or a PDF's pages and
# rendering a PDF page load none of them, while the formats that need one still open it.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
corpus="$VREL_CORPUS_DIR"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# The shared objects the dynamic loader opened for one run, one a line.
loaded() { LD_DEBUG=files "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\) \[0\];  \(needed by\|dynamically loaded by\).*/\1/p' | sort -u; }

lazy='libcups|libgnutls|libkrb5|libavahi|libdbus|libcairo|libX11|libxcb|libarchive|libicu|libxml2|libtiff|libdjvulibre|libjxrglue|libjpegxr'
for run in "--version" "info $corpus/cbz/captain-science-001-comicinfo.cbz" "info $corpus/pdf/plain-text-pdftex.pdf" \
           "render $corpus/pdf/plain-text-pdftex.pdf --pages 1 --dpi 72 -o $work/page-%d.png"; do
    # shellcheck disable=SC2086
    extra=$(loaded "$bin" $run | grep -E "$lazy")
    if [ -n "$extra" ]; then
        echo "FAIL: vrelprint $run loaded: $(echo $extra)"
        fail=1
    fi
done

# Each format that needs one of them still opens it on first use.
check_loads() {
    want=$1; shift
    if ! loaded "$@" | grep -q "$want"; then
        echo "FAIL: $* did not load $want"
        fail=1
    fi
}
check_loads libarchive "$bin" info "$corpus/cb7/captain-science-001.cb7"
check_loads libtiff "$bin" info "$corpus/tiff/fax-g4-3-pages.tiff"
check_loads libdjvulibre "$bin" info "$corpus/djvu/emerg01-single-page-color.djvu"
check_loads libcups "$bin" --list-printers

[ $fail -eq 0 ] && echo "ok"
exit $fail
