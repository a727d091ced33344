#!/bin/sh
# The layer rules that a compiler does not check: src/platform is a leaf (it includes only its
# own headers), nothing else in src includes the Linux headers it stands for, and UTF-8 <->
# UTF-16 conversion lives only in the code-page module (no surrogate arithmetic or UTF-8 byte
# building anywhere else in the program).
set -eu
src="$VREL_SOURCE_DIR/src"
[ -d "$src/platform" ] || { echo "FAIL: $src/platform missing"; exit 1; }
status=0

report() {  # title, lines
    if [ -n "$2" ]; then
        echo "FAIL: $1"
        echo "$2"
        status=1
    fi
}

upward=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src/platform" |
    grep -vE '#[[:space:]]*include[[:space:]]*"platform/' || true)
report "src/platform includes headers from above it" "$upward"

system=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|dlfcn|fcntl|spawn|signal|dirent|pthread|iconv|uchardet|fontconfig/|ft2build|hb|cairo|pango|cups/|sys/)' \
    "$src" --include='*.cpp' --include='*.h' --include='*.c' | grep -v "^$src/platform/" || true)
report "Linux headers included above src/platform" "$system"

# Surrogate constants and UTF-8 lead-byte construction are the marks of a hand-written codec.
codec=$(grep -rnE '0x[dD][89aAbB][0-9a-fA-F]{2}\b|0x[dD][cCdDeEfF][0-9a-fA-F]{2}\b|0x[cCeEfF]0[[:space:]]*\||\(0x3[fF][[:space:]]*>>' \
    "$src" "$VREL_SOURCE_DIR/tools" --include='*.cpp' --include='*.h' --include='*.c' |
    grep -v "^$src/platform/CodePages\.\(cpp\|h\):" || true)
report "UTF-8/UTF-16 conversion outside src/platform/CodePages" "$codec"

[ "$status" -eq 0 ] && echo "ok"
exit "$status"
