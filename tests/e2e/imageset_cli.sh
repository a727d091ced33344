#!/bin/sh
# vrelprint info, render and topdf on comic books, image folders and images: page counts agree
# with the archive listing, conversions agree with pdfinfo and pdfimages, and engines that
# cannot convert say so and fail.
set -u
bin="$VREL_BINARY_DIR/vrelprint"
corpus="$VREL_CORPUS_DIR"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

for file in cbz/captain-science-001-comicinfo.cbz cbz/macos-resource-fork-entries.cbz \
            cbr/captain-science-001-rar5.cbr cb7/captain-science-001.cb7 cbt/captain-science-001-xz.cbt; do
    # Image entries whose last component does not begin with a dot.
    expected=$(bsdtar -tf "$corpus/$file" 2>/dev/null | grep -iE '\.(jpe?g|png|gif|bmp|webp)$' | grep -vE '(^|/)\.' | wc -l)
    info=$("$bin" info "$corpus/$file" 2>/dev/null)
    kind=$(printf '%s\n' "$info" | sed -n 's/^Kind: //p')
    pages=$(printf '%s\n' "$info" | sed -n 's/^Pages: //p')
    if [ "$kind" != "comic book" ] || [ "$pages" != "$expected" ]; then
        echo "FAIL: $file: kind '$kind', $pages pages; the archive lists $expected images"
        fail=1
    fi
    if ! "$bin" topdf "$corpus/$file" -o "$work/book.pdf" 2>/dev/null; then
        echo "FAIL: $file: topdf failed"
        fail=1
        continue
    fi
    pdfpages=$(pdfinfo "$work/book.pdf" 2>/dev/null | awk '/^Pages:/ { print $2 }')
    # The JPEG pages go in as they are.
    jpegs=$(pdfimages -list "$work/book.pdf" 2>/dev/null | awk 'NR > 2 && $9 == "jpeg"' | wc -l)
    if [ "$pdfpages" != "$expected" ] || [ "$jpegs" != "$expected" ]; then
        echo "FAIL: $file: the PDF has $pdfpages pages and $jpegs JPEG images, expected $expected"
        fail=1
    fi
done

title=$("$bin" topdf "$corpus/cbr/captain-science-001-rar5.cbr" -o "$work/titled.pdf" 2>/dev/null &&
        pdfinfo "$work/titled.pdf" | sed -n 's/^Title: *//p')
if [ "$title" != "The Beginning; The End" ]; then
    echo "FAIL: the comic's title did not reach the PDF: '$title'"
    fail=1
fi

# A folder: natural order, and every image converted.
mkdir "$work/folder"
# Copies, not links: a folder's links that lead out of it are not followed.
cp "$corpus/png/palette-basn3p08.png" "$work/folder/page 10.png"
cp "$corpus/jpeg/baseline-ijg-testorig.jpg" "$work/folder/page 9.jpg"
cp "$corpus/gif/hopper-static.gif" "$work/folder/page 1.gif"
echo "not a page" > "$work/folder/notes.txt"
labels=$("$bin" info "$work/folder" | sed -n 's/^Labels: //p')
if [ "$labels" != "1=page 1, 2=page 9, 3=page 10" ]; then
    echo "FAIL: folder labels: '$labels'"
    fail=1
fi
if ! "$bin" topdf "$work/folder" -o "$work/folder.pdf" ||
   [ "$(pdfinfo "$work/folder.pdf" | awk '/^Pages:/ { print $2 }')" != 3 ]; then
    echo "FAIL: the folder did not convert to a 3-page PDF"
    fail=1
fi
if ! "$bin" render "$work/folder" --pages 2 -o "$work/folder-%d.png" ||
   [ "$(/usr/bin/identify -format '%wx%h' "$work/folder-2.png")" != "227x149" ]; then
    echo "FAIL: page 2 of the folder did not render as the 227x149 JPEG at 96 dpi"
    fail=1
fi

# A multi-frame image converts with every frame.
if ! "$bin" topdf "$corpus/tiff/multipage-3-frames.tiff" -o "$work/tiff.pdf" ||
   [ "$(pdfinfo "$work/tiff.pdf" | awk '/^Pages:/ { print $2 }')" != 3 ]; then
    echo "FAIL: the 3-frame TIFF did not convert to 3 pages"
    fail=1
fi

# Engines without a conversion say so.
if "$bin" topdf "$corpus/djvu/emerg01-single-page-color.djvu" -o "$work/no.pdf" 2>"$work/err"; then
    echo "FAIL: topdf of a DjVu document claimed success"
    fail=1
elif ! grep -q "cannot convert" "$work/err" || [ -e "$work/no.pdf" ]; then
    echo "FAIL: topdf of a DjVu document: '$(cat "$work/err")'"
    fail=1
fi
if "$bin" topdf "$work/missing.cbz" -o "$work/no.pdf" 2>/dev/null; then
    echo "FAIL: topdf of a missing file claimed success"
    fail=1
fi
exit $fail
