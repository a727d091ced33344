#!/bin/sh
# vrelprint info, render and text on the sample PostScript and EPS files: the kind and page
# counts, pages drawn as Ghostscript rasters them, the text of a plot; without Ghostscript the
# files are refused and the refusal says why; no temporary file is left behind.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
corpus="$VREL_CORPUS_DIR"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/empty-bin"
export TMPDIR="$work/tmp"
fail=0

for entry in ps/a4-20-pages-dsc.ps:20 ps/a5-20-pages-dsc.ps:20 ps/a4-11-pages.ps.gz:11 ps/escher-one-page.ps:1 \
             eps/tiger.eps:1 eps/golfer.eps:1 eps/plot.eps:1 eps/gnuplot-non-zero-bbox.eps:1; do
    name=${entry%:*}
    pages=${entry##*:}
    file="$corpus/$name"
    "$bin" info "$file" >"$work/info" 2>/dev/null || { echo "FAIL: $name: info failed"; fail=1; continue; }
    grep -q "^Kind: PostScript$" "$work/info" || { echo "FAIL: $name: not opened as PostScript"; fail=1; }
    ours=$(awk '/^Pages:/ { print $2 }' "$work/info")
    [ "$ours" = "$pages" ] || { echo "FAIL: $name: info says $ours pages, not $pages"; fail=1; }

    rm -f "$work"/*.png "$work/source.ps"
    source="$file"
    case "$name" in *.gz) gzip -dc "$file" >"$work/source.ps"; source="$work/source.ps" ;; esac
    raster() {  # DPI OUTPUT: Ghostscript's own raster of page 1
        gs -q -dSAFER -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=png16m -r"$1" -dTextAlphaBits=4 -dGraphicsAlphaBits=4 \
            -dFirstPage=1 -dLastPage=1 -sOutputFile="$2" -f "$source" 2>/dev/null
    }
    # The page's size in pixels, where both round alike.
    if ! "$bin" render "$file" --pages 1 --dpi 72 -o "$work/ours72-%d.png" 2>/dev/null; then
        echo "FAIL: $name: render failed"
        fail=1
        continue
    fi
    raster 72 "$work/ref72.png"
    size_ours=$(/usr/bin/identify -format '%wx%h' "$work/ours72-1.png")
    size_ref=$(/usr/bin/identify -format '%wx%h' "$work/ref72.png")
    [ "$size_ours" = "$size_ref" ] || { echo "FAIL: $name: $size_ours pixels, Ghostscript rasters $size_ref"; fail=1; }
    # The pixels at 150 dpi. Hairlines come out lighter in MuPDF than in Ghostscript: compare
    # eighth-size copies of the common area, where they average out, allowing one pixel in 100.
    "$bin" render "$file" --pages 1 --dpi 150 -o "$work/ours-%d.png" 2>/dev/null || { echo "FAIL: $name: render failed"; fail=1; continue; }
    raster 150 "$work/ref.png"
    common=$(/usr/bin/identify -format '%w %h\n' "$work/ours-1.png" "$work/ref.png" |
             awk 'NR == 1 { w = $1; h = $2 } NR == 2 { print (w < $1 ? w : $1) "x" (h < $2 ? h : $2) }')
    for side in ours ref; do
        /usr/bin/convert "$work/$side$([ $side = ours ] && echo -1).png" -crop "$common+0+0" +repage -scale 12.5% \
            "$work/$side-small.png" 2>/dev/null
    done
    differing=$(/usr/bin/compare -metric AE -fuzz 10% "$work/ours-small.png" "$work/ref-small.png" null: 2>&1 | cut -d' ' -f1)
    total=$(/usr/bin/identify -format '%[fx:w*h]' "$work/ours-small.png")
    if [ "$(awk -v d="$differing" -v t="$total" 'BEGIN { print (d * 100 > t) ? 1 : 0 }')" != 0 ]; then
        echo "FAIL: $name: $differing of $total pixels differ from Ghostscript's raster"
        fail=1
    fi
done

# The text of the converted PDF comes through.
"$bin" text "$corpus/eps/gnuplot-non-zero-bbox.eps" >"$work/text" 2>/dev/null || { echo "FAIL: text failed"; fail=1; }
grep -q "Interlocking Tori" "$work/text" || { echo "FAIL: the plot's title is not in its text"; fail=1; }

# Without Ghostscript: refused, and the refusal says why.
if PATH="$work/empty-bin" "$bin" info "$corpus/eps/tiger.eps" >/dev/null 2>"$work/refusal"; then
    echo "FAIL: opened without Ghostscript"
    fail=1
fi
grep -q "PostScript is unsupported here: no Ghostscript" "$work/refusal" ||
    { echo "FAIL: the refusal does not say why: $(cat "$work/refusal")"; fail=1; }

leftovers=$(ls -A "$work/tmp")
[ -z "$leftovers" ] || { echo "FAIL: left in the temporary folder: $leftovers"; fail=1; }

[ $fail -eq 0 ] && echo "PASS"
exit $fail
