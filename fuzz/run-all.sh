#!/usr/bin/env bash
# Builds every fuzz harness, seeds each from the sample documents, runs them side by side for a
# given time and prints per harness: execs, execs/s, coverage, crashes found and CPU time.
set -u

usage() {
    cat <<'EOF'
usage: fuzz/run-all.sh [options] SECONDS [HARNESS...]
       fuzz/run-all.sh --report WORKDIR

Runs each harness (all of fuzz/*Fuzzer.cpp, or those named) for SECONDS of wall time, at most
N at once, each at nice 19. A harness that finds a crash, a time-out or an OOM is restarted on its
corpus for the time left; the inputs are kept as artifacts and listed. Word lists for the
markup, style-sheet, JSON, PDF and settings harnesses are in fuzz/dict/.

options:
  -j N            parallel harnesses (default: $VREL_FUZZ_JOBS, else nproc)
  -H FACTOR       whole-document harnesses (PDF, XPS, DjVu, comics, images, TGA, e-books, CHM,
                  text, PalmDoc/HUFF) get FACTOR x SECONDS (default 1)
  -w NAME=SECS    time for one harness (repeatable; wins over -H)
  -o DIR          scratch folder (default: $VREL_FUZZ_WORK, else $TMPDIR/vrel-fuzz-DATE)
  --no-build      use the harnesses already in build/fuzz
  --report DIR    print the table of an earlier (or running) run's scratch folder and stop
environment:
  VREL_CORPUS_DIR   sample documents (default: ../shared/corpus beside the source tree)
  VREL_FUZZ_RSS_MB  memory limit per harness (default 1536)
  VREL_FUZZ_TIMEOUT seconds one input may take before it counts as a time-out (default 30)
  ASAN_OPTIONS      sanitizer options (default allocator_may_return_null=1:detect_leaks=1)
EOF
}

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$SRC/build/fuzz
JOBS=${VREL_FUZZ_JOBS:-$(nproc)}
HEAVY=1
BUILD_FIRST=1
WORK=${VREL_FUZZ_WORK:-}
REPORT=
declare -A OVERRIDE=()
# Harnesses that open whole documents: they are slow per input and reach the most code.
WHOLE_DOCUMENT=" PdfEngineFuzzer PdfPageContentFuzzer XpsEngineFuzzer DjVuEngineFuzzer ComicBookFuzzer
 ImageFileFuzzer ImageDecodeFuzzer TgaFuzzer EpubReaderFuzzer MobiReaderFuzzer Fb2ReaderFuzzer ChmReaderFuzzer
 PlainTextReaderFuzzer PalmDocFuzzer HuffCdicFuzzer "

while [ $# -gt 0 ]; do
    case $1 in
        -j) JOBS=$2; shift 2 ;;
        -H) HEAVY=$2; shift 2 ;;
        -w) OVERRIDE[${2%%=*}]=${2#*=}; shift 2 ;;
        -o) WORK=$2; shift 2 ;;
        --no-build) BUILD_FIRST=0; shift ;;
        --report) REPORT=$2; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        -*) echo "unknown option $1" >&2; usage >&2; exit 2 ;;
        *) break ;;
    esac
done

# One harness's figures from its scratch folder: every run's final stats, time and artifacts.
harness_row() {
    local dir=$1 name
    name=$(basename "$dir")
    local execs=0 wall=0 cpu=0 cov=- ft=- runs=0 crash=0 timeout=0 oom=0 leak=0 f
    for f in "$dir"/log.*; do
        [ -e "$f" ] || continue
        runs=$((runs + 1))
        local n
        n=$(grep -a '^stat::number_of_executed_units:' "$f" | tail -1 | awk '{print $2}')
        [ -z "$n" ] && n=$(grep -a ' cov: ' "$f" | tail -1 | sed -n 's/^#\([0-9]*\).*/\1/p')
        execs=$((execs + ${n:-0}))
        local line
        line=$(grep -a ' cov: ' "$f" | tail -1)
        if [ -n "$line" ]; then
            cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")
            ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")
        fi
    done
    for f in "$dir"/time.*; do
        [ -s "$f" ] || continue
        read -r e u s _ < <(tail -1 "$f")
        wall=$(awk -v a="$wall" -v b="$e" 'BEGIN{print a+b}')
        cpu=$(awk -v a="$cpu" -v b="$u" -v c="$s" 'BEGIN{print a+b+c}')
    done
    if [ -d "$dir/artifacts" ]; then
        crash=$(find "$dir/artifacts" -name 'crash-*' | wc -l)
        timeout=$(find "$dir/artifacts" -name 'timeout-*' | wc -l)
        oom=$(find "$dir/artifacts" -name 'oom-*' | wc -l)
        leak=$(find "$dir/artifacts" -name 'leak-*' | wc -l)
    fi
    local rate
    rate=$(awk -v n="$execs" -v w="$wall" 'BEGIN{ if (w > 0) printf "%.0f", n / w; else print "-" }')
    printf '%-22s %9.0f %11d %8s %7s %8s %5d %5d %5d %5d %5d\n' "$name" "$cpu" "$execs" "$rate" "$cov" "$ft" \
        "$crash" "$timeout" "$oom" "$leak" "$runs"
}

print_table() {
    local work=$1 dir
    printf '%-22s %9s %11s %8s %7s %8s %5s %5s %5s %5s %5s\n' harness cpu_s execs execs/s edges features \
        crash tmout oom leak runs
    for dir in "$work"/*Fuzzer; do
        [ -d "$dir" ] && harness_row "$dir"
    done | sort -k2,2nr
    local artifacts
    artifacts=$(find "$work" -path '*/artifacts/*' -type f ! -name 'slow-unit-*' 2>/dev/null | sort)
    if [ -n "$artifacts" ]; then
        echo
        echo "artifacts (replay: build/fuzz/fuzz/HARNESS FILE):"
        echo "$artifacts"
    fi
}

if [ -n "$REPORT" ]; then
    print_table "$REPORT"
    exit 0
fi

[ $# -ge 1 ] || { usage >&2; exit 2; }
SECONDS_EACH=$1
shift
case $SECONDS_EACH in '' | *[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;; esac

CORPUS=${VREL_CORPUS_DIR:-$SRC/../shared/corpus}
[ -d "$CORPUS" ] || { echo "no sample documents at $CORPUS (set VREL_CORPUS_DIR)" >&2; exit 2; }
RSS_MB=${VREL_FUZZ_RSS_MB:-1536}
TIMEOUT=${VREL_FUZZ_TIMEOUT:-30}
# A request too big to serve returns null, as it would without the sanitizer (the libraries check
# for it); requests above the memory limit are still reported as OOMs.
ASAN_DEFAULT=allocator_may_return_null=1:detect_leaks=1
WORK=${WORK:-${TMPDIR:-/tmp}/vrel-fuzz-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$WORK" || exit 2
WORK=$(cd "$WORK" && pwd)

if [ $# -gt 0 ]; then
    HARNESSES=("$@")
else
    mapfile -t HARNESSES < <(cd "$SRC/fuzz" && ls ./*Fuzzer.cpp | sed 's|^\./||; s|\.cpp$||')
fi

if [ "$BUILD_FIRST" = 1 ]; then
    if [ ! -f "$BUILD/CMakeCache.txt" ]; then
        CC=clang CXX=clang++ cmake -S "$SRC" -B "$BUILD" -G Ninja -DVREL_FUZZ=ON -DVREL_SANITIZE=ON \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
            -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
            -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache || exit 1
    fi
    nice -n 19 cmake --build "$BUILD" -j "$JOBS" -- "${HARNESSES[@]}" || exit 1
fi
for name in "${HARNESSES[@]}"; do
    [ -x "$BUILD/fuzz/$name" ] || { echo "no harness $BUILD/fuzz/$name" >&2; exit 1; }
done

# Seeds are written into each harness's scratch corpus; the sample folder is only read.
python3 "$SRC/fuzz/make-seeds.py" "$CORPUS" "$SRC/tests/data/fuzz" "$WORK/seeds" "${HARNESSES[@]}" >"$WORK/seeds.log" || exit 1

seconds_for() {
    local name=$1
    if [ -n "${OVERRIDE[$name]:-}" ]; then
        echo "${OVERRIDE[$name]}"
    elif [[ $WHOLE_DOCUMENT == *" $name "* ]]; then
        awk -v s="$SECONDS_EACH" -v f="$HEAVY" 'BEGIN{printf "%d", s * f}'
    else
        echo "$SECONDS_EACH"
    fi
}

# The word list in fuzz/dict/ that suits a harness's input, if any.
dict_for() {
    case $1 in
        CharRefsFuzzer | MarkupTokenizerFuzzer | MarkupTreeFuzzer | PageComposerFuzzer | XpsEngineFuzzer | \
            Fb2ReaderFuzzer) echo markup.dict ;;
        StyleSheetFuzzer) echo css.dict ;;
        JsonParserFuzzer) echo json.dict ;;
        PdfEngineFuzzer | PdfPageContentFuzzer) echo pdf.dict ;;
        PrintSettingsFuzzer) echo settings.dict ;;
    esac
}

# Runs one harness until its time is spent, restarting it on the grown corpus after each finding.
run_one() {
    local name=$1 seconds=$2 dir=$WORK/$1 run=0
    mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
    cp -n "$WORK/seeds/$name"/* "$dir/corpus/" 2>/dev/null
    local dict=() words
    words=$(dict_for "$name")
    [ -n "$words" ] && dict=("-dict=$SRC/fuzz/dict/$words")
    local deadline=$(($(date +%s) + seconds))
    while :; do
        local left=$((deadline - $(date +%s)))
        [ "$left" -ge 5 ] || break
        run=$((run + 1))
        local before
        before=$(ls "$dir/artifacts" | sort)
        TMPDIR=$dir/tmp ASAN_OPTIONS=${ASAN_OPTIONS:-$ASAN_DEFAULT} /usr/bin/time -o "$dir/time.$run" \
            -f '%e %U %S %M' nice -n 19 "$BUILD/fuzz/$name" -max_total_time="$left" -timeout="$TIMEOUT" \
            -rss_limit_mb="$RSS_MB" -malloc_limit_mb="$RSS_MB" -print_final_stats=1 -close_fd_mask=1 \
            -artifact_prefix="$dir/artifacts/" "${dict[@]}" "$dir/corpus" >"$dir/log.$run" 2>&1
        local rc=$?
        [ "$rc" = 0 ] && break
        # A seed that fails at once would fail every restart: take it out of the corpus (files
        # there are named by the SHA-1 of their content, as are libFuzzer's artifacts).
        local artifact
        for artifact in $(comm -13 <(echo "$before") <(ls "$dir/artifacts" | sort)); do
            rm -f "$dir/corpus/${artifact#*-}"
        done
        [ "$run" -lt 500 ] || break
    done
    rm -rf "$dir/tmp"
}

echo "scratch folder: $WORK (table again: fuzz/run-all.sh --report $WORK)"
mapfile -t ORDER < <(for name in "${HARNESSES[@]}"; do echo "$(seconds_for "$name") $name"; done | sort -k1,1nr)
for entry in "${ORDER[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n; done
    run_one "${entry#* }" "${entry%% *}" &
done
wait
print_table "$WORK" | tee "$WORK/table.txt"
