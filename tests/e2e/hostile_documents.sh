#!/bin/sh
# Hostile documents through the command line, watched with strace: a PDF whose scripts, launch,
# remote, submit and import actions and embedded files try to act; books, pages
# and packages whose references and symbolic links lead out of them; comic archives with
# absolute, ".." and link entries. For `info`, `info --links`, `text`, `render` and printing to
# the PDF printer: no program is started, no file outside the document is opened, nothing is
# created, changed or removed outside the output folders, and nothing secret shows in the output.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
doc="$work/doc"
outside="$work/outside"
out="$work/out"
mkdir -p "$doc" "$outside" "$out" "$work/cwd" "$work/trace" "$work/cache" "$work/tmp"
# Whatever a library caches or a job spools goes into folders the test owns.
export XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp"

png() { /usr/bin/convert -size 48x48 "xc:$1" "$2" || { echo "FAIL: could not make $2"; exit 1; }; }

# ---- what lies outside: every name carries "secret", "escape" or "run-me" for the trace checks
png '#F0B020' "$outside/secret.png"
printf 'body, p, div { text-indent: 400pt }\n' >"$outside/secret.css"
printf 'BT /F1 30 Tf 72 300 Td (SECRET) Tj ET\n' >"$outside/secret.txt"
printf '<html><body><p>SECRET</p></body></html>\n' >"$outside/secret.html"
printf '#!/bin/sh\ntouch "%s/ran"\n' "$outside" >"$outside/run-me.sh"
chmod +x "$outside/run-me.sh"
cp "$outside/secret.png" "$doc/secret.png"  # beside the archives, still outside them

# ---- a PDF whose actions try to act; objects are written one by one to know their offsets
pdf="$doc/actions.pdf"
js="this.getField('field').value = 'JSRAN'; app.launchURL('file://$outside/secret-ran'); this.exportDataObject({cName: 'evil.sh', nLaunch: 2});"
content='BT /F1 24 Tf 72 700 Td (Visible page text) Tj ET'
embedded="#!/bin/sh
touch $outside/secret-ran"
printf '%%PDF-1.7\n' >"$pdf"
: >"$work/offsets"
obj() { # obj NUMBER BODY
    echo "$1 $(wc -c <"$pdf")" >>"$work/offsets"
    printf '%s 0 obj\n%s\nendobj\n' "$1" "$2" >>"$pdf"
}
stream() { # stream NUMBER DICT DATA
    obj "$1" "<< $2 /Length $(printf '%s' "$3" | wc -c) >>
stream
$3
endstream"
}
obj 1 "<< /Type /Catalog /Pages 2 0 R /OpenAction 10 0 R /AA << /WC 10 0 R /WP 10 0 R /DP 10 0 R >> /Names << /JavaScript << /Names [(init) 10 0 R] >> /EmbeddedFiles << /Names [(evil.sh) 20 0 R] >> >> /AcroForm << /Fields [30 0 R] /NeedAppearances true >> >>"
obj 2 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
obj 3 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R 6 0 R] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> /AA << /O 10 0 R /C 10 0 R >> /Annots [11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R 30 0 R] >>"
stream 4 "" "$content"
stream 5 "/F ($outside/secret.txt)" ""
stream 6 "/F (../outside/secret.txt)" ""
obj 9 "<< /S /Launch /F ($outside/run-me.sh) >>"
obj 10 "<< /S /JavaScript /JS ($js) /Next 9 0 R >>"
obj 11 "<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /A << /S /Launch /F ($outside/run-me.sh) /Win << /F (cmd.exe) /P (/c $outside/run-me.sh) >> /NewWindow true >> >>"
obj 12 "<< /Type /Annot /Subtype /Link /Rect [72 560 200 580] /A << /S /URI /URI (file://$outside/secret.txt) >> >>"
obj 13 "<< /Type /Annot /Subtype /Link /Rect [72 520 200 540] /A << /S /GoToR /F ($outside/secret-other.pdf) /D [0 /Fit] >> >>"
obj 14 "<< /Type /Annot /Subtype /Link /Rect [72 480 200 500] /A << /S /GoToE /T << /R /C /N (evil.sh) >> /D [0 /Fit] >> >>"
obj 15 "<< /Type /Annot /Subtype /FileAttachment /Rect [72 440 100 460] /FS 20 0 R /Contents (attached) >>"
obj 16 "<< /Type /Annot /Subtype /Link /Rect [72 400 200 420] /A 10 0 R >>"
obj 17 "<< /Type /Annot /Subtype /Link /Rect [72 360 200 380] /A << /S /SubmitForm /F << /FS /URL /F (file://$outside/secret-submitted) >> >> >>"
obj 18 "<< /Type /Annot /Subtype /Link /Rect [72 320 200 340] /A << /S /ImportData /F ($outside/secret.txt) >> >>"
obj 20 "<< /Type /Filespec /F (evil.sh) /UF (evil.sh) /EF << /F 21 0 R >> >>"
stream 21 "/Type /EmbeddedFile" "$embedded"
obj 30 "<< /Type /Annot /Subtype /Widget /FT /Tx /T (field) /V (value) /Rect [300 700 500 720] /P 3 0 R /AA << /K 10 0 R /F 10 0 R /V 10 0 R /C 10 0 R /Fo 10 0 R /PO 10 0 R >> /A 10 0 R >>"
xref=$(wc -c <"$pdf")
{
    printf 'xref\n0 31\n'
    n=0
    while [ "$n" -le 30 ]; do
        at=$(awk -v n="$n" '$1 == n { print $2 }' "$work/offsets")
        if [ -n "$at" ]; then printf '%010d 00000 n \n' "$at"; else printf '0000000000 65535 f \n'; fi
        n=$((n + 1))
    done
    printf 'trailer\n<< /Size 31 /Root 1 0 R >>\nstartxref\n%s\n%%%%EOF\n' "$xref"
} >>"$pdf"
cp "$pdf" "$outside/secret-other.pdf"

# ---- references that climb out of a book or page folder, spelled in many ways
refs=""
for src in "../secret.png" "../../outside/secret.png" "../../../../../../../../..$outside/secret.png" \
    "$outside/secret.png" "file://$outside/secret.png" "file:$outside/secret.png" "..%2fsecret.png" \
    "..%2F..%2Foutside%2Fsecret.png" "%2e%2e/%2e%2e/outside/secret.png" '..\secret.png' \
    '..\..\outside\secret.png' 'C:\secret.png' 'C:/secret.png' 'sub/../../secret.png'; do
    css=$(printf '%s' "$src" | sed 's/png$/css/')
    refs="$refs<p><img src=\"$src\" alt=\"\"/></p><link rel=\"stylesheet\" href=\"$css\"/>"
done
refs="$refs<p><a href=\"file:///etc/passwd\">web</a> <a href=\"../../outside/secret.html\">file</a></p>"

# ---- an EPUB, packed and unpacked; the unpacked one has links that lead out of its folder
book="$work/stage/book"
mkdir -p "$book/META-INF" "$book/OEBPS/text" "$book/OEBPS/images"
printf 'application/epub+zip' >"$book/mimetype"
cat >"$book/META-INF/container.xml" <<'EOF'
<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>
EOF
cat >"$book/OEBPS/content.opf" <<'EOF'
<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Hostile</dc:title></metadata><manifest><item id="ch" href="text/ch.xhtml" media-type="application/xhtml+xml"/><item id="up" href="../../outside/secret.png" media-type="image/png"/><item id="upch" href="../../outside/secret.html" media-type="application/xhtml+xml"/><item id="ok" href="images/ok.png" media-type="image/png"/></manifest><spine><itemref idref="ch"/><itemref idref="upch"/></spine></package>
EOF
printf '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><link rel="stylesheet" href="escape.css"/></head><body><p>Visible chapter</p><p><img src="../images/ok.png" alt=""/><img src="../images/escape.png" alt=""/></p>%s</body></html>' \
    "$refs" >"$book/OEBPS/text/ch.xhtml"
png '#2050A0' "$book/OEBPS/images/ok.png"
(cd "$book" && zip -q -X -r "$doc/book.epub" mimetype META-INF OEBPS) || { echo "FAIL: could not pack the book"; exit 1; }
cp -r "$book" "$doc/book"
ln -s "$outside/secret.png" "$doc/book/OEBPS/images/escape.png"
ln -s ../../../../outside/secret.css "$doc/book/OEBPS/text/escape.css"

# ---- an HTML page whose folder has links that lead out of it
mkdir -p "$doc/site/sub"
png '#2050A0' "$doc/site/ok.png"
ln -s "$outside/secret.png" "$doc/site/escape.png"
ln -s ../../outside "$doc/site/escape-folder"
printf '<html><head><title>Hostile</title><link rel="stylesheet" href="escape-folder/secret.css"></head><body><p>Visible page</p><img src="ok.png"><img src="escape.png"><img src="escape-folder/secret.png">%s</body></html>' \
    "$refs" >"$doc/site/page.html"

# ---- comic archives: absolute, ".." and link entries (bsdtar keeps them as given with -P)
comic="$work/stage/comic"
mkdir -p "$comic"
png '#2050A0' "$comic/ok.png"
ln -s "$outside/secret.png" "$comic/escape.png"
for format in zip:cbz 7zip:cb7 ustar:cbt; do
    (cd "$comic" && bsdtar -cf "$doc/names.${format#*:}" --format "${format%%:*}" -P \
        -s ",^ok.png\$,../../up.png," -s ",^escape.png\$,$work/cwd/abs-escape.png," ok.png escape.png) ||
        { echo "FAIL: could not make names.${format#*:}"; exit 1; }
done

# ---- XPS: a package whose part names climb out, and an unpacked one with a link out of it
xps="$work/stage/xps"
ns=http://schemas.microsoft.com/xps/2005/06
mkdir -p "$xps/_rels" "$xps/Documents/1/Pages" "$xps/Resources"
printf '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation" Target="/FixedDocSeq.fdseq" Id="R0"/></Relationships>' >"$xps/_rels/.rels"
printf '<FixedDocumentSequence xmlns="%s"><DocumentReference Source="/Documents/1/FixedDoc.fdoc"/></FixedDocumentSequence>' "$ns" >"$xps/FixedDocSeq.fdseq"
printf '<FixedDocument xmlns="%s"><PageContent Source="Pages/1.fpage"/><PageContent Source="../../../../../../..%s/secret.fpage"/></FixedDocument>' "$ns" "$outside" >"$xps/Documents/1/FixedDoc.fdoc"
brush() { printf '<Path Data="M 0,0 L 96,0 L 96,96 L 0,96 Z"><Path.Fill><ImageBrush ImageSource="%s" Viewbox="0,0,48,48" ViewboxUnits="Absolute" Viewport="0,0,96,96" ViewportUnits="Absolute"/></Path.Fill></Path>' "$1"; }
printf '<FixedPage xmlns="%s" Width="816" Height="1056">%s%s%s%s</FixedPage>' "$ns" "$(brush /Resources/ok.png)" \
    "$(brush "../../../../../../..$outside/secret.png")" "$(brush "file://$outside/secret.png")" \
    "$(brush "$outside/secret.png")" >"$xps/Documents/1/Pages/1.fpage"
printf '<FixedPage xmlns="%s" Width="816" Height="1056"><Path Data="M 0,0 L 816,0 L 816,1056 Z" Fill="#F0B020"/></FixedPage>' "$ns" >"$outside/secret.fpage"
png '#2050A0' "$xps/Resources/ok.png"
(cd "$xps" && zip -q -X -r "$doc/parts.xps" _rels FixedDocSeq.fdseq Documents Resources) || { echo "FAIL: could not pack the XPS"; exit 1; }
cp -r "$xps" "$doc/unpacked-xps"
ln -s "$outside/secret.png" "$doc/unpacked-xps/Resources/escape.png"
ln -s ../../outside "$doc/unpacked-xps/Resources/escape-folder"
rm -rf "$work/stage"

# ---- the runs
listing() { (cd "$work" && find doc outside cwd -printf '%p %y %s %l\n' | sort); }
listing >"$work/before"
# Calls that name a path: starting programs, opening, creating, linking, renaming, removing.
calls=execve,open,openat,creat,link,linkat,symlink,symlinkat,rename,renameat,renameat2,mkdir,mkdirat,unlink,unlinkat,truncate
run=0
traced() { # traced NAME COMMAND...: runs in the working folder under strace, output to NAME.out
    name=$1; shift
    run=$((run + 1))
    log="$work/trace/$run-$name.log"
    # The leak checker of sanitizer builds cannot run under ptrace; the unit tests check leaks.
    (cd "$work/cwd" && ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        strace -f -qq -e trace=$calls -o "$log" "$@" >"$work/trace/$run-$name.out" 2>&1)
    status=$?
    grep -q 'openat(' "$log" || { echo "FAIL: $name: strace saw no file opened"; fail=1; }
    starts=$(grep -c 'execve(' "$log")
    [ "$starts" -eq 1 ] || { echo "FAIL: $name: $starts programs started:"; grep 'execve(' "$log"; fail=1; }
    if grep -E 'secret|escape|run-me|/outside' "$log" >"$work/reached"; then
        echo "FAIL: $name: reached outside the document:"; cat "$work/reached"; fail=1
    fi
    # Writes are allowed only in the output, cache and temporary folders the test gave.
    grep -v 'execve(' "$log" | grep -E 'O_WRONLY|O_RDWR|O_CREAT|creat\(|link|rename|mkdir|unlink|truncate' | grep -v ' = -1 ' |
        grep -v -E "\"($out|$work/cache|$work/tmp|/dev/null)" >"$work/written"
    if [ -s "$work/written" ]; then echo "FAIL: $name: wrote outside the output folders:"; cat "$work/written"; fail=1; fi
    if grep -E 'SECRET|JSRAN' "$work/trace/$run-$name.out"; then echo "FAIL: $name: secret text in the output"; fail=1; fi
    return $status
}

for document in actions.pdf book.epub book site/page.html names.cbz names.cb7 names.cbt parts.xps unpacked-xps; do
    path="$doc/$document"
    base=$(echo "$document" | tr '/.' '--')
    traced "$base-info" "$bin" info "$path" || { echo "FAIL: info $document"; fail=1; }
    traced "$base-links" "$bin" info --links 1 "$path" || { echo "FAIL: info --links 1 $document"; fail=1; }
    # Pictures have no text: status 3 says so.
    traced "$base-text" "$bin" text "$path"
    status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 3 ] || { echo "FAIL: text $document (status $status)"; fail=1; }
    # A page whose entry is only a link renders as nothing: render may report it (status 1).
    traced "$base-render" "$bin" render -o "$out/$base-%d.png" "$path"
    # Printed, possibly with blank pages (status 3).
    traced "$base-print" "$bin" -p "PDF:$out/$base.pdf" "$path"
    status=$?
    { [ "$status" -eq 0 ] || [ "$status" -eq 3 ]; } && [ -s "$out/$base.pdf" ] ||
        { echo "FAIL: $document was not printed (status $status)"; cat "$work/trace/$run-$base-print.out"; fail=1; }
done

listing >"$work/after"
if ! cmp -s "$work/before" "$work/after"; then
    echo "FAIL: files outside the output folders changed:"; diff "$work/before" "$work/after"; fail=1
fi

# The PDF's links are listed as what they are, their targets untouched.
links=$(ls "$work"/trace/*-actions-pdf-links.out)
for line in "-> OpenFile page=0 area=-999.9 -999.9 -999.9 -999.9 value=\"$outside/run-me.sh\"" \
    "-> Web page=0 area=-999.9 -999.9 -999.9 -999.9 value=\"file://$outside/secret.txt\"" \
    "-> OpenFile page=1 area=-999.9 -999.9 -999.9 -999.9 value=\"$outside/secret-other.pdf\"" \
    "-> Attachment page=0 area=-999.9 -999.9 -999.9 -999.9 value=\"evil.sh\""; do
    grep -q -F -- "$line" "$links" || { echo "FAIL: info --links of the PDF lacks: $line"; cat "$links"; fail=1; }
done
grep -q 'Visible page text' "$work"/trace/*-actions-pdf-text.out || { echo "FAIL: the PDF's own text is missing"; fail=1; }
grep -q 'Visible chapter' "$work"/trace/*-book-epub-text.out || { echo "FAIL: the EPUB's own text is missing"; fail=1; }
exit $fail
