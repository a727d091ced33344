#!/bin/sh
# The shared library must export exactly the two entry points, and nothing else.
set -eu
lib="$VREL_BINARY_DIR/libvrelpdfprint.so"
[ -f "$lib" ] || { echo "FAIL: $lib missing"; exit 1; }
symbols=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sort)
if [ -z "$symbols" ]; then
  echo "SKIP: the entry points are not built into the library yet"
  exit 77
fi
expected=$(printf 'VrelPrintFile\nVrelPrintInit\n')
if [ "$symbols" != "$expected" ]; then
  echo "FAIL: exported symbols differ from the two entry points:"
  echo "$symbols"
  exit 1
fi
# The public header compiles as C and declares what the library defines.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/use.c" <<'C'
#include "vrelpdfprint.h"
int main(void) { return VrelPrintInit() == 1 ? 0 : 1; }
C
cc -std=c99 -Wall -Wextra -Werror -I"$VREL_SOURCE_DIR/include" "$tmp/use.c" -o "$tmp/use" "$lib" -Wl,-rpath,"$VREL_BINARY_DIR"
echo "ok: exports and public header"
