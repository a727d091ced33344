#!/bin/sh
# vrelprint end to end on the loopback IPP printer: the settings string becomes job
# attributes, ranges and parity pick the sheets and their order, every file gets one report
# line, and the exit status is 0 only when every file printed; a job counts when the printer
# confirmed it, a selection of no page fails, ignored settings are named, and the PDF printer
# writes only where a file may be written.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
readback="$VREL_BINARY_DIR/tests/vrel-readback"
rig="$VREL_SOURCE_DIR/tests/rig"
[ -x "$readback" ] || readback="$VREL_BINARY_DIR/vrel-readback"
state=$(mktemp -d)
proxy_pid=
cleanup() {
    [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null
    sh "$rig/stop-printer.sh" "$state" >/dev/null 2>&1
    chmod -R u+w "$state" 2>/dev/null
    rm -rf "$state"
}
trap cleanup EXIT
fail=0
check() { # check CONDITION-TEXT COMMAND...
    what=$1; shift
    if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}
# No scheduler: the printer is addressed by its URI only.
export CUPS_SERVER=localhost:1

uri=$(sh "$rig/start-printer.sh" "$state" cli-printer) || { echo "FAIL: test printer did not start"; exit 1; }

# Six A4 pages, page N filled (inside a margin) with the colour 00 GG FF, GG = 40 * N.
doc="$state/six-pages.pdf"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$doc" -dDEVICEWIDTHPOINTS=595 \
   -dDEVICEHEIGHTPOINTS=842 -dFIXEDMEDIA -c \
   "1 1 6 { /n exch def 0 n 40 mul 255 div 1 setrgbcolor 100 100 395 642 rectfill showpage } for" \
   || { echo "FAIL: could not make the test document"; exit 1; }

# Waits for job record number $1 (counting from 1) and sets rec and docfile.
wait_job() {
    i=0
    while [ $i -lt 200 ]; do
        [ "$(ls "$state/spool" | grep -c '\.prn$')" -ge "$1" ] && break
        sleep 0.1; i=$((i + 1))
    done
    rec=$(ls -tr "$state/spool"/*.prn 2>/dev/null | sed -n "${1}p")
    docfile=$(sed -n 's/^DOCUMENT=//p' "$rec" 2>/dev/null)
    [ -n "$rec" ]
}

# 1. Attributes from the settings string.
out=$("$bin" -p "$uri" -s "2x,duplexshort,monochrome,paper=letter,bin=Tray 2" "$doc" 2>"$state/err1")
status=$?
check "attribute job exits 0 (got $status: $(cat "$state/err1"))" [ $status -eq 0 ]
check "report names the printer and the job: $out" \
    sh -c "printf '%s' '$out' | grep -qE ': 6 sheet\(s\) sent to .*, accepted as job [0-9]+$'"
if wait_job 1; then
    check "copies 2" grep -q '^IPP_COPIES=2$' "$rec"
    check "sides short edge" grep -q '^IPP_SIDES=two-sided-short-edge$' "$rec"
    check "monochrome" grep -q '^IPP_PRINT_COLOR_MODE=monochrome$' "$rec"
    check "letter paper in media-col" grep -q '^IPP_MEDIA_COL=.*21590' "$rec"
    check "tray-2 in media-col" grep -q '^IPP_MEDIA_COL=.*tray-2' "$rec"
else
    echo "FAIL: no job record for the attribute job"; fail=1
fi

# 2. Ranges and parity: "5-3,odd" gives sheets 5 then 3; "2,6-5" gives 2, 6, 5.
n=1
for case in "5-3,odd:5 3" "2,6-5:2 6 5"; do
    settings=${case%%:*}; pages=${case#*:}
    n=$((n + 1))
    "$bin" -q -p "$uri" -s "$settings" "$doc" >/dev/null 2>&1 || { echo "FAIL: $settings did not print"; fail=1; continue; }
    wait_job $n || { echo "FAIL: no job record for $settings"; fail=1; continue; }
    colours=""
    for p in $pages; do colours="$colours $(printf '00%02XFF' $((p * 40)))"; done
    # shellcheck disable=SC2086
    result=$("$readback" "$docfile" --dpi 50 --tolerance 12 $colours)
    want=$(echo $pages | wc -w)
    check "$settings: $want sheets ($result)" sh -c "printf '%s\n' '$result' | grep -qx 'sheets $want'"
    i=1  # vrel-readback numbers sheets from 1
    for p in $pages; do
        colour=$(printf '00%02XFF' $((p * 40)))
        count=$(printf '%s\n' "$result" | awk -v s=$i -v c=$colour '$1 == "color" && $2 == s && $3 == c { print $8 }')
        check "$settings: sheet $i shows page $p" [ "${count:-0}" -gt 1000 ]
        i=$((i + 1))
    done
done

# 3. Failures: each file gets a line, the status is the first failure's, messages only without -q.
out=$("$bin" -p "$uri" "$state/missing.pdf" "$doc" 2>"$state/err3")
status=$?
check "a missing file fails the run with status 4 (got $status)" [ $status -eq 4 ]
check "missing file reported: $out" sh -c "printf '%s\n' '$out' | grep -q 'missing.pdf: not printed'"
check "the other file still prints: $out" sh -c "printf '%s\n' '$out' | grep -q 'six-pages.pdf: .* sent to'"
check "the failure is shown: $(cat "$state/err3")" grep -qx "Printing problem. Cannot print this file" "$state/err3"
check "and why" grep -qx "reason: there is no file $state/missing.pdf" "$state/err3"

out=$("$bin" -q -p no-such-queue "$doc" 2>"$state/err4")
check "unknown printer fails" [ $? -eq 1 ]
check "nothing shown with -q" [ ! -s "$state/err4" ]
"$bin" -p no-such-queue "$doc" >/dev/null 2>"$state/err5"
check "unknown printer message" grep -qx "Printing problem. Printer with given name doesn't exist" "$state/err5"

"$bin" -p "$uri" "$VREL_CORPUS_DIR/pdf/aes128-printing-prohibited.pdf" >"$state/out6" 2>"$state/err6"
check "a document that forbids printing fails" [ $? -eq 1 ]
check "forbidden printing message and its reason: $(cat "$state/err6")" \
    sh -c "grep -qx 'Printing problem. Cannot print this file' '$state/err6' &&
           grep -qx 'reason: the document does not allow printing' '$state/err6'"

# 4. The built-in PDF printer, default when no scheduler answers; never over an existing file.
mkdir "$state/out"
(cd "$state/out" && "$bin" -s "1-2" "$doc" >"$state/out1" 2>&1 && "$bin" -s "3" "$doc" >"$state/out2" 2>&1)
check "default printer is PDF: $(cat "$state/out1")" grep -q 'written to .*six-pages.pdf.printed.pdf' "$state/out1"
check "second file gets a new name: $(cat "$state/out2")" sh -c "! grep -q 'written to $state/out/six-pages.pdf.printed.pdf\$' '$state/out2'"
check "two PDFs written" [ "$(ls "$state/out" | wc -l)" -eq 2 ]

# 5. Pages that cannot be drawn: a comic book with one good picture and two undecodable ones
# prints with two blank sheets, says which, and exits 3; with nothing drawable it fails.
mkdir "$state/comic"
cp "$VREL_CORPUS_DIR/png/palette-basn3p08.png" "$state/comic/1.png"
printf 'not a picture' >"$state/comic/2.jpg"
printf '\377\330\377\340 cut short' >"$state/comic/3.jpg"
(cd "$state/comic" && zip -q -X mixed.cbz 1.png 2.jpg 3.jpg && zip -q -X undrawable.cbz 2.jpg 3.jpg) ||
    { echo "FAIL: could not make the comic books"; exit 1; }
"$bin" -p "PDF:$state/comic/mixed.pdf" "$state/comic/mixed.cbz" >"$state/out7" 2>"$state/err7"
status=$?
check "blank pages give exit status 3 (got $status)" [ $status -eq 3 ]
check "blank pages named: $(cat "$state/err7")" \
    grep -qx "$state/comic/mixed.cbz: pages 2, 3 came out blank: they could not be drawn" "$state/err7"
check "all three sheets written: $(cat "$state/out7")" grep -q ': 3 sheet(s) written to' "$state/out7"
"$bin" -q -p "PDF:$state/comic/mixed-quiet.pdf" "$state/comic/mixed.cbz" >"$state/out8" 2>"$state/err8"
check "-q keeps exit status 3" [ $? -eq 3 ]
check "-q names no pages" [ ! -s "$state/err8" ]
"$bin" --help >"$state/help"
check "--help lists exit status 3" grep -q '^  3  every file printed, but some pages could not be drawn' "$state/help"
"$bin" -p "PDF:$state/comic/undrawable.pdf" "$state/comic/undrawable.cbz" >"$state/out9" 2>"$state/err9"
check "a comic book with no drawable page fails" [ $? -eq 1 ]
check "no-page failure and its reason: $(cat "$state/err9")" \
    sh -c "grep -qx \"Printing problem. Couldn't initialize printer\" '$state/err9' &&
           grep -qx 'reason: none of the 2 pages could be drawn' '$state/err9'"
check "nothing written for it" [ ! -e "$state/comic/undrawable.pdf" ]
# Together: a failure outranks blank pages.
"$bin" -q -p "PDF:$state/comic/both.pdf" "$state/comic/mixed.cbz" "$state/comic/undrawable.cbz" >"$state/out10" 2>&1
check "a failed file outranks blank pages" [ $? -eq 1 ]

# 6. What the printer confirmed. With --wait the job's end as the printer reports it.
out=$("$bin" -p "$uri" -s 1 --wait 30 "$doc" 2>"$state/err11")
status=$?
check "--wait exits 0 (got $status: $(cat "$state/err11"))" [ $status -eq 0 ]
check "--wait reports the end: $out" sh -c "printf '%s\n' '$out' | grep -qE ', accepted as job [0-9]+, completed$'"
# A proxy in front of the printer that loses the answer to the document's request: the printer
# got the job, but never said so, so it is not reported printed.
"$VREL_BINARY_DIR/tests/vrel-ipp-proxy" "$(cat "$state/printer.port")" swallow >"$state/proxy.uri" 2>"$state/proxy.log" &
proxy_pid=$!
i=0
while [ ! -s "$state/proxy.uri" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
proxy_uri=$(cat "$state/proxy.uri")
out=$(VREL_PRINTER_TIMEOUT=2 "$bin" -p "$proxy_uri" -s 1 "$doc" 2>"$state/err12")
status=$?
check "an unconfirmed job fails (got $status): $out" [ $status -eq 1 ]
check "unconfirmed: failure line and reason: $(cat "$state/err12")" \
    sh -c "grep -qx \"Printing problem. Couldn't initialize printer\" '$state/err12' &&
           grep -qx 'reason: the printer at $proxy_uri did not answer within 2 s' '$state/err12'"
kill "$proxy_pid"; wait "$proxy_pid" 2>/dev/null; proxy_pid=

# 7. What the user selected: no page at all is a failure with nothing written; every settings
# item the grammar ignores is named on stderr, and the rest still applies.
mkdir "$state/select"
"$bin" -p "PDF:$state/select/none.pdf" -s "2,4,odd" "$doc" >"$state/out13" 2>"$state/err13"
check "a selection of no page fails" [ $? -eq 1 ]
check "no page: failure line and reason: $(cat "$state/err13")" \
    sh -c "grep -qx \"Printing problem. Couldn't initialize printer\" '$state/err13' &&
           grep -qx 'reason: no page matches the settings' '$state/err13'"
check "no page: nothing written" [ -z "$(ls -A "$state/select")" ]
"$bin" -p "$uri" -s "1,paper=iso_b5,paper=,banana,1000x,bin=Tray 9" "$doc" >"$state/out14" 2>"$state/err14"
check "ignored items do not stop the job: $(cat "$state/out14")" grep -q 'accepted as job' "$state/out14"
for item in 'paper=iso_b5.*unknown paper name' 'paper=".*unknown paper name' 'banana.*not a setting' \
    '1000x.*copies go from 1x to 999x' 'bin=Tray 9.*the printer has no such bin'; do
    check "warning for $item: $(cat "$state/err14")" grep -q "^warning: setting \"$item" "$state/err14"
done
check "one warning per ignored item" [ "$(grep -c '^warning:' "$state/err14")" -eq 5 ]

# 8. Where the PDF printer writes: never over a folder or through a symbolic link, never where
# the user may not write; each refusal says why.
mkdir "$state/pdf" "$state/pdf/folder" "$state/pdf/locked"
ln -s "$state/pdf/elsewhere.pdf" "$state/pdf/link.pdf"
for case in "folder|$state/pdf/folder|is a folder" \
    "link|$state/pdf/link.pdf|is a symbolic link: give the path of the file itself"; do
    name=${case%%|*}; rest=${case#*|}; target=${rest%%|*}; why=${rest#*|}
    "$bin" -p "PDF:$target" "$doc" >/dev/null 2>"$state/err15"
    check "$name: refused" [ $? -eq 1 ]
    check "$name: reason: $(cat "$state/err15")" grep -qx "reason: $target $why" "$state/err15"
done
check "the link is still a link to nothing" sh -c "[ -L '$state/pdf/link.pdf' ] && [ ! -e '$state/pdf/elsewhere.pdf' ]"
# A folder the user may not write in: root may write anywhere, so the check runs as nobody.
chmod 0555 "$state/pdf/locked"
chmod 0755 "$state" "$state/pdf"
chmod 0644 "$doc"
as_user=""
[ "$(id -u)" -eq 0 ] && as_user="setpriv --reuid=65534 --regid=65534 --clear-groups --"
$as_user "$bin" -p "PDF:$state/pdf/locked/out.pdf" "$doc" >/dev/null 2>"$state/err16"
check "a folder without write permission is refused" [ $? -eq 1 ]
check "locked folder: failure line and reason: $(cat "$state/err16")" \
    sh -c "grep -qx \"Printing problem. Couldn't initialize printer\" '$state/err16' &&
           grep -qx 'reason: cannot create a file in $state/pdf/locked: Permission denied' '$state/err16'"

[ $fail -eq 0 ] && echo "ok"
exit $fail
