#!/usr/bin/env python3
# Builds one seed folder per fuzz harness from the sample documents: copies of the files that fit,
# parts pulled out of archives, and framed inputs for the harnesses that read a header first.
#
# usage: make-seeds.py CORPUS_DIR FIXTURES_DIR OUT_DIR HARNESS...
# The sample documents are only read; every seed is written under OUT_DIR/HARNESS/, named by the
# SHA-1 of its content (as libFuzzer names what it adds), so a crashing seed can be found again.
import hashlib
import os
import struct
import sys
import zipfile

MAX_SEED = 1 << 20  # libFuzzer cuts longer inputs anyway

IMAGES = ["bmp", "gif", "jp2", "jpeg", "jxr", "png", "tga", "tiff", "webp"]
COMICS = ["cb7", "cbr", "cbt", "cbz"]


def files_in(corpus, *folders):
    found = []
    for folder in folders:
        root = os.path.join(corpus, folder)
        for dirpath, _, names in os.walk(root):
            for name in sorted(names):
                found.append(os.path.join(dirpath, name))
    return sorted(found)


def read(path, limit=MAX_SEED):
    with open(path, "rb") as f:
        return f.read(limit)


def zip_parts(path, suffixes, limit=64 * 1024):
    """Members of a ZIP whose names end in one of the suffixes (small ones only)."""
    parts = []
    try:
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                if info.filename.lower().endswith(suffixes) and info.file_size <= limit:
                    parts.append(z.read(info))
    except (zipfile.BadZipFile, OSError, NotImplementedError, RuntimeError):
        pass
    return parts


def palm_records(data):
    """The records of a Palm database, or [] when the header does not hold together."""
    if len(data) < 78:
        return []
    count = struct.unpack(">H", data[76:78])[0]
    offsets = []
    for i in range(count):
        pos = 78 + 8 * i
        if pos + 4 > len(data):
            return []
        offsets.append(struct.unpack(">I", data[pos:pos + 4])[0])
    offsets.append(len(data))
    return [data[offsets[i]:offsets[i + 1]] for i in range(count) if offsets[i] <= offsets[i + 1] <= len(data)]


def text_samples(corpus):
    return [read(p, 16 * 1024) for p in files_in(corpus, "text")]


def markup_samples(corpus):
    seeds = [read(p, 256 * 1024) for p in files_in(corpus, "html", "fb2")]
    for book in files_in(corpus, "epub"):
        seeds += zip_parts(book, (".xhtml", ".html", ".opf", ".ncx", ".xml"))
    for doc in files_in(corpus, "xps"):
        seeds += zip_parts(doc, (".fpage", ".fdoc", ".fdseq", ".rels", ".xml"))
    return seeds


def style_samples(corpus):
    seeds = []
    for book in files_in(corpus, "epub"):
        seeds += zip_parts(book, (".css",))
    for page in files_in(corpus, "html"):
        data = read(page)
        start = data.find(b"<style")
        while start >= 0:
            body = data.find(b">", start) + 1
            end = data.find(b"</style", body)
            if body <= 0 or end < 0:
                break
            seeds.append(data[body:end])
            start = data.find(b"<style", end)
    seeds.append(b'p { margin: 1em 0 } h1, h2.title > em { font-weight: bold; text-align: center }')
    return seeds


def address_frames(corpus):
    """Text as the address detector's 4-byte groups: character, left, top, height."""
    seeds = []
    for text in text_samples(corpus)[:4]:
        frame = bytearray()
        col = line = 0
        for byte in text[:3000]:
            if byte == 10:
                line, col = line + 1, 0
                continue
            frame += bytes([byte if byte < 0xF0 else 0x20, (col * 6) % 256, (line * 12) % 256, 12])
            col += 1
        seeds.append(bytes(frame))
    seeds.append(b"".join(bytes([c, 6 * i, 10, 12]) for i, c in enumerate(b"1 Main Street, Springfield 12345")))
    return seeds


def huff_frames(corpus):
    """The Huffman tables, dictionaries and text records of the HUFF/CDIC books, in the harness's frame."""
    seeds = []
    for book in files_in(corpus, "mobi"):
        records = palm_records(read(book, 64 << 20))
        huff = [r for r in records if r[:4] == b"HUFF" and len(r) >= 24 + 1280]
        cdic = [r for r in records if r[:4] == b"CDIC" and len(r) >= 16]
        if not huff or not cdic:
            continue
        tables = huff[0][24:24 + 1280]
        bits = struct.unpack(">I", cdic[0][12:16])[0]
        dicts = b"".join(r[16:] for r in cdic[:2])[:0xFFFF]
        for text in records[1:4]:
            head = bytes([1, bits % 17, len(dicts) >> 8, len(dicts) & 0xFF])
            seeds.append(head + tables + dicts + text[:4096])
            seeds.append(bytes([0, 8, 0, 0]) + text[:4096])
    seeds.append(bytes([0, 8, 0, 16]) + bytes(range(16)) + b"\x00\x10\x20\x80\xff" * 8)
    return seeds


def palmdoc_frames(corpus):
    """PalmDoc-compressed text records, behind a 4096-byte output limit."""
    seeds = []
    for book in files_in(corpus, "palmdoc", "mobi"):
        records = palm_records(read(book, 64 << 20))
        if len(records) < 2 or len(records[0]) < 2 or struct.unpack(">H", records[0][:2])[0] != 2:
            continue
        seeds += [b"\x10\x00" + r for r in records[1:4]]
    return seeds


def json_samples(corpus):
    seeds = [b"\x00" + part for comic in files_in(corpus, "cbz") for part in zip_parts(comic, (".xml",))]
    seeds.append(b'\x00{"appID":"x","lastModified":"2020","ComicBookInfo/1.0":{"series":"S","title":"T",'
                 b'"issue":1,"publicationYear":1950,"credits":[{"person":"A B","role":"Writer","primary":true}],'
                 b'"tags":["a","b"],"rating":4.5,"x":null,"y":[[],{}]}}')
    seeds.append(b'\x03[1, -2.5e3, "\\u00e9\\n", true, false, null]')
    return seeds


def shaping_frames(corpus):
    seeds = []
    for i, text in enumerate(text_samples(corpus)[:4]):
        wide = text[:2000].decode("latin-1").encode("utf-16-le")
        seeds.append(bytes([i * 9, 0x14 + (i & 1)]) + wide)
    seeds.append(b"\x02\x15" + "\u0645\u0631\u062d\u0628\u0627 abc \u05e9\u05dc\u05d5\u05dd \U0001F600".encode("utf-16-le"))
    return seeds


def seeds_for(name, corpus, fixtures):
    fixture = lambda *parts: [read(p) for p in files_in(fixtures, *parts)]
    whole = lambda *folders: [read(p) for p in files_in(corpus, *folders)]
    if name == "AddressDetectFuzzer":
        return address_frames(corpus)
    if name == "ArchiveFileFuzzer":
        prefix = {"cbz": [0, 1], "epub": [0, 1], "xps": [0], "cbr": [2], "cb7": [3], "cbt": [4]}
        seeds = [bytes([b]) + read(p) for folder, bs in prefix.items() for p in files_in(corpus, folder) for b in bs]
        return seeds + [read(os.path.join(fixtures, "archive-rar5-libarchive-huge-allocation.bin"))]
    if name in ("CharRefsFuzzer", "MarkupTokenizerFuzzer", "MarkupTreeFuzzer", "PageComposerFuzzer"):
        return markup_samples(corpus)
    if name == "ChmReaderFuzzer":
        return whole("chm")
    if name == "CodePageFuzzer":
        # 0: UTF-8, 1: Windows-1252, 21: UTF-16, 11: Shift-JIS
        return [bytes([b]) + t for t in text_samples(corpus) for b in (0, 1, 21, 11)]
    if name == "ComicBookFuzzer":
        return whole(*COMICS)
    if name == "DjVuEngineFuzzer":
        return whole("djvu") + fixture("djvu")
    if name == "EpubReaderFuzzer":
        return whole("epub")
    if name == "Fb2ReaderFuzzer":
        return whole("fb2")
    if name == "FormatTextFuzzer":
        return [t[:4096] + b"\x01" + sep for t in text_samples(corpus) for sep in (b",", b" ", b"\r\n")]
    if name == "HuffCdicFuzzer":
        return huff_frames(corpus)
    if name in ("ImageDecodeFuzzer", "ImageSizeFuzzer", "ImageFileFuzzer"):
        return whole(*IMAGES) + fixture("image")
    if name == "JsonParserFuzzer":
        return json_samples(corpus)
    if name == "MobiReaderFuzzer":
        return whole("mobi", "palmdoc")
    if name == "PalmDocFuzzer":
        return palmdoc_frames(corpus)
    if name in ("PdfEngineFuzzer", "PdfPageContentFuzzer"):
        return whole("pdf")
    if name == "PlainTextReaderFuzzer":
        return [bytes([b]) + t for t in text_samples(corpus) for b in (0, 1, 2)]
    if name == "PrintSettingsFuzzer":
        return [b"\x0a\x00" + s for s in (b"1-3,5,odd,fit,2x", b"even,noscale,duplexshort,paper=A4,bin=2",
                                          b"3-1,7,layout=book,monochrome,fontsize=12.5", b"shrink,color,1000x,paper=foo")]
    if name == "PsHeaderFuzzer":
        return [read(p, 64 * 1024) for p in files_in(corpus, "ps", "eps")]
    if name == "ScanTextFuzzer":
        return [b"%d-%d%$\n12-34", b"%u,%f %s\n7,2.5 word", b"%x %c%S%$\n1f z wide", b"%?%d %_%$\n  42 "]
    if name == "StyleSheetFuzzer":
        return style_samples(corpus)
    if name == "TcrFuzzer":
        return [b"!!8-Bit!!" + bytes(range(256)) + t for t in text_samples(corpus)[:3]]
    if name == "TextShapingFuzzer":
        return shaping_frames(corpus)
    if name == "TgaFuzzer":
        return whole("tga")
    if name == "UnpackRecordFuzzer":
        return [b"\x00" + layout + b"\x00" + bytes(range(64)) for layout in (b"32b2w6d8b2dw", b"d2w4b", b"q", b"3d")] + \
               [b"\x05" + b"2dw\x00" + bytes(range(40))]
    if name == "XpsEngineFuzzer":
        parts = b"[Content_Types].xml\x00<Types/>\x00Documents/1/Pages/1.fpage\x00" \
                b"<FixedPage Width=\"100\" Height=\"100\"><Path Data=\"M 0,0 L 10,10\" Fill=\"#f00\"/></FixedPage>\x00"
        return whole("xps") + fixture("xps") + [parts]
    return []


def main():
    corpus, fixtures, out = sys.argv[1:4]
    for name in sys.argv[4:]:
        folder = os.path.join(out, name)
        os.makedirs(folder, exist_ok=True)
        for seed in seeds_for(name, corpus, fixtures):
            if not seed:
                continue
            seed = seed[:MAX_SEED]
            with open(os.path.join(folder, hashlib.sha1(seed).hexdigest()), "wb") as f:
                f.write(seed)
        print(name, len(os.listdir(folder)))


if __name__ == "__main__":
    main()
