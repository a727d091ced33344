#!/bin/sh
# Installs what is missing, then builds and runs every test twice: a normal build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build. Ends with ctest's summary.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=${VREL_JOBS:-$(nproc)}  # VREL_JOBS limits parallel jobs on shared machines
status=0
for kind in release asan; do
  dir="$root/build/$kind"
  if [ "$kind" = asan ]; then flags="-DVREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"; else flags="-DCMAKE_BUILD_TYPE=RelWithDebInfo"; fi
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$dir" -G Ninja $flags >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $kind build =="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900 || status=1
done
exit $status
