#!/bin/sh
# Builds the concurrency test under ThreadSanitizer (only what it needs) and runs it; any
# race report fails it (the program then ends with status 66). Ends with ctest's summary.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VREL_JOBS:-$(nproc)}  # VREL_JOBS limits parallel jobs on shared machines
dir="$root/build/tsan"
cmake -S "$root" -B "$dir" -G Ninja -DVREL_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$jobs" --target concurrency_tests
echo "== tests: tsan build (concurrency) =="
# A program that reported a race ends with status 66, which fails its test.
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 1800 -R '^Concurrent'
