#!/bin/sh
# The normal suite's share of the damage runs: a fixed sample of damaged copies of one corpus
# format (argument), each opened, rendered and printed in a watched child; any crash, hang or
# sanitizer report fails the test and is listed with the copy's name.
set -u
format="$1"
count="${VREL_DAMAGE_SAMPLE:-6}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The files are named one by one, never through a shell line built from their names.
set --
for file in "$VREL_CORPUS_DIR/$format"/*; do
    [ -f "$file" ] && set -- "$@" "$file"
done
[ $# -gt 0 ] || { echo "FAIL: no corpus files for $format"; exit 1; }
if ! "$VREL_BINARY_DIR/tests/vrel-damage" run --scratch "$work" --format "$format" --sample "$count" "$@" >"$work/results.tsv"; then
    echo "FAIL: the damage runner failed"
    exit 1
fi
cat "$work/results.tsv"
"$VREL_BINARY_DIR/tests/vrel-damage" table "$work/results.tsv"
