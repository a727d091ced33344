# Shared by the e-book end-to-end scripts (sourced): text order, printed sheets, sheet brightness.
# The caller sets bin (the vrelprint binary) and fail (0), and keeps its files in a temp folder.

# flatten_text IN OUT: the text on one line: line breaks and form feeds become spaces, runs collapse.
flatten_text() { tr '\n\f' '  ' <"$1" | tr -s ' ' >"$2"; }

# check_sentences TABLE DIR: every "book|sentence" row of TABLE appears in DIR/book.flat after
# the previous sentence of the same book; a FAIL line for each that does not (fail=1).
check_sentences() {
    last_book=""
    last_offset=-1
    while IFS='|' read -r name sentence; do
        [ "$name" = "$last_book" ] || last_offset=-1
        last_book=$name
        offset=$(grep -b -o -F -- "$sentence" "$2/$name.flat" 2>/dev/null | awk -F: -v after="$last_offset" '$1 > after { print $1; exit }')
        if [ -z "$offset" ]; then
            echo "FAIL: $name: \"$sentence\" missing or out of order"
            fail=1
        else
            last_offset=$offset
        fi
    done <"$1"
}

# check_info_lines TABLE BOOK_DIR OUT_DIR [SUFFIX]: every "book|line" row of TABLE appears as
# written in `vrelprint info BOOK_DIR/book+SUFFIX` (kept as OUT_DIR/book.info).
check_info_lines() {
    while IFS='|' read -r name line; do
        [ -f "$3/$name.info" ] || "$bin" info "$2/$name${4:-}" >"$3/$name.info" 2>&1 || {
            echo "FAIL: vrelprint info $name failed"
            fail=1
        }
        grep -q -F -- "$line" "$3/$name.info" || { echo "FAIL: $name: no line \"$line\""; fail=1; }
    done <"$1"
}

# sheets_of FILE: the number of sheets in a document the test printer received.
sheets_of() {
    case $(head -c 4 "$1") in
        %PDF) pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }' ;;
        RaS2) grep -a -o PwgRaster "$1" | wc -l ;;
        *) echo unknown ;;
    esac
}

# print_and_count BOOK URI SPOOL LOG [SETTINGS]: prints the book onto the test printer (by its
# own pages unless SETTINGS say otherwise: vrelprint lays e-books out for the sheet by default)
# and checks that the printer received one sheet per page `vrelprint info` counts with the same
# settings.
print_and_count() {
    name=$(basename "$1")
    settings=${5:-layout=book}
    pages=$("$bin" info -s "$settings" "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }')
    before=$(ls "$3" | grep -v '\.prn$' | wc -l)
    if ! "$bin" -q -s "$settings" -p "$2" "$1" >"$4" 2>&1; then
        echo "FAIL: $name did not print: $(cat "$4")"
        fail=1
        return
    fi
    # The printer keeps each document; wait for the new one to be complete.
    doc=""
    now=$before
    i=0
    while [ $i -lt 100 ]; do
        doc=$(ls -t "$3" | grep -v '\.prn$' | head -1)
        now=$(ls "$3" | grep -v '\.prn$' | wc -l)
        [ "$now" -gt "$before" ] && ls "$3" | grep -q "\.prn$" && break
        i=$((i + 1))
        sleep 0.1
    done
    if [ -z "$doc" ] || [ "$now" -le "$before" ]; then
        echo "FAIL: $name: the printer received no document"
        fail=1
        return
    fi
    sleep 0.2
    sheets=$(sheets_of "$3/$doc")
    if [ -z "$pages" ] || [ "$sheets" != "$pages" ]; then
        echo "FAIL: $name: $sheets sheets printed, the book has $pages pages"
        fail=1
    fi
}

# mean_gray FILE [GRAVITY GEOMETRY]: mean brightness (0 black .. 1 white) of a picture or a part of it.
mean_gray() {
    if [ $# -ge 3 ]; then
        /usr/bin/convert "$1" -gravity "$2" -crop "$3" +repage -colorspace Gray -format '%[fx:mean]' info:
    else
        /usr/bin/convert "$1" -colorspace Gray -format '%[fx:mean]' info:
    fi
}

# sheet_png BOOK PAGE OUT WORK: prints the book's own pages to PDF (in folder WORK), rasterises
# one sheet and trims it to the page.
sheet_png() {
    "$bin" -q -s layout=book -p "PDF:$4/sheet.pdf" "$1" >/dev/null 2>&1 &&
        pdftoppm -f "$2" -l "$2" -r 40 -png -singlefile "$4/sheet.pdf" "$4/sheet" &&
        /usr/bin/convert "$4/sheet.png" -trim +repage "$3"
}
