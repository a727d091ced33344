#!/bin/sh
# Peak memory (maximum resident set size, from /usr/bin/time -v) of vrelprint printing to the
# PDF printer: first every bomb of the unit tests (tests/unit/BombFixtures.h, written by
# vrel-make-bombs), then the largest corpus file of each format at 600 dpi. Prints both tables.
# Usage: resource-caps.sh [--pages RANGE] [--bound MIB] [BUILD_DIR]
#   --pages RANGE  print only these pages of the corpus files (as -s takes them), default all
#   --bound MIB    exit 1 when a run peaks above MIB mebibytes or a bomb is not refused in
#                  the way the unit tests expect (tests/e2e/peak_memory.sh uses it)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
pages=""
bound=""
while [ $# -gt 0 ]; do
    case $1 in
        --pages) pages=$2; shift 2 ;;
        --bound) bound=$2; shift 2 ;;
        *) break ;;
    esac
done
build=$(cd "${1:-$here/../build/release}" && pwd)
corpus=${VREL_CORPUS_DIR:-$(cd "$here/../.." && pwd)/shared/corpus}
bin="$build/vrelprint"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# run FILE SETTINGS: prints "EXIT SECONDS PEAK_MIB" of one print to the PDF printer.
run() {
    rm -f "$work/out.pdf"
    /usr/bin/time -v -o "$work/time" "$bin" -q -p "PDF:$work/out.pdf" -s "$2" "$1" \
        >"$work/stdout" 2>"$work/stderr" || true
    awk -F': ' '
        /Exit status/ { code = $2 }
        /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
        /Maximum resident set size/ { kib = $2 }
        END { printf "%s %.2f %.1f\n", code, s, kib / 1024 }' "$work/time"
}

over() { [ -n "$bound" ] && awk -v m="$1" -v b="$bound" 'BEGIN { exit !(m > b) }'; }

mkdir "$work/bombs"
"$build/tests/vrel-make-bombs" "$work/bombs" >"$work/bombs.tsv"
echo "Bombs (PDF printer, 300 dpi):"
printf '| %-18s | %-42s | %9s | %4s | %8s |\n' bomb what "file KiB" exit "peak MiB"
printf '|%s|%s|%s|%s|%s|\n' --------------------  --------------------------------------------  ----------- ------ ----------
while IFS="$(printf '\t')" read -r name want what; do
    size=$(($(stat -c %s "$work/bombs/$name") / 1024))
    set -- $(run "$work/bombs/$name" "")
    printf '| %-18s | %-42s | %9s | %4s | %8s |\n' "$name" "$what" "$size" "$1" "$3"
    if [ "$1" != "$want" ]; then echo "  $name: exit $1, expected $want" >&2; failed=1; fi
    if over "$3"; then echo "  $name: peak $3 MiB above $bound MiB" >&2; failed=1; fi
done <"$work/bombs.tsv"

echo
echo "Largest corpus file of each format (PDF printer, 600 dpi${pages:+, pages $pages}):"
printf '| %-8s | %-52s | %9s | %4s | %7s | %8s |\n' format file "file KiB" exit seconds "peak MiB"
printf '|%s|%s|%s|%s|%s|%s|\n' ---------- ------------------------------------------------------ ----------- ------ --------- ----------
# The largest file of each format that is a document of its own (an HTML page's pictures are
# listed with it).
awk -F'\t' 'NR > 1 && !($2 == "html" && $1 !~ /\.x?html?$/) { print $2 "\t" $3 "\t" $1 }' "$corpus/MANIFEST.tsv" |
    sort -t "$(printf '\t')" -k1,1 -k2,2nr | awk -F'\t' '!seen[$1]++' >"$work/largest.tsv"
while IFS="$(printf '\t')" read -r format bytes file; do
    set -- $(run "$corpus/$file" "dpi=600${pages:+,$pages}")
    printf '| %-8s | %-52s | %9s | %4s | %7s | %8s |\n' "$format" "$file" $((bytes / 1024)) "$1" "$2" "$3"
    if [ "$1" != 0 ]; then echo "  $file: exit $1: $(tail -2 "$work/stderr" | tr '\n' ' ')" >&2; failed=1; fi
    if over "$3"; then echo "  $file: peak $3 MiB above $bound MiB" >&2; failed=1; fi
done <"$work/largest.tsv"
exit $failed
