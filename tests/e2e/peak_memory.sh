#!/bin/sh
# Peak memory stays bounded: every bomb fails as the unit tests expect, and pages 1-2 of the
# largest corpus file of each format print to the PDF printer at 600 dpi within 512 MiB of
# resident memory (an A4 page bitmap at 600 dpi is 133 MiB; the heaviest formats peak near
# 280 MiB). Sanitizer builds carry shadow memory and quarantines: their bound is four times it.
set -u
bound=512
grep -q '^VREL_SANITIZE:BOOL=ON' "$VREL_BINARY_DIR/CMakeCache.txt" 2>/dev/null && bound=2048
sh "$VREL_SOURCE_DIR/bench/resource-caps.sh" --pages 1-2 --bound "$bound" "$VREL_BINARY_DIR" || {
    echo "FAIL: a run peaked above $bound MiB or did not end as expected (see above)"
    exit 1
}
