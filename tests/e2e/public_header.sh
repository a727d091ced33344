#!/bin/sh
# The public header compiles as strict C and a C host links against the shared library and
# calls its entry points (the symbol table itself is checked by exported_symbols.sh).
set -eu
lib="$VREL_BINARY_DIR/libvrelpdfprint.so"
[ -f "$lib" ] || { echo "FAIL: $lib missing"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/host.c" <<'C'
#include <stdio.h>
#include "vrelpdfprint.h"
int main(void) {
    /* A missing document is a failure (0), never a crash. */
    static const VrelChar path[] = {'/', 'n', 'o', '/', 's', 'u', 'c', 'h', '.', 'p', 'd', 'f', 0};
    if (VrelPrintInit() != 1) return 1;
    if (VrelPrintFile(path, 0, 0, 0) != 0) return 2;
    puts("ok");
    return 0;
}
C
# A sanitized library needs a host built with the same runtimes.
sanitize=""
if ldd "$lib" | grep -q libasan; then sanitize="-fsanitize=address,undefined"; fi
# shellcheck disable=SC2086
cc -std=c99 -pedantic -Wall -Wextra -Werror $sanitize -I"$VREL_SOURCE_DIR/include" "$tmp/host.c" -o "$tmp/host" "$lib" \
  -Wl,-rpath,"$VREL_BINARY_DIR"
"$tmp/host"
