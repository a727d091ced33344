#!/bin/sh
# vrelprint -o passes job attributes to the CUPS job as lp would, the PDF printer refuses
# them, and --password-file opens encrypted PDFs while a wrong password is told apart.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
rig="$VREL_SOURCE_DIR/tests/rig"
state=$(mktemp -d)
cleanup() { sh "$rig/stop-printer.sh" "$state" >/dev/null 2>&1; rm -rf "$state"; }
trap cleanup EXIT
fail=0
check() { # check CONDITION-TEXT COMMAND...
    what=$1; shift
    if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}
export CUPS_SERVER=localhost:1
uri=$(sh "$rig/start-printer.sh" "$state" options-printer) || { echo "FAIL: test printer did not start"; exit 1; }
doc="$state/two.pdf"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$doc" -c "showpage showpage" ||
    { echo "FAIL: could not make the test document"; exit 1; }

# 1. Attributes reach the printer; one -o may hold several; the last of a name wins.
"$bin" -p "$uri" -o number-up=2 -o "page-border=single job-hold-until=no-hold" \
    -o print-quality=5 -o print-quality=3 "$doc" >"$state/out1" 2>&1
check "job with options prints: $(cat "$state/out1")" grep -q 'sent to' "$state/out1"
# The record exists as soon as the hook starts; its attributes come last, in one write.
i=0
rec=""
while [ $i -lt 100 ] && ! { [ -n "$rec" ] && grep -q '^IPP_' "$rec"; }; do
    sleep 0.1; i=$((i + 1))
    rec=$(ls "$state/spool"/*.prn 2>/dev/null | head -n 1)
done
check "number-up 2 reached the printer" grep -q '^IPP_NUMBER_UP=2$' "$rec"
check "page-border too" grep -q '^IPP_PAGE_BORDER=single$' "$rec"
check "two in one -o" grep -q '^IPP_JOB_HOLD_UNTIL=no-hold$' "$rec"
check "the last print-quality wins" grep -q '^IPP_PRINT_QUALITY=draft$' "$rec"

# 2. The PDF printer cannot honour them: refused, with the reason, and no file written.
"$bin" -p "PDF:$state/out.pdf" -o number-up=2 "$doc" >"$state/out2" 2>&1
check "PDF printer refuses options (status $?)" [ $? -ne 0 ]
check "PDF printer says why: $(cat "$state/out2")" grep -q 'cannot honour job options (number-up)' "$state/out2"
check "no PDF written" [ ! -e "$state/out.pdf" ]
"$bin" -p "PDF:$state/out.pdf" -o "" "$doc" >"$state/out3" 2>&1
check "an empty -o is refused: $(cat "$state/out3")" [ $? -eq 2 ]

# 3. Passwords, from a file or stdin.
enc="$VREL_CORPUS_DIR/pdf/encrypted-user-password-openpassword.pdf"
printf 'openpassword\n' >"$state/right"
printf 'not-it\n' >"$state/wrong"
"$bin" --password-file "$state/right" -p "PDF:$state/enc.pdf" "$enc" >"$state/out4" 2>&1
check "right password prints: $(cat "$state/out4")" [ -s "$state/enc.pdf" ]
"$bin" --password-file - info "$enc" <"$state/right" >"$state/out5" 2>&1
check "password from stdin opens it for info: $(cat "$state/out5")" grep -q '^Pages: 1' "$state/out5"
"$bin" --password-file "$state/wrong" -p "PDF:$state/enc2.pdf" "$enc" >"$state/out6" 2>&1
status=$?
check "wrong password: status 1 (got $status)" [ $status -eq 1 ]
check "wrong password is said: $(cat "$state/out6")" grep -q 'wrong password' "$state/out6"
"$bin" -p "PDF:$state/enc3.pdf" "$enc" >"$state/out7" 2>&1
check "without a password it is not called a wrong one: $(cat "$state/out7")" sh -c "! grep -q 'wrong password' '$state/out7'"
"$bin" --password-file "$state/none" -p "PDF:$state/enc4.pdf" "$enc" >"$state/out8" 2>&1
check "a missing password file is an error: $(cat "$state/out8")" grep -q 'password file' "$state/out8"

[ $fail -eq 0 ] && echo "ok"
exit $fail
