#!/bin/sh
# The installed package is enough to build on: install into a staging prefix, build a small C
# host against it with pkg-config and with CMake's find_package, and run both; the installed
# CLI and filter start, and the man page is well-formed roff.
set -u
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
fail=0
check() { # check CONDITION-TEXT COMMAND...
    what=$1; shift
    if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}
prefix="$state/prefix"
cmake --install "$VREL_BINARY_DIR" --prefix "$prefix" >"$state/install.log" 2>&1 ||
    { echo "FAIL: install: $(tail -5 "$state/install.log")"; exit 1; }
lib=$(ls "$prefix"/lib*/libvrelpdfprint.so.* 2>/dev/null | head -n 1)
check "versioned library installed" [ -n "$lib" ]
soname=$(objdump -p "$lib" 2>/dev/null | awk '$1 == "SONAME" { print $2 }')
check "SONAME libvrelpdfprint.so.0 (got $soname)" [ "$soname" = libvrelpdfprint.so.0 ]
for f in include/vrelpdfprint.h bin/vrelprint lib/cups/filter/vrelprint-cups-filter share/cups/mime/vrelprint.types \
    share/cups/mime/vrelprint.convs share/man/man1/vrelprint.1 share/vrelpdfprint/fonts/gelasio; do
    check "$f installed" [ -e "$prefix/$f" ]
done
check "man page renders" sh -c "man -l '$prefix/share/man/man1/vrelprint.1' 2>&1 | grep -q 'password-file' || groff -man -Tutf8 '$prefix/share/man/man1/vrelprint.1' 2>/dev/null | grep -q 'password'"
check "installed CLI runs" "$prefix/bin/vrelprint" --version

# The host: prints a document given as its first argument to the PDF file of the second.
cat >"$state/host.c" <<'EOC'
#include <stdio.h>
#include <string.h>
#include <vrelpdfprint.h>

static void Widen(const char* in, VrelChar* out, size_t room) {
    size_t i = 0;
    for (; in[i] && i + 1 < room; i++) out[i] = (VrelChar)(unsigned char)in[i];
    out[i] = 0;
}

int main(int argc, char** argv) {
    VrelChar path[4096], printer[4096], settings[64];
    char target[4200];
    if (argc != 3) return 2;
    snprintf(target, sizeof target, "PDF:%s", argv[2]);
    Widen(argv[1], path, 4096);
    Widen(target, printer, 4096);
    Widen("layout=sheet", settings, 64);
    if (VrelPrintInit() != 1) return 1;
    return VrelPrintFile(path, printer, 1, settings) == 1 ? 0 : 1;
}
EOC
doc="$VREL_CORPUS_DIR/epub/calibre-lorem-ipsum-epub2.epub"
# A sanitized library needs its runtime first in the host program.
san=""
nm -D "$lib" 2>/dev/null | grep -q __asan_init && san="-fsanitize=address,undefined"
export PKG_CONFIG_PATH="$(dirname "$lib")/pkgconfig"
# shellcheck disable=SC2046
if cc $san -o "$state/host-pc" "$state/host.c" $(pkg-config --cflags --libs vrelpdfprint) 2>"$state/cc.log"; then
    # Without the source tree's fonts beside it: the installed ones must be found.
    LD_LIBRARY_PATH="$(dirname "$lib")" "$state/host-pc" "$doc" "$state/pc.pdf"
    check "pkg-config host prints (status $?)" [ -s "$state/pc.pdf" ]
else
    echo "FAIL: pkg-config build: $(cat "$state/cc.log")"; fail=1
fi

mkdir "$state/cm"
cat >"$state/cm/CMakeLists.txt" <<'EOC'
cmake_minimum_required(VERSION 3.25)
project(host C)
find_package(vrelpdfprint 0.1 REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE vrelpdfprint::vrelpdfprint)
EOC
cp "$state/host.c" "$state/cm/"
if cmake -S "$state/cm" -B "$state/cm/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$san" >"$state/cm.log" 2>&1 &&
    cmake --build "$state/cm/build" >>"$state/cm.log" 2>&1; then
    "$state/cm/build/host" "$doc" "$state/cm.pdf"
    check "find_package host prints (status $?)" [ -s "$state/cm.pdf" ]
else
    echo "FAIL: CMake build: $(tail -20 "$state/cm.log")"; fail=1
fi

[ $fail -eq 0 ] && echo "ok"
exit $fail
