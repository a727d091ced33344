#!/bin/sh
# Installs what is missing, builds if needed, then prints the given documents with vrelprint
# (a sample document when none is given). Extra vrelprint options go before the files.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
dir="$root/build/release"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${VREL_JOBS:-$(nproc)}" --target vrelprint vrelpdfprint >/dev/null
if [ $# -eq 0 ]; then
  set -- "$root/tests/data/sample.pdf"
fi
exec "$dir/vrelprint" "$@"
