#!/bin/sh
# Builds the Debian package from a build folder and checks it works where it is installed.
#   scripts/check-deb.sh BUILD_DIR            unpacks it with dpkg -x into a scratch root (the
#                                             system is not touched) and runs it from there
#   scripts/check-deb.sh --apt BUILD_DIR      installs it on this system with apt-get (for a
#                                             clean root only: fresh-machine.sh)
#   scripts/check-deb.sh --apt --purge-build-deps BUILD_DIR
#                                             first removes every package of
#                                             debian-packages.txt, so that apt has to pull in
#                                             what the package declares
# Either way: every shared library the installed programs need belongs to a package the .deb
# depends on (or to one its dependencies bring), vrelprint --version runs, and a PDF and an
# EPUB print to the PDF printer with their pages read back. Exit status 0 when all holds.
set -u
apt=0
purge=0
while [ $# -gt 1 ]; do
    case $1 in
    --apt) apt=1 ;;
    --purge-build-deps) purge=1 ;;
    *) echo "usage: $0 [--apt [--purge-build-deps]] BUILD_DIR" >&2; exit 2 ;;
    esac
    shift
done
[ $# -eq 1 ] && [ -d "$1" ] || { echo "usage: $0 [--apt [--purge-build-deps]] BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
fail=0
check() { # check CONDITION-TEXT COMMAND...
    what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}

# The package, made in a private folder so that an older one cannot be taken for it.
(cd "$state" && cpack --verbose -G DEB --config "$build/CPackConfig.cmake" -B "$state/pkg") >"$state/cpack.log" 2>&1 ||
    { echo "FAIL: cpack:"; grep -i -B2 -A2 'error\|fail\|cannot\|no space' "$state/cpack.log" | head -60; df -h "$state"; exit 1; }
deb=$(ls "$state"/pkg/vrelpdfprint_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAIL: cpack made no .deb: $(tail -5 "$state/cpack.log")"; exit 1; }
echo "package: $(basename "$deb"), $(($(stat -c %s "$deb") / 1024)) KiB"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"
# Package names of the Depends field, alternatives included, without versions.
printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g' | grep -v '^$' | sort -u >"$state/declared"

if [ $apt -eq 1 ]; then
    export DEBIAN_FRONTEND=noninteractive
    if [ $purge -eq 1 ]; then
        pkgs=$(grep -v '^#' "$source_dir/scripts/debian-packages.txt" | grep -v '^[[:space:]]*$' | tr '\n' ' ')
        # shellcheck disable=SC2086
        apt-get purge -y -qq --auto-remove $pkgs >"$state/purge.log" 2>&1 ||
            { echo "FAIL: purge: $(tail -5 "$state/purge.log")"; exit 1; }
        echo "build packages removed: $(grep -c '^Removing' "$state/purge.log") packages"
    fi
    cp "$deb" "$state/install.deb"
    apt-get install -y -qq "$state/install.deb" >"$state/apt.log" 2>&1 ||
        { echo "FAIL: apt-get install: $(tail -10 "$state/apt.log")"; exit 1; }
    echo "apt-get install: $(grep -c '^Setting up' "$state/apt.log") packages set up"
    root=""
else
    root="$state/root"
    dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
fi
bin="$root/usr/bin/vrelprint"
filter="$root/usr/lib/cups/filter/vrelprint-cups-filter"
for f in "$bin" "$filter" "$root/usr/lib/libvrelpdfprint.so.0" "$root/usr/share/cups/mime/vrelprint.types" \
    "$root/usr/share/man/man1/vrelprint.1"; do
    check "installed: ${f#"$root"}" [ -e "$f" ]
done

# Every library a program needs (ldd: objdump may be gone with the build packages): found, and
# from a package the .deb names or one those bring in (libstdc++6 brings libgcc-s1, ...).
# shellcheck disable=SC2046
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances \
    $(cat "$state/declared") 2>/dev/null | sed -n 's/^ *\(Pre\)\{0,1\}Depends: //p' | tr -d '<>' |
    cat - "$state/declared" | sort -u >"$state/closure"
for program in "$bin" "$filter" "$root/usr/libexec/vrelpdfprint/vrel-jxr-decode" "$root"/usr/lib/libvrelpdfprint.so.0; do
    [ -e "$program" ] || continue
    name=${program#"$root"}
    missing=$(ldd "$program" 2>&1 | grep 'not found')
    check "$name: every library found${missing:+ ($missing)}" [ -z "$missing" ]
    undeclared=""
    for path in $(ldd "$program" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $3 }'); do
        owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | sed -n '1s/:.*//p')
        [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | sed -n '1s/:.*//p')
        # A library of the package itself, or of no package (built here), is not a dependency.
        [ -z "$owner" ] || [ "$owner" = vrelpdfprint ] && continue
        # A sanitizer build's runtime is the compiler's, never a package dependency.
        case $owner in libasan* | libubsan* | liblsan* | libtsan*) continue ;; esac
        grep -qx "$owner" "$state/closure" || undeclared="$undeclared $(basename "$path") ($owner)"
    done
    check "$name: every library comes with a declared dependency${undeclared:+; not:$undeclared}" [ -z "$undeclared" ]
done

# It runs: the version, and two documents printed to PDF files, read back.
version=$("$bin" --version 2>&1)
check "vrelprint --version: $version" [ -n "$version" ]
cd "$state" || exit 1
for doc in "$source_dir/tests/data/sample.pdf" "${VREL_CORPUS_DIR:-$source_dir/../shared/corpus}/epub/calibre-lorem-ipsum-epub2.epub"; do
    [ -f "$doc" ] || { echo "FAIL: no sample $doc"; fail=1; continue; }
    out="$state/$(basename "$doc").pdf"
    "$bin" -p "PDF:$out" "$doc" >"$state/print.log" 2>&1
    status=$?
    pages=$("$bin" info "$out" 2>/dev/null | sed -n 's/^Pages: //p')
    check "prints $(basename "$doc") (status $status, $(cat "$state/print.log"), ${pages:-no} pages)" \
        sh -c "[ $status -eq 0 ] && [ '${pages:-0}' -ge 1 ]"
done
# The filter starts and says how it is called.
"$filter" >"$state/filter.out" 2>&1
check "the CUPS filter runs: $(head -c 200 "$state/filter.out")" grep -q 'Usage' "$state/filter.out"

[ $fail -eq 0 ] && echo "check-deb: ok" || echo "check-deb: FAILED"
exit $fail
