#!/bin/sh
# The CUPS filter under a private scheduler: lp of each format the engines read reaches the
# loopback printer as PDF with the document's pages; page-ranges, copies and sides are
# honoured; a document the filter cannot read fails its job with the reason in its state.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
filter="$VREL_BINARY_DIR/vrelprint-cups-filter"
rig="$VREL_SOURCE_DIR/tests/rig"
corpus="$VREL_CORPUS_DIR"
command -v cupsd >/dev/null && command -v lp >/dev/null || { echo "no CUPS scheduler here"; exit 77; }
state=$(mktemp -d)
chmod 755 "$state"
cleanup() {
    sh "$rig/stop-cupsd.sh" "$state" >/dev/null 2>&1
    sh "$rig/stop-printer.sh" "$state" >/dev/null 2>&1
    rm -rf "$state"
}
trap cleanup EXIT
fail=0
check() { # check CONDITION-TEXT COMMAND...
    what=$1; shift
    if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

# The scheduler's programs: the system's, plus our filter (a copy: the scheduler runs only
# filters owned by root that nobody else may change).
sb="$state/serverbin"
mkdir -p "$sb/filter"
for d in /usr/lib/cups/*; do [ "$(basename "$d")" = filter ] || ln -s "$d" "$sb/"; done
# Without the system's text filter, if it has one: text and HTML go to ours, as asked for.
for f in /usr/lib/cups/filter/*; do [ "$(basename "$f")" = texttopdf ] || ln -s "$f" "$sb/filter/"; done
cp "$filter" "$sb/filter/vrelprint-cups-filter"
chmod 755 "$sb" "$sb/filter" "$sb/filter/vrelprint-cups-filter"
mkdir -p "$state/cupsd/etc"
cp "$VREL_SOURCE_DIR/cups/vrelprint.types" "$VREL_SOURCE_DIR/cups/vrelprint.convs" "$state/cupsd/etc/"

uri=$(sh "$rig/start-printer.sh" "$state" filter-printer) || { echo "FAIL: test printer did not start"; exit 1; }
server=$(sh "$rig/start-cupsd.sh" "$state" "$sb") || { echo "FAIL: scheduler did not start"; exit 1; }
export CUPS_SERVER="$server"
sh "$rig/add-queue.sh" "$server" books "$uri" || { echo "FAIL: queue not added"; exit 1; }
# A failed job must not stop the queue for the ones after it.
lpadmin -p books -o printer-error-policy=abort-job

cat >"$state/job.test" <<'EOT'
{
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job
  ATTR name requesting-user-name root
  ATTR keyword requested-attributes job-state,job-printer-state-message
  STATUS successful-ok
  DISPLAY job-state
  DISPLAY job-printer-state-message
}
EOT
# job_state ID: "STATE,MESSAGE" of the scheduler's job.
job_state() {
    ipptool -c -d job="$1" "ipp://$server/printers/books" "$state/job.test" 2>/dev/null | tail -n 1
}
# wait_done ID: waits until the job left the pending and processing states.
wait_done() {
    i=0
    while [ $i -lt 300 ]; do
        case $(job_state "$1") in
        [6789],* | processing-stopped,* | canceled,* | aborted,* | completed,*) return 0 ;;
        esac
        sleep 0.1; i=$((i + 1))
    done
    return 1
}
ok_state() { case $1 in 9,* | completed,*) return 0 ;; esac; return 1; }
# submit FILE LP-OPTIONS...: prints the scheduler's job id.
submit() {
    f=$1; shift
    lp -d books "$@" "$f" 2>"$state/lp.err" | sed -n 's/^request id is books-\([0-9]*\).*/\1/p'
}
records=0
# received: after a completed job, the next printer record (rec) and document (docfile).
received() {
    records=$((records + 1))
    i=0
    while [ $i -lt 100 ]; do
        [ "$(ls "$state/spool" | grep -c '\.prn$')" -ge $records ] && break
        sleep 0.1; i=$((i + 1))
    done
    rec=$(ls -tr "$state/spool"/*.prn 2>/dev/null | sed -n "${records}p")
    docfile=$(sed -n 's/^DOCUMENT=//p' "$rec" 2>/dev/null)
    [ -n "$docfile" ]
}
# pages PDF: its page count.
pages() { "$bin" info "$1" 2>/dev/null | sed -n 's/^Pages: //p'; }

# 1. One document of every format: the printer gets as many sheets as our own PDF printer
#    makes of it for A4. The corpus's CHM takes a minute to lay out: a small one is made.
"$VREL_BINARY_DIR/tests/vrel-make-chm" "$state/help-book.chm" 60 || { echo "FAIL: no CHM fixture"; exit 1; }
chmod 644 "$state/help-book.chm"
n=0
printed=""
for sample in epub/calibre-lorem-ipsum-epub2.epub cbz/captain-science-001-comicinfo.cbz \
    djvu/two-pages-outline-hyperlinks-text.djvu jxr/stripes-100x100.jxr webp/*.webp tga/*.tga \
    fb2/calibre-lorem-ipsum.fb2 mobi/calibre-lorem-ipsum.mobi xps/*.xps "$state/help-book.chm" \
    palmdoc/calibre-lorem-ipsum.pdb html/xhtml-1.0-strict.html text/rfc2324.txt; do
    case $sample in /*) files=$sample ;; *) files="$corpus/$sample" ;; esac
    for file in $files; do
        [ -f "$file" ] || continue
        name=$(basename "$file")
        n=$((n + 1))
        "$bin" -q -p "PDF:$state/ref-$n.pdf" -s layout=sheet,paper=A4 "$file" >/dev/null 2>&1 || {
            echo "not on this build: $name"; continue; }
        want=$(pages "$state/ref-$n.pdf")
        id=$(submit "$file")
        [ -n "$id" ] || { echo "FAIL: lp refused $name: $(cat "$state/lp.err")"; fail=1; continue; }
        wait_done "$id" || { echo "FAIL: $name: job $id did not finish"; fail=1; continue; }
        st=$(job_state "$id")
        check "$name: job completed ($st)" ok_state "$st"
        ok_state "$st" || continue
        received || { echo "FAIL: $name: nothing reached the printer"; fail=1; continue; }
        got=$(pages "$docfile")
        check "$name: $want sheets reach the printer (got $got)" [ "$got" = "$want" ]
        [ "$got" = "$want" ] && printed="$printed $name"
        break
    done
done

echo "printed through lp:$printed"
for kind in .chm .pdb .html .txt .fb2; do
    case $printed in *"$kind"*) ;; *) echo "FAIL: no $kind document printed through lp"; fail=1 ;; esac
done

# 2. Page ranges, copies and sides.
djvu="$corpus/djvu/lizard2002-scanned-letter-2-pages.djvu"
id=$(submit "$djvu" -n 2 -o page-ranges=2 -o sides=two-sided-long-edge)
if [ -n "$id" ] && wait_done "$id" && received; then
    got=$(pages "$docfile")
    copies=$(sed -n 's/^IPP_COPIES=//p' "$rec")
    # Copies are made either by the printer (the copies attribute) or in the document.
    check "page 2 only, two copies (sheets $got, copies ${copies:-1})" \
        sh -c "{ [ '$got' = 2 ] && [ '${copies:-1}' = 1 ]; } || { [ '$got' = 1 ] && [ '${copies:-1}' = 2 ]; }"
    check "two-sided long edge" grep -q '^IPP_SIDES=two-sided-long-edge$' "$rec"
else
    echo "FAIL: the ranged job did not print: $(cat "$state/lp.err") $(job_state "$id")"; fail=1
fi

# 3. A damaged document: the job fails and says why; the printer gets nothing.
printf 'AT&TFORM\000\000\377\377DJVM broken' >"$state/broken.djvu"
id=$(submit "$state/broken.djvu")
if [ -n "$id" ] && wait_done "$id"; then
    st=$(job_state "$id")
    check "damaged document fails the job ($st)" sh -c "case '$st' in 8,*|6,*|aborted,*|processing-stopped,*) exit 0;; esac; exit 1"
    check "the job's state tells why ($st)" sh -c "printf '%s' '$st' | grep -q 'the document is damaged: the DjVu reader could not open it'"
    sleep 0.3
    check "nothing reached the printer" [ "$(ls "$state/spool" | grep -c '\.prn$')" -eq $records ]
else
    echo "FAIL: the damaged job did not end"; fail=1
fi

[ $fail -eq 0 ] && echo "ok"
exit $fail
