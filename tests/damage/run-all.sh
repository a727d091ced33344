#!/bin/sh
# The full damage run: every damage of every corpus file (10 truncations, 100 flipped bytes,
# up to 16 zeroed 4 KiB blocks per file), each copy opened, rendered and printed to the PDF
# printer in a watched child of the sanitizer build. One runner process per corpus file,
# JOBS of them at once under nice; prints the table of counts per format and the time taken,
# and fails when any copy crashed, hung (30 s) or drew a sanitizer report.
#
#   tests/damage/run-all.sh [BUILD_DIR [JOBS [SCRATCH]]]
#
# BUILD_DIR defaults to build/asan, JOBS to 6; VREL_DAMAGE_SAMPLE=N takes N copies per file
# (picked with a fixed seed) instead of all of them, for a shorter run on a busy machine. Damaged copies, results (results/*.tsv) and
# the copies that failed (kept/FORMAT/DAMAGE-NAME/NAME, with their stderr) stay in SCRATCH (a new
# temporary folder unless given); the corpus is only read.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build/asan}
jobs=${2:-6}
scratch=${3:-$(mktemp -d "${TMPDIR:-/tmp}/vrel-damage-XXXXXX")}
corpus=${VREL_CORPUS_DIR:-$source_dir/../shared/corpus}
tool="$build/tests/vrel-damage"
[ -x "$tool" ] || { echo "no $tool: build the project first (cmake --build $build)"; exit 2; }
[ -f "$corpus/MANIFEST.tsv" ] || { echo "no corpus at $corpus (set VREL_CORPUS_DIR)"; exit 2; }
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
sample=${VREL_DAMAGE_SAMPLE:-0}
mkdir -p "$scratch/results"
start=$(date +%s)
# MANIFEST.tsv names every corpus file and its format (first two columns, after the header).
tail -n +2 "$corpus/MANIFEST.tsv" | cut -f1,2 |
    xargs -d '\n' -P "$jobs" -I{} sh -c '
        tab=$(printf "\t")
        file=${1%%"$tab"*}
        format=${1#*"$tab"}
        name=$(printf "%s" "$file" | tr / _)
        nice -n 10 "$2" run --scratch "$3" --format "$format" --sample "$5" "$4/$file" >"$3/results/$name.tsv" ||
            echo "the runner failed on $file" >&2' sh {} "$tool" "$scratch" "$corpus" "$sample"
end=$(date +%s)
"$tool" table "$scratch"/results/*.tsv
status=$?
echo "files: $(ls "$scratch/results" | wc -l), $jobs at once, $((end - start)) s; results in $scratch"
exit $status
