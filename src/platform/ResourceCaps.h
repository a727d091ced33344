// The caps on what a header or a compressed stream can make us allocate, for every decoder,
// decompressor and archive reader (the one place that states them; the README lists them).
//
// A header is hostile input: each reader compares what it claims with the cap below *before*
// allocating, and stops a decompressor as soon as its output passes the cap. What is refused
// fails as that reader documents: an image does not decode (its page prints blank), an archive
// entry does not extract, a book whose text passes its cap does not open (or, for books made of
// many chapters, stops at the last chapter that fits).
#pragma once

#include <cstddef>
#include <cstdint>

// Pixels of one decoded picture: image files and their frames (BMP, GIF, JPEG, JPEG XR, PNG,
// TGA, TIFF, WebP, JPEG 2000), comic-book pages, pictures inside e-books, and DjVu pages as their
// header states them. 1 GiB at 4 bytes a pixel; every decoder also checks that the encoded bytes
// can plausibly fill what it allocates.
constexpr uint64_t kMaxBitmapPixels = uint64_t(1) << 28;

// Bytes of one unpacked archive entry, whatever the format (ZIP, RAR, 7z, tar through unarr or
// libarchive) unless its reader sets a smaller one: comic-book pages, XPS parts (also a part
// split into pieces). No picture a decoder accepts needs more than its largest bitmap stored raw
// plus a header; entries that declare more are refused before anything is inflated, entries
// that inflate to more than they declare are stopped at the declared size.
constexpr size_t kMaxArchiveEntryBytes = size_t(kMaxBitmapPixels) * 4 + (size_t(1) << 20);

// Bytes of one object inside a CHM file (a page, a picture, the table of contents).
constexpr size_t kMaxChmObjectBytes = size_t(128) << 20;

// Bytes of the decoded text of one e-book: Mobipocket (PalmDoc and HUFF/CDIC records), PalmDoc
// and TealDoc, TCR, the HTML of an EPUB's spine, a FictionBook, the pages of a CHM gathered for
// printing, a plain-text or single HTML file. About a hundred times the longest novels. It is
// also the entry cap of EPUB and zipped FictionBook archives: no chapter or picture needs more.
constexpr size_t kMaxBookTextBytes = size_t(256) << 20;

// Bytes of the expanded HUFF/CDIC dictionary entries a Mobipocket decoder keeps for reuse.
constexpr size_t kMaxHuffExpansionBytes = size_t(64) << 20;

// Bytes of a gzip-compressed PostScript file unpacked into a temporary file (disk, not memory).
constexpr uint64_t kMaxUnpackedPostScriptBytes = uint64_t(4) << 30;

// Bytes of one rendered page bitmap (4 bytes a pixel; a whole A3 sheet at 1200 dpi fits): a
// page asked for larger at its zoom renders as nothing rather than being attempted.
constexpr uint64_t kMaxRenderBitmapBytes = uint64_t(1) << 31;

// Bytes MuPDF may ask for in one allocation in our contexts (utils/MupdfAllocator.h): the
// largest bitmap at 4 bytes a pixel plus a header. Only the page bitmap an engine sized itself
// (and page-sized layers while it is drawn) may be larger, up to kMaxRenderBitmapBytes.
constexpr size_t kMaxCodecAllocationBytes = size_t(kMaxBitmapPixels) * 4 + (size_t(1) << 20);
