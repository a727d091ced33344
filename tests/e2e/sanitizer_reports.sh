#!/bin/sh
# A sanitizer-built vrelprint run by hand, without the test suite's settings, reports leaks of
# our code only: the leak checker's suppressions for system libraries (fontconfig's parsed
# configuration, a MuPDF outline node) are built into the program. Sound and damaged files,
# through the commands that load fonts, render and print. In a normal build the same runs
# must simply end cleanly.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
corpus="$VREL_CORPUS_DIR"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LSAN_OPTIONS
export ASAN_OPTIONS=detect_leaks=1
fail=0
# command|file|exit status
cat >"$work/table" <<TABLE
info|epub/gutenberg-alice-epub3.epub|0
render --pages 1 --dpi 30 -o $work/page-%d.png|epub/calibre-lorem-ipsum-epub2.epub|0
-p PDF:$work/alice.pdf -s 1-2|epub/gutenberg-alice-epub3.epub|0
render --dpi 20 -o $work/trunc-%d.png|pdf/truncated-derived.pdf|7
-p PDF:$work/broken.pdf|pdf/damaged-broken-xref.pdf|0
info|cbz/macos-resource-fork-entries.cbz|0
render --pages 1 --dpi 20 -o $work/djvu-%d.png|djvu/emerg01-single-page-color.djvu|0
TABLE
while IFS='|' read -r command file want; do
    # shellcheck disable=SC2086
    "$bin" $command "$corpus/$file" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    if grep -q -e "Sanitizer" -e "Suppressions used" "$work/err"; then
        echo "FAIL: $command $file: a sanitizer report:"
        sed -n '1,30p' "$work/err"
        fail=1
    elif [ $status -ne "$want" ]; then
        echo "FAIL: $command $file: exit status $status, expected $want: $(cat "$work/err")"
        fail=1
    fi
done <"$work/table"
[ $fail -eq 0 ] && echo "PASS"
exit $fail
