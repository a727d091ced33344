#!/bin/sh
# The shared library's dynamic symbol table defines exactly the two entry points.
set -eu
lib="$VREL_BINARY_DIR/libvrelpdfprint.so"
[ -f "$lib" ] || { echo "FAIL: $lib not built"; exit 1; }
got=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort | tr '\n' ' ')
want="VrelPrintFile VrelPrintInit "
if [ "$got" != "$want" ]; then
  echo "FAIL: exported symbols are: $got"
  exit 1
fi
echo "ok: $got"
