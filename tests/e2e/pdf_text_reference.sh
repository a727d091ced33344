#!/bin/sh
# `vrelprint text` of every corpus PDF with a text layer gives the words the reference text
# extractor (mutool draw -F txt) gives for the same pages. Spaces are where the two may differ:
# a space goes between two spans of a line, so the texts must agree once all white space is
# taken out, and the word agreement is reported per file. A PDF without text makes the command
# fail with its message.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! command -v mutool >/dev/null 2>&1; then
    echo "mutool (mupdf-tools) is missing"
    exit 1
fi
fail=0
compared=0
for pdf in "$VREL_CORPUS_DIR"/pdf/*.pdf; do
    name=$(basename "$pdf" .pdf)
    mutool draw -q -F txt -o "$out/$name.ref" "$pdf" >/dev/null 2>&1 || continue
    # Only files with a text layer are compared.
    [ -n "$(tr -d ' \n\f\t\r' <"$out/$name.ref")" ] || continue
    if ! "$bin" text "$pdf" >"$out/$name.txt" 2>"$out/$name.err"; then
        echo "FAIL: $name: vrelprint text failed: $(cat "$out/$name.err")"
        fail=1
        continue
    fi
    compared=$((compared + 1))
    tr -s ' \n\f\t\r' '\n\n\n\n\n' <"$out/$name.txt" | sed '/^$/d' >"$out/$name.words"
    tr -s ' \n\f\t\r' '\n\n\n\n\n' <"$out/$name.ref" | sed '/^$/d' >"$out/$name.refwords"
    ours=$(wc -l <"$out/$name.words")
    theirs=$(wc -l <"$out/$name.refwords")
    differing=$(diff "$out/$name.refwords" "$out/$name.words" | grep -c '^<')
    echo "$name: $((theirs - differing)) of $theirs reference words matched word for word ($ours words ours)"
    if [ "$(tr -d ' \n\f\t\r' <"$out/$name.txt")" != "$(tr -d ' \n\f\t\r' <"$out/$name.ref")" ]; then
        echo "FAIL: $name: the characters differ from the reference beyond spacing"
        diff "$out/$name.refwords" "$out/$name.words" | head -10
        fail=1
    fi
done
if [ "$compared" -lt 5 ]; then
    echo "FAIL: only $compared corpus PDFs with text were compared"
    fail=1
fi

# A scan without a text layer: no text, a message per page and a failing status.
"$bin" text "$VREL_CORPUS_DIR/pdf/scanned-page-jpeg.pdf" >"$out/scan.txt" 2>"$out/scan.err"
status=$?
if [ "$status" -eq 0 ] || ! grep -q "page 1 has no text" "$out/scan.err"; then
    echo "FAIL: a scanned PDF gave status $status and: $(cat "$out/scan.err")"
    fail=1
fi
[ "$fail" -eq 0 ] && echo "PASS: $compared files"
exit "$fail"
