#!/bin/sh
# The Debian package of this build: cpack makes it, its Depends cover every library the
# installed programs need, and unpacked into a scratch root (dpkg -x, not the system) it runs
# and prints a PDF and an EPUB. scripts/check-deb.sh does the work; with --apt it installs the
# package for real in a clean root.
set -u
exec sh "$VREL_SOURCE_DIR/scripts/check-deb.sh" "$VREL_BINARY_DIR"
