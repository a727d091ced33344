#!/bin/sh
# vrelprint info, render and text on the sample XPS documents, also unpacked into a folder:
# properties, fonts and page sizes; rendered pages against mutool draw at the same resolution.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
corpus="$VREL_CORPUS_DIR/xps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# Each expected line of `vrelprint info` must appear as written.
cat >"$work/table" <<'TABLE'
ghostscript-tiger|Kind: XPS
ghostscript-tiger|Pages: 1
ghostscript-tiger|Page 1: 612 x 792
office-3-pages-docstructure|Pages: 3
office-3-pages-docstructure|Page 3: 720 x 540
office-3-pages-docstructure|Title: Attachment Test
office-3-pages-docstructure|Author: Rajiv
office-3-pages-docstructure|Created: 2010-06-29T12:06:31Z
office-3-pages-docstructure|  Calibri Regular (48230029-18BE-6784-E14A-6C3DD62CAE72.odttf)
office-text-4-fonts|Page 1: 595.5 x 842.25
office-text-4-fonts|Modified: 2024-10-23T16:46:57Z
office-text-4-fonts|  Aptos Bold (2B6D30FE-2857-7BE6-8635-2A72642C3567.odttf)
office-text-4-fonts|  Aptos Regular (730D6ABA-677F-1EDB-E543-DB1768255E28.odttf)
TABLE
while IFS='|' read -r name line; do
    [ -f "$work/$name.info" ] || "$bin" info "$corpus/$name.xps" >"$work/$name.info" 2>&1 || {
        echo "FAIL: vrelprint info $name failed"
        fail=1
    }
    grep -q -F -- "$line" "$work/$name.info" || { echo "FAIL: $name: no line \"$line\""; fail=1; }
done <"$work/table"

# Pixels that differ by more than a tenth of the range, as a share of the page: at most 0.1%.
same_pixels() {
    size_ours=$(/usr/bin/identify -format '%wx%h' "$1")
    size_ref=$(/usr/bin/identify -format '%wx%h' "$2")
    if [ "$size_ours" != "$size_ref" ]; then
        echo "$size_ours pixels, mutool draws $size_ref"
        return 1
    fi
    differing=$(/usr/bin/compare -metric AE -fuzz 10% "$1" "$2" null: 2>&1 | cut -d' ' -f1)
    total=$(echo "$size_ours" | awk -Fx '{ print $1 * $2 }')
    if [ "$(awk -v d="$differing" -v t="$total" 'BEGIN { print (d * 1000 > t) ? 1 : 0 }')" != 0 ]; then
        echo "$differing of $total pixels differ from mutool draw"
        return 1
    fi
    return 0
}

for name in ghostscript-tiger office-3-pages-docstructure office-text-4-fonts; do
    file="$corpus/$name.xps"
    pages=$(awk '/^Pages:/ { print $2 }' "$work/$name.info")
    page=1
    while [ "$page" -le "${pages:-0}" ]; do
        rm -f "$work"/*.png
        if ! "$bin" render "$file" --pages "$page" --dpi 72 -o "$work/ours-%d.png"; then
            echo "FAIL: $name page $page: render failed"
            fail=1
        else
            mutool draw -q -r 72 -o "$work/ref-%d.png" "$file" "$page" 2>"$work/mutool.log"
            why=$(same_pixels "$work/ours-$page.png" "$work/ref-$page.png") || { echo "FAIL: $name page $page: $why"; fail=1; }
        fi
        page=$((page + 1))
    done
done

text=$("$bin" text "$corpus/office-3-pages-docstructure.xps" 2>&1)
for line in "Attachment Test" "Rajiv" "Kumar Nistala." "Black Panther"; do
    echo "$text" | grep -q -x -F -- "$line" || { echo "FAIL: text: no line \"$line\""; fail=1; }
done

# The same package unpacked into a folder opens and draws the same.
mkdir "$work/unpacked"
unzip -q "$corpus/office-3-pages-docstructure.xps" -d "$work/unpacked"
"$bin" info "$work/unpacked" >"$work/folder.info" 2>&1 || { echo "FAIL: info of the folder failed"; fail=1; }
for line in "Kind: XPS" "Pages: 3" "Title: Attachment Test"; do
    grep -q -x -F -- "$line" "$work/folder.info" || { echo "FAIL: folder: no line \"$line\""; fail=1; }
done
rm -f "$work"/*.png
if "$bin" render "$work/unpacked" --pages 2 --dpi 72 -o "$work/ours-%d.png"; then
    mutool draw -q -r 72 -o "$work/ref-%d.png" "$corpus/office-3-pages-docstructure.xps" 2 2>"$work/mutool.log"
    why=$(same_pixels "$work/ours-2.png" "$work/ref-2.png") || { echo "FAIL: folder page 2: $why"; fail=1; }
else
    echo "FAIL: render of the folder failed"
    fail=1
fi

# A package written here: links to a named target and to the web, and a document outline.
pkg="$work/links"
mkdir -p "$pkg/_rels" "$pkg/Documents/1/Pages" "$pkg/Documents/1/_rels" "$pkg/Documents/1/Structure"
cat >"$pkg/_rels/.rels" <<'PART'
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation" Target="/FixedDocSeq.fdseq" Id="R1"/></Relationships>
PART
cat >"$pkg/FixedDocSeq.fdseq" <<'PART'
<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/2005/06"><DocumentReference Source="/Documents/1/FixedDoc.fdoc"/></FixedDocumentSequence>
PART
cat >"$pkg/Documents/1/FixedDoc.fdoc" <<'PART'
<FixedDocument xmlns="http://schemas.microsoft.com/xps/2005/06"><PageContent Source="Pages/1.fpage"/><PageContent Source="Pages/2.fpage"><PageContent.LinkTargets><LinkTarget Name="Second"/></PageContent.LinkTargets></PageContent></FixedDocument>
PART
cat >"$pkg/Documents/1/_rels/FixedDoc.fdoc.rels" <<'PART'
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Type="http://schemas.microsoft.com/xps/2005/06/documentstructure" Target="Structure/Doc.struct" Id="S"/></Relationships>
PART
cat >"$pkg/Documents/1/Structure/Doc.struct" <<'PART'
<DocumentStructure xmlns="http://schemas.microsoft.com/xps/2005/06/documentstructure"><DocumentStructure.Outline><DocumentOutline><OutlineEntry OutlineLevel="1" OutlineTarget="/Documents/1/Pages/2.fpage#Second" Description="To the second page"/></DocumentOutline></DocumentStructure.Outline></DocumentStructure>
PART
cat >"$pkg/Documents/1/Pages/1.fpage" <<'PART'
<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="816" Height="1056"><Path Data="M 96,96 L 192,96 L 192,192 L 96,192 Z" Fill="#000000" FixedPage.NavigateUri="#Second"/><Path Data="M 96,288 L 192,288 L 192,384 L 96,384 Z" Fill="#000000" FixedPage.NavigateUri="https://example.org/"/></FixedPage>
PART
cat >"$pkg/Documents/1/Pages/2.fpage" <<'PART'
<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="816" Height="1056"><Canvas RenderTransform="1,0,0,1,0,96"><Path Name="Second" Data="M 96,0 L 288,0 L 288,96 L 96,96 Z" Fill="#808080"/></Canvas></FixedPage>
PART
(cd "$pkg" && zip -q -r -X "$work/links.xps" .) || { echo "FAIL: cannot make the links package"; fail=1; }
"$bin" info --links 1 "$work/links.xps" >"$work/links.out" 2>&1 || { echo "FAIL: info --links failed"; fail=1; }
"$bin" info "$work/links.xps" >>"$work/links.out" 2>&1 || { echo "FAIL: info of the links package failed"; fail=1; }
for line in "Page 1 elements: 2" \
            "  link 72 216 72 72 -> Web page=0 area=-999.9 -999.9 -999.9 -999.9 value=\"https://example.org/\"" \
            "  link 72 72 72 72 -> Page page=2 area=72 72 144 72" "  To the second page (page 2)"; do
    grep -q -x -F -- "$line" "$work/links.out" || { echo "FAIL: links: no line \"$line\""; fail=1; }
done

[ $fail -eq 0 ] && echo "PASS"
exit $fail
