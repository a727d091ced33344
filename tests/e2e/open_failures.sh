#!/bin/sh
# Why a document does not open, told apart by info, render, text and print: a missing file,
# one that cannot be read, a format nobody reads, a damaged file and an encrypted one without
# its password each give their own message and exit status, and print writes nothing.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
fail=0

# The fixtures. Unreadable for real: mode 000, and the test drops the capabilities with which
# root reads any file (as an ordinary user, mode 000 alone does it).
cp "$VREL_SOURCE_DIR/tests/data/sample.pdf" "$state/locked.pdf"
chmod 000 "$state/locked.pdf"
mkfifo "$state/pipe.pdf"
head -c 4096 /dev/zero | tr '\0' '\271' >"$state/noise.bin"
printf 'AT&TFORM\000\000\377\377DJVM broken' >"$state/broken.djvu"
: >"$state/empty.txt"
cp "$VREL_CORPUS_DIR/pdf/encrypted-user-password-openpassword.pdf" "$state/locked-by-password.pdf"
printf 'not-the-password\n' >"$state/wrong-password"
run=""
if [ "$(id -u)" -eq 0 ]; then
    run="setpriv --bounding-set=-dac_override,-dac_read_search"
    $run true || { echo "FAIL: cannot drop root's file capabilities with setpriv"; exit 1; }
fi
# shellcheck disable=SC2086
if $run cat "$state/locked.pdf" >/dev/null 2>&1; then echo "FAIL: locked.pdf is still readable"; exit 1; fi

# case|file|extra options|exit status|message (an extended regular expression, on stderr)
cat >"$state/cases" <<TABLE
missing|$state/missing.pdf||4|there is no file $state/missing.pdf
unreadable|$state/locked.pdf||5|$state/locked.pdf cannot be read: Permission denied
FIFO|$state/pipe.pdf||5|$state/pipe.pdf cannot be read: it is not a regular file
unsupported|$state/noise.bin||6|$state/noise.bin is in a format this service does not read
damaged|$state/broken.djvu||7|$state/broken.djvu is damaged: the DjVu reader could not open it
empty|$state/empty.txt||7|$state/empty.txt is empty
no password|$state/locked-by-password.pdf||1|locked-by-password.pdf needs a password
wrong password|$state/locked-by-password.pdf|--password-file $state/wrong-password|1|wrong password
TABLE

for command in info render text print; do
    while IFS='|' read -r name file options want message; do
        out="$state/out.pdf"
        rm -f "$out" "$state"/page-*.png
        case $command in
        print) args="-p PDF:$out" ;;
        render) args="render -o $state/page-%d.png" ;;
        *) args=$command ;;
        esac
        # shellcheck disable=SC2086
        timeout 60 $run "$bin" $options $args "$file" >"$state/stdout" 2>"$state/stderr" </dev/null
        status=$?
        [ "$status" -eq "$want" ] ||
            { echo "FAIL: $command, $name: exit status $status, expected $want: $(cat "$state/stderr")"; fail=1; }
        grep -qE "$message" "$state/stderr" ||
            { echo "FAIL: $command, $name: stderr does not say \"$message\": $(cat "$state/stderr")"; fail=1; }
        if [ -e "$out" ] || ls "$state"/page-*.png >/dev/null 2>&1; then
            echo "FAIL: $command, $name: output was written"; fail=1
        fi
    done <"$state/cases"
done

# Several files: the status is that of the first one not printed; the good one still prints.
"$bin" -p "PDF:$state/many.pdf" "$state/broken.djvu" "$VREL_SOURCE_DIR/tests/data/sample.pdf" "$state/missing.pdf" \
    >"$state/stdout" 2>"$state/stderr"
status=$?
[ $status -eq 7 ] || { echo "FAIL: several files: exit status $status, expected 7 (the first failure's)"; fail=1; }
[ -s "$state/many.pdf" ] || { echo "FAIL: several files: the readable one was not printed"; fail=1; }

# Every command's help lists the statuses.
for command in "" info render text; do
    # shellcheck disable=SC2086
    "$bin" $command --help >"$state/help" 2>&1
    for code in 0 1 2 3 4 5 6 7; do
        grep -q "^  $code  " "$state/help" || { echo "FAIL: vrelprint $command --help does not list status $code"; fail=1; }
    done
done

[ $fail -eq 0 ] && echo "ok"
exit $fail
