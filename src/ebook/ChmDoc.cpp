// CHM help files over chmlib: opening, objects, topic numbers, sitemaps, the page gatherer, the
// picture cache and the formatter subclass.
#include "ebook/ChmDoc.h"

#include <chm_lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ebook/BookHelpers.h"
#include "platform/CodePages.h"
#include "platform/Files.h"
#include "platform/ResourceCaps.h"
#include "utils/FileUtils.h"
#include "utils/MarkupTokenizer.h"
#include "utils/MarkupTree.h"
#include "utils/ScanText.h"

namespace {

// The text helpers return malloc'd buffers, so these owners must release them with free and not
// with delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;
using HeapWide = std::unique_ptr<WCHAR, FreeDeleter>;

// Sitemaps nest lists; deeper levels than this are not walked (the stack stays bounded).
constexpr int kMaxSitemapDepth = 128;

// Reading byte by byte works at unaligned offsets and on either byte order. The casts come before
// the shifts, since a promoted int shifted by 24 could run into the sign bit. The caller makes
// sure that four bytes exist.
uint32_t ReadLe32(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t)u[0] | (uint32_t)u[1] << 8 | (uint32_t)u[2] << 16 | (uint32_t)u[3] << 24;
}

uint16_t ReadLe16(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return (uint16_t)(u[0] | u[1] << 8);
}

// "/" in front of a relative path; "///x" becomes "/x".
std::string NormalizedObjectPath(const char* path) {
    // A null or empty path becomes "/", and "a.htm" becomes "/a.htm". Exactly two leading slashes
    // are left as they are.
    std::string result = path ? path : "";
    if (result.empty() || result[0] != '/') result.insert(0, "/");
    if (result.compare(0, 3, "///") == 0) result.erase(0, 2);
    return result;
}

// The zero-terminated string at offset inside a zero-terminated buffer, or "" past its end.
std::string StringAt(const char* strings, size_t length, uint32_t offset) {
    // Offsets come from the file, so one past the end gives "". strnlen stops at the end of the
    // block even when the last string has no terminator.
    if (!strings || offset >= length) return std::string();
    return std::string(strings + offset, strnlen(strings + offset, length - offset));
}

bool EndsWithIgnoringCase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    // The size test has to come first, or the pointer could start before the string.
    return s.size() >= n && CompareTextIgnoringCase(s.c_str() + s.size() - n, suffix) == 0;
}

// Only A to Z change, so the bytes of UTF-8 sequences stay intact and the locale has no influence.
std::string LowerCase(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    }
    return s;
}

bool HasUtf8Bom(const char* s, size_t len) {
    return len >= 3 && (unsigned char)s[0] == 0xEF && (unsigned char)s[1] == 0xBB && (unsigned char)s[2] == 0xBF;
}

// The code page named by the first Content-Type meta tag of a page's first 1024 bytes, or 0.
UINT PageCharsetCodePage(const char* page, size_t length) {
    // This search runs to the zero byte that ReadObject puts behind each object, and it spares
    // pages without the word a tokenizer pass.
    if (!FindTextIgnoringCase(page, "charset=")) return 0;
    MarkupTokenizer parser(page, length < 1024 ? length : 1024);
    for (MarkupToken* t; (t = parser.NextToken());) {
        if (t->kind != TokOpen && t->kind != TokSelfClosed) continue;
        if (t->tag != TagId_Meta) continue;
        TagAttribute* equiv = t->FindAttribute("http-equiv");
        // Attribute values come with a length, so the twelve characters of "Content-Type" are
        // copied into a string of their own before the comparison.
        if (!equiv || equiv->valueLength != 12 || CompareTextIgnoringCase(std::string(equiv->value, 12).c_str(), "Content-Type") != 0)
            continue;
        TagAttribute* content = t->FindAttribute("content");
        if (!content) continue;
        std::string value(content->value, content->valueLength);
        char* type = nullptr;
        char* name = nullptr;
        UINT codePage = 0;
        // A value such as "text/html; charset=windows-1251" yields the name that is looked up,
        // here 1251. A name missing from the table gives 0. The first Content-Type tag settles the
        // result either way, and PageToUtf8 turns a 0 into the CHM's code page.
        if (ScanText(value.c_str(), "%S;%_charset=%S", &type, &name) && name) {
            codePage = ChmCharsetCodePage(name, std::strlen(name));
        }
        std::free(type);
        std::free(name);
        return codePage;
    }
    return 0;
}

// The page as UTF-8 (malloc'd): its own charset, else the CHM's code page.
char* PageToUtf8(const char* page, size_t length, UINT chmCodePage) {
    // The byte-order mark outranks the page's charset and is cut off, so that it does not end up
    // in the middle of the joined book.
    if (HasUtf8Bom(page, length)) return CopyPrefix(page + 3, length - 3);
    UINT codePage = PageCharsetCodePage(page, length);
    if (!codePage) codePage = chmCodePage;
    if (codePage == CP_UTF8) return CopyPrefix(page, length);
    // RecodeToUtf8 gets no length, so it depends on the zero byte that ends the page.
    return RecodeToUtf8(page, codePage);
}

// Value of a param child's "value" attribute, decoded from the node's code page.
std::u16string ParamValue(const MarkupNode* param) {
    // A missing attribute gives the same empty string as an empty one; the callers treat both
    // alike.
    HeapWide value(NodeAttributeValue(param, "value"));
    return value ? std::u16string(value.get()) : std::u16string();
}

// A sitemap target keeps only what follows "::/" (a path inside another CHM).
std::u16string SitemapTarget(std::u16string target) {
    // "ms-its:help.chm::/topic.htm" becomes "topic.htm". A target without the marker is returned
    // whole.
    size_t pos = target.find(u"::/");
    if (pos != std::u16string::npos) target.erase(0, pos + 3);
    return target;
}

// Walks the lists of a contents or index file and reports entries to the sink in document order,
// parents before children. WalkList follows the nesting, and ReadEntry reads the param tags of one
// object. The sink is kept as a reference, so it must outlive the walker.
class SitemapWalker {
public:
    SitemapWalker(const ChmReader::EntrySink& sink, bool isIndex) : sink(sink), isIndex(isIndex) {}

    void WalkList(const MarkupNode* ul, int level) {
        if (level > kMaxSitemapDepth) return;
        // Lists that directly follow each other are read as one; the first sibling that is not a
        // ul ends the walk at this level.
        for (; ul && ul->tag == TagId_Ul; ul = ul->nextSibling) {
            for (const MarkupNode* li = ul->firstChild; li; li = li->nextSibling) {
                if (li->tag != TagId_Li) continue;
                const MarkupNode* object = FirstChild(li, TagId_Object);
                // An li without an object, or whose object has no name, is skipped together with
                // the lists nested in it.
                if (!object || !ReadEntry(object, level)) continue;
                const MarkupNode* nested = FirstChild(li, TagId_Ul);
                // The nested list may lie inside the li or directly behind it. In the second form
                // the loop over the items meets the ul again, but passes over it because it is not
                // an li, so it is not walked twice.
                if (!nested && li->nextSibling && li->nextSibling->tag == TagId_Ul) nested = li->nextSibling;
                if (nested) WalkList(nested, level + 1);
            }
        }
    }

    bool ReadEntry(const MarkupNode* object, int level) { return isIndex ? IndexEntry(object, level) : TocEntry(object, level); }

private:
    static const MarkupNode* FirstChild(const MarkupNode* parent, TagId tag) {
        for (const MarkupNode* n = parent->firstChild; n; n = n->nextSibling) {
            if (n->tag == tag) return n;
        }
        return nullptr;
    }

    static bool ParamNameIs(const MarkupNode* param, const char* name) {
        const char* value = param->RawAttribute("name");
        return value && CompareTextIgnoringCase(value, name) == 0;
    }

    // The params may come in any order, and a repeated one replaces the earlier value. A title
    // without a target is still an entry and goes out with a null target; a target without a title
    // is not an entry.
    bool TocEntry(const MarkupNode* object, int level) {
        std::u16string title, target;
        bool hasTitle = false;
        for (const MarkupNode* p = object->firstChild; p; p = p->nextSibling) {
            if (p->tag != TagId_Param) continue;
            if (ParamNameIs(p, "Name")) {
                title = ParamValue(p);
                hasTitle = true;
            } else if (ParamNameIs(p, "Local")) {
                target = SitemapTarget(ParamValue(p));
            }
        }
        if (!hasTitle) return false;
        // Both strings are locals, so the pointers hold only until the sink returns.
        sink(title.c_str(), target.empty() ? nullptr : target.c_str(), level);
        return true;
    }

    // Here the order of the params matters. Each Local is paired with the last Name before it, and
    // a Local ahead of any Name is dropped. The first Name doubles as the keyword when no Keyword
    // came before it.
    bool IndexEntry(const MarkupNode* object, int level) {
        std::u16string keyword, name;
        bool hasKeyword = false, hasName = false;
        std::vector<std::pair<std::u16string, std::u16string>> pairs;
        for (const MarkupNode* p = object->firstChild; p; p = p->nextSibling) {
            if (p->tag != TagId_Param) continue;
            if (ParamNameIs(p, "Keyword")) {
                keyword = ParamValue(p);
                hasKeyword = true;
            } else if (ParamNameIs(p, "Name")) {
                name = ParamValue(p);
                hasName = true;
                if (!hasKeyword) {
                    keyword = name;
                    hasKeyword = true;
                }
            } else if (ParamNameIs(p, "Local") && hasName) {
                pairs.emplace_back(name, SitemapTarget(ParamValue(p)));
            }
        }
        if (!hasKeyword) return false;
        // The argument is taken by reference so that the pointer refers to the string inside pairs
        // and not to a temporary copy.
        auto target = [](const std::u16string& t) { return t.empty() ? nullptr : t.c_str(); };
        // A keyword with one topic leads straight to it. With several, it becomes a heading
        // without a target and the topics go one level below: "print" at level 1 with "Setup" and
        // "Preview" puts both of them at level 2. Without any topic the heading stands alone.
        if (pairs.size() == 1) {
            sink(keyword.c_str(), target(pairs[0].second), level);
        } else {
            sink(keyword.c_str(), nullptr, level);
            for (const auto& pair : pairs) sink(pair.first.c_str(), target(pair.second), level + 1);
        }
        return true;
    }

    const ChmReader::EntrySink& sink;
    bool isIndex;
};

// What CheckChmFile found out; Load copies it into the reader, where ReadObject uses it as its
// limits. The defaults mean refusal, so an early return needs to set nothing. compressionUsable
// concerns only the compressed objects, while sound decides about the whole file.
struct ChmFileCheck {
    bool sound = false;
    uint64_t fileSize = 0;
    bool compressionUsable = false;
    uint64_t uncompressedSize = 0;  // of the compressed section
    uint64_t entries = 0;           // in all directory chunks of the file
};

uint64_t ReadLe64(const char* p) {
    return (uint64_t)ReadLe32(p) | (uint64_t)ReadLe32(p + 4) << 32;
}

// The variable-length integers of directory entries: 7 bits a byte, high bit set on all but the
// last. False when they run past end.
bool ParseEncInt(const char*& p, const char* end, uint64_t* value) {
    *value = 0;
    // The most significant bits come first: 0x81 0x00 gives 1 * 128 + 0 = 128. p moves past the
    // bytes read, so the next field starts where this one ended.
    while (p < end) {
        unsigned char c = (unsigned char)*p++;
        *value = *value << 7 | (c & 0x7F);
        if (!(c & 0x80)) return true;
    }
    return false;
}

// Whether the LZX parameters make sense: chmlib divides by them and allocates what they say.
bool CompressionParametersSound(const std::string& control, const std::string& reset, uint64_t fileSize,
                                uint64_t* uncompressedSize) {
    // The sizes are tested first because the fixed offsets below reach byte 23 of control and byte
    // 39 of reset.
    if (control.size() < 0x18 || reset.size() < 0x28 || control.compare(4, 4, "LZXC") != 0) return false;
    uint32_t version = ReadLe32(control.data() + 8);
    uint64_t resetInterval = ReadLe32(control.data() + 12);
    uint64_t windowSize = ReadLe32(control.data() + 16);
    uint64_t windowsPerReset = ReadLe32(control.data() + 20);
    if (version == 2) {
        // Version 2 counts in units of 0x8000 bytes, so a window of 2 means 65536. The values were
        // read as 32 bits but are held in 64, so the product cannot overflow.
        resetInterval *= 0x8000;
        windowSize *= 0x8000;
    } else if (version != 1) {
        return false;
    }
    // LZX windows are 2^15 to 2^21 bytes; resets fall on whole half windows.
    if (windowSize < 0x8000 || windowSize > 0x200000 || (windowSize & (windowSize - 1)) != 0) return false;
    // windowSize is at least 0x8000 by now, so the half window is not zero and the remainder is
    // defined. With a window of 0x10000, an interval of 0x8000 passes and one of 0x4000 does not.
    if (resetInterval == 0 || resetInterval % (windowSize / 2) != 0 || windowsPerReset == 0) return false;
    if (resetInterval / (windowSize / 2) * windowsPerReset > 0x10000) return false;
    uint64_t blockCount = ReadLe32(reset.data() + 4);
    uint64_t uncompressed = ReadLe64(reset.data() + 16);
    uint64_t compressed = ReadLe64(reset.data() + 24);
    uint64_t blockLength = ReadLe64(reset.data() + 32);
    // The unpacked size must fit the declared blocks: three blocks allow at most 98304 bytes.
    // blockLength is tested first, so the product of a 32-bit count and 0x8000 cannot overflow.
    if (blockLength != 0x8000 || compressed > fileSize || uncompressed > blockCount * blockLength) return false;
    *uncompressedSize = uncompressed;
    return true;
}

// Whether every compressed block fits the buffer chmlib reads it into (the block length and
// 6144 bytes): chmlib takes each block's extent from the reset table's offsets, the last one's
// from the compressed length, and reads that much without checking. `offsets` holds the table's
// entries as they lie in the file.
bool CompressedBlocksSound(const std::string& reset, const std::string& offsets) {
    // The caller passes a reset table of 0x28 bytes that CompressionParametersSound has accepted,
    // which is why these fields are read without a size test.
    uint64_t blockCount = ReadLe32(reset.data() + 4);
    uint64_t compressed = ReadLe64(reset.data() + 24);
    uint64_t limit = ReadLe64(reset.data() + 32) + 6144;
    if (offsets.size() < blockCount * 8) return false;
    for (uint64_t i = 0; i < blockCount; i++) {
        uint64_t start = ReadLe64(offsets.data() + 8 * i);
        // A block ends where the next one starts. With offsets 0 and 5000 and a compressed length
        // of 9000, the two blocks take 5000 and 4000 bytes.
        uint64_t end = i + 1 < blockCount ? ReadLe64(offsets.data() + 8 * (i + 1)) : compressed;
        // Offsets that run backwards are refused before the subtraction, which is unsigned and
        // would wrap. The limit is 32768 + 6144 = 38912 bytes.
        if (end < start || end - start > limit) return false;
    }
    return true;
}

// Reads the header and the directory as chmlib will, before chmlib does: a name running past its
// directory chunk, oversized chunks, or compression parameters that make chmlib divide by zero
// or allocate gigabytes refuse the file.
ChmFileCheck CheckChmFile(const std::string& utf8Path) {
    ChmFileCheck check;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(utf8Path.c_str(), "rb"), std::fclose);
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return check;
    long end = std::ftell(f.get());
    if (end <= 0) return check;
    check.fileSize = (uint64_t)end;
    // Reads in this check go through here. The length is compared with what is left after the
    // offset, so no sum of two numbers from the file can wrap. False also covers a failed seek or
    // a short read.
    auto readAt = [&f, &check](uint64_t offset, uint64_t length, std::string& out) {
        if (offset > check.fileSize || length > check.fileSize - offset) return false;
        out.assign((size_t)length, '\0');
        return std::fseek(f.get(), (long)offset, SEEK_SET) == 0 && std::fread(out.data(), 1, out.size(), f.get()) == out.size();
    };
    std::string header;
    if (!readAt(0, 0x58, header) || header.compare(0, 4, "ITSF") != 0) return check;
    uint32_t version = ReadLe32(header.data() + 4);
    uint64_t dirOffset = ReadLe64(header.data() + 0x48);
    uint64_t dirLength = ReadLe64(header.data() + 0x50);
    uint64_t dataOffset = dirOffset + dirLength;
    // In version 3 the eight bytes behind the common header give the start of the data; otherwise
    // the data follows the directory directly.
    if (version == 3) {
        std::string extra;
        if (!readAt(0x58, 8, extra)) return check;
        dataOffset = ReadLe64(extra.data());
    }
    std::string itsp;
    if (dirLength < 0x54 || !readAt(dirOffset, 0x54, itsp) || itsp.compare(0, 4, "ITSP") != 0) return check;
    uint64_t blockLength = ReadLe32(itsp.data() + 16);
    // The lower bound of 20 is the longer of the two chunk headers, so blockLength - headerLength
    // below cannot go under zero. The upper bound keeps the chunk buffer to 1 MiB.
    if (blockLength < 20 || blockLength > (1 << 20)) return check;

    // An object's place as its directory entry gives it. Space 0 means stored uncompressed, and
    // start then counts from dataOffset.
    struct Unit {
        uint64_t space, start, length;
    };
    std::vector<Unit> controls, resets;
    // chmlib follows index entries to any chunk number, so every chunk-sized piece after the
    // directory header that reads as a chunk is checked, not only the ones the header counts.
    std::string chunk;
    // The read fails once less than a whole chunk is left in the file, which ends the loop. A
    // block length of at least 20 makes sure that each round moves forward.
    for (uint64_t at = dirOffset + 0x54; readAt(at, blockLength, chunk); at += blockLength) {
        bool listing = chunk.compare(0, 4, "PMGL") == 0;
        bool index = chunk.compare(0, 4, "PMGI") == 0;
        if (!listing && !index) continue;
        uint64_t freeSpace = ReadLe32(chunk.data() + 4);
        size_t headerLength = listing ? 20 : 8;
        // Entries lie between the chunk's header and its free space. A larger free space would put
        // chunkEnd before the first entry.
        if (freeSpace > blockLength - headerLength) return check;
        const char* p = chunk.data() + headerLength;
        const char* chunkEnd = chunk.data() + blockLength - freeSpace;
        while (p < chunkEnd) {
            uint64_t nameLength = 0, space = 0, start = 0, length = 0;
            // The name must fit both the limit chmlib sets for a path and the bytes left in the
            // chunk, and this is settled before the name is copied.
            if (!ParseEncInt(p, chunkEnd, &nameLength) || nameLength > CHM_MAX_PATHLEN ||
                nameLength > (uint64_t)(chunkEnd - p))
                return check;
            std::string name(p, (size_t)nameLength);
            p += nameLength;
            // An index entry has one number behind its name where a listing entry has three. It is
            // parsed only to find the next entry and does not count as an object.
            if (index) {
                if (!ParseEncInt(p, chunkEnd, &start)) return check;
                continue;
            }
            if (!ParseEncInt(p, chunkEnd, &space) || !ParseEncInt(p, chunkEnd, &start) ||
                !ParseEncInt(p, chunkEnd, &length))
                return check;
            // This total later limits the listing in ForEachHtmlObject.
            check.entries++;
            if (CompareTextIgnoringCase(name.c_str(), "::DataSpace/Storage/MSCompressed/ControlData") == 0)
                controls.push_back({space, start, length});
            if (CompareTextIgnoringCase(name.c_str(), "::DataSpace/Storage/MSCompressed/Transform/"
                                                      "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable") == 0)
                resets.push_back({space, start, length});
        }
    }
    check.sound = true;
    // chmlib uses the compressed section only when both descriptions lie uncompressed; every
    // copy of each must then be sound, whichever its index finds.
    bool usable = !controls.empty() && !resets.empty();
    for (const Unit& c : controls) usable = usable && c.space == 0;
    for (const Unit& r : resets) usable = usable && r.space == 0;
    // A file without a usable compressed section still opens; ReadObject then serves only its
    // uncompressed objects.
    if (!usable) return check;
    uint64_t uncompressed = 0;
    for (const Unit& c : controls) {
        for (const Unit& r : resets) {
            std::string control, reset, offsets;
            // The order inside this condition matters: the reset table must be read before its
            // fields at 12 and 4 can tell where the block offsets lie and how many there are, at
            // eight bytes each.
            if (c.length > 256 || dataOffset > check.fileSize || !readAt(dataOffset + c.start, c.length, control) ||
                !readAt(dataOffset + r.start, 0x28, reset) ||
                !CompressionParametersSound(control, reset, check.fileSize, &uncompressed) ||
                !readAt(dataOffset + r.start + ReadLe32(reset.data() + 12), (uint64_t)ReadLe32(reset.data() + 4) * 8,
                        offsets) ||
                !CompressedBlocksSound(reset, offsets)) {
                check.sound = false;
                return check;
            }
        }
    }
    check.compressionUsable = true;
    check.uncompressedSize = uncompressed;
    return check;
}


} // namespace

// ---- code pages ----

UINT ChmLcidToCodePage(uint32_t lcid) {
    // Locales are compared whole, and one that is not listed gets 1252. Russian, 1049, gives 1251.
    static const struct {
        uint32_t lcid;
        UINT codePage;
    } kTable[] = {{1025, 1256}, {2052, 936},  {1028, 950},  {1029, 1250}, {1032, 1253}, {1037, 1255},
                  {1038, 1250}, {1041, 932},  {1042, 949},  {1045, 1250}, {1049, 1251}, {1051, 1250},
                  {1060, 1250}, {1055, 1254}, {1026, 1251}};
    for (const auto& row : kTable) {
        if (row.lcid == lcid) return row.codePage;
    }
    return 1252;
}

UINT ChmCharsetCodePage(const char* name, size_t length) {
    static const struct {
        const char* name;
        UINT codePage;
    } kTable[] = {{"ISO-8859-1", 1252}, {"Latin1", 1252},   {"CP1252", 1252}, {"Windows-1252", 1252},
                  {"ISO-8859-2", 28592}, {"Latin2", 28592}, {"CP1251", 1251}, {"Windows-1251", 1251},
                  {"KOI8-R", 20866},     {"shift-jis", 932}, {"x-euc", 932},   {"euc-kr", 949},
                  {"Big5", 950},         {"GB2312", 936},    {"UTF-8", 65001}};
    // Zero means that the name is missing or unknown and leaves the fallback to the caller, unlike
    // ChmLcidToCodePage, which gives a code page for any input. The length lets name be a slice of
    // a longer text.
    if (!name) return 0;
    std::string value(name, length);
    for (const auto& row : kTable) {
        if (CompareTextIgnoringCase(value.c_str(), row.name) == 0) return row.codePage;
    }
    return 0;
}

// ---- the reader ----

ChmReader::~ChmReader() {
    // Load can fail before chm_open, so file may still be null here.
    if (file) chm_close(file);
}

bool ChmReader::AcceptsFile(const WCHAR* path, bool sniff) {
    if (!path) return false;
    // Sniffing looks at the same signature that CheckChmFile demands; without it the file name
    // alone decides.
    if (sniff) return FileBeginsWith(path, "ITSF", 4);
    return HasSuffixIgnoringCase(path, u".chm");
}

std::unique_ptr<ChmReader> ChmReader::Open(const WCHAR* path) {
    // chmlib opens whatever it is given: a FIFO would block it.
    if (!path || !IsRegularFile(path)) return nullptr;
    std::unique_ptr<ChmReader> reader(new ChmReader());
    // When Load fails, the reader is destroyed on return, and its destructor closes the file if it
    // was opened.
    if (!reader->Load(PathToUtf8(path))) return nullptr;
    return reader;
}

// Takes no lock itself. HasObject and ReadObject call it with fileLock held, and a second lock on
// the same std::mutex from one thread would be undefined behavior.
bool ChmReader::ResolveUnlocked(const char* path, void* unitInfo) {
    return chm_resolve_object(file, path, static_cast<chmUnitInfo*>(unitInfo)) == CHM_RESOLVE_SUCCESS;
}

bool ChmReader::HasObject(const char* path) {
    if (!path) return false;
    std::string normalized = NormalizedObjectPath(path);
    chmUnitInfo info;
    std::lock_guard<std::mutex> guard(fileLock);
    return ResolveUnlocked(normalized.c_str(), &info);
}

// Returns the whole object with a zero byte behind it, or null. *lengthOut is zeroed at the start,
// so it is 0 after each failure. The caller frees the buffer.
char* ChmReader::ReadObject(const char* path, size_t* lengthOut) {
    if (lengthOut) *lengthOut = 0;
    if (!path) return nullptr;
    std::string normalized = NormalizedObjectPath(path);
    chmUnitInfo info;
    std::lock_guard<std::mutex> guard(fileLock);
    if (!ResolveUnlocked(normalized.c_str(), &info)) {
        // The path is tried as written first, then with its backslashes turned round: "img\a.png"
        // is looked up again as "/img/a.png".
        if (normalized.find('\\') == std::string::npos) return nullptr;
        for (char& c : normalized) {
            if (c == '\\') c = '/';
        }
        if (!ResolveUnlocked(normalized.c_str(), &info)) return nullptr;
    }
    // chmlib reports whatever the directory claims (crafted files claim terabytes), and its
    // decompressor trusts the compression parameters: both are checked here first.
    if (info.length > kMaxObjectSize) return nullptr;
    // start is compared with the total first, so the subtraction behind it cannot wrap. The same
    // order is used for compressed objects below.
    if (info.space == CHM_UNCOMPRESSED && (info.start > fileSize || info.length > fileSize - info.start)) return nullptr;
    // The start of a compressed object is a position in the unpacked section, so the limit is that
    // section's size and not the file's.
    if (info.space != CHM_UNCOMPRESSED && (!compressionUsable || info.start > uncompressedSize ||
                                           info.length > uncompressedSize - info.start))
        return nullptr;
    size_t length = (size_t)info.length;
    char* data = static_cast<char*>(std::malloc(length + 1));
    if (!data) return nullptr;
    if (length) {
        LONGINT64 got = chm_retrieve_object(file, &info, reinterpret_cast<unsigned char*>(data), 0, (LONGINT64)length);
        // A short read counts as a failure, so callers see the complete object or none.
        if (got != (LONGINT64)length) {
            std::free(data);
            return nullptr;
        }
    }
    // The extra byte lets callers treat text objects as C strings; the parsers and strlen calls in
    // this file rely on it.
    data[length] = 0;
    if (lengthOut) *lengthOut = length;
    return data;
}

// The order of the steps matters. The check must pass before chmlib opens the file, and its
// findings must be stored before the first ReadObject, which depends on them. Window data is read
// before system data, and both fill only empty fields, so the window data wins. Paths are repaired
// last, when both code pages are known.
bool ChmReader::Load(const std::string& utf8Path) {
    ChmFileCheck check = CheckChmFile(utf8Path);
    if (!check.sound) return false;
    fileSize = check.fileSize;
    directoryEntries = check.entries;
    compressionUsable = check.compressionUsable;
    uncompressedSize = check.uncompressedSize;
    file = chm_open(utf8Path.c_str());
    if (!file) return false;
    ReadWindowsData();
    if (!ReadSystemData()) return false;

    // The file header's locale is the second opinion on the code page.
    UINT headerCodePage = codePage;
    if (FILE* f = std::fopen(utf8Path.c_str(), "rb")) {
        char header[24];
        // The locale lies at offset 20, hence the 24 bytes. After a short read the second opinion
        // is just the code page known so far.
        if (std::fread(header, 1, sizeof(header), f) == sizeof(header)) headerCodePage = ChmLcidToCodePage(ReadLe32(header + 20));
        std::fclose(f);
    }
    if (!codePageSet) {
        codePage = headerCodePage;
        codePageSet = true;
    }
    FixPath(homePath, headerCodePage);
    FixPath(tocPath, headerCodePage);
    FixPath(indexPath, headerCodePage);
    // Zero stands for the system's own code page, and EffectiveCodePage turns it back. This has to
    // wait until after the FixPath calls, since they may still change codePage.
    if (codePage == GetACP()) codePage = 0;

    if (homePath.empty() || !HasObject(homePath.c_str())) {
        // The loop runs to its end, so the last candidate that exists is the one kept.
        for (const char* candidate : {"/index.htm", "/index.html", "/default.htm", "/default.html"}) {
            if (HasObject(candidate)) homePath = candidate;
        }
    }
    // A book needs a home page that exists; otherwise Open returns null.
    return !homePath.empty() && HasObject(homePath.c_str());
}

void ChmReader::ReadWindowsData() {
    size_t windowsLength = 0, stringsLength = 0;
    HeapText windows(ReadObject("/#WINDOWS", &windowsLength));
    HeapText strings(ReadObject("/#STRINGS", &stringsLength));
    if (!windows || !strings || windowsLength < 8) return;
    uint64_t entries = ReadLe32(windows.get());
    uint64_t entrySize = ReadLe32(windows.get() + 4);
    // The fields taken below reach byte 107 of an entry, which this size test covers.
    if (entrySize <= 187) return;
    for (uint64_t i = 0; i < entries; i++) {
        uint64_t offset = 8 + i * entrySize;
        // The count comes from the file, so the first entry that does not fit whole ends the loop.
        // Count and size are 32-bit values in 64-bit variables, so the offset cannot overflow.
        if (offset + entrySize > windowsLength) break;
        const char* entry = windows.get() + offset;
        auto take = [&](std::string& field, size_t at) {
            // The first entry with a non-empty string wins; later ones only fill gaps.
            if (field.empty()) field = StringAt(strings.get(), stringsLength, ReadLe32(entry + at));
        };
        take(title, 0x14);
        take(tocPath, 0x60);
        take(indexPath, 0x64);
        take(homePath, 0x68);
    }
}

// Past the first four bytes lie records of a 16-bit code, a 16-bit length and the data. A record
// that runs past the end stops the loop, but what was read before it stays and the result is still
// true. Only a missing object gives false, and Load then refuses the file.
bool ChmReader::ReadSystemData() {
    size_t length = 0;
    HeapText system(ReadObject("/#SYSTEM", &length));
    if (!system) return false;
    const char* data = system.get();
    for (size_t pos = 4; pos + 4 <= length;) {
        uint16_t code = ReadLe16(data + pos);
        uint16_t recordLength = ReadLe16(data + pos + 2);
        pos += 4;
        if (pos + recordLength > length) break;
        const char* record = data + pos;
        // pos moves on before the record is looked at, so empty and unknown records are stepped
        // over in the same way.
        pos += recordLength;
        if (recordLength == 0) continue;
        // strnlen copes with text that ends in a zero byte as well as text that fills its record.
        std::string text(record, strnlen(record, recordLength));
        auto fill = [&](std::string& field) {
            if (field.empty()) field = text;
        };
        switch (code) {
            case 0: fill(tocPath); break;
            case 1: fill(indexPath); break;
            case 2: fill(homePath); break;
            case 3: fill(title); break;
            case 9: fill(creator); break;
            case 4:
                // The locale needs four bytes, so a shorter record is ignored. The first usable
                // one wins, and Load then leaves the header's locale aside.
                if (recordLength >= 4 && !codePageSet) {
                    codePage = ChmLcidToCodePage(ReadLe32(record));
                    codePageSet = true;
                }
                break;
            default: break;
        }
    }
    return true;
}

// A path that already names an object stays untouched. Otherwise its bytes are converted to UTF-8
// from the reader's code page and then from the header's, and the first result that names an
// object is kept. If the header's code page is the one that works, it becomes the reader's, so
// later paths and texts are decoded with it. When neither works, the path stays as it was.
void ChmReader::FixPath(std::string& path, UINT headerCodePage) {
    if (path.empty() || HasObject(path.c_str())) return;
    auto recoded = [&path](UINT from) {
        HeapText utf8(RecodeToUtf8(path.c_str(), from));
        std::string result = utf8 ? utf8.get() : std::string();
        if (HasUtf8Bom(result.data(), result.size())) result.erase(0, 3);
        return result;
    };
    UINT own = codePage ? codePage : GetACP();
    std::string candidate = recoded(own);
    if (!candidate.empty() && HasObject(candidate.c_str())) {
        path = candidate;
        return;
    }
    if (headerCodePage != own) {
        candidate = recoded(headerCodePage);
        if (!candidate.empty() && HasObject(candidate.c_str())) {
            path = candidate;
            codePage = headerCodePage;
        }
    }
}

UINT ChmReader::EffectiveCodePage() const { return codePage ? codePage : GetACP(); }

char* ChmReader::ToUtf8(const char* bytes) const { return RecodeToUtf8(bytes ? bytes : "", EffectiveCodePage()); }

WCHAR* ChmReader::Property(int index) const {
    // Index 0 is the title and 6 the creator; others give null. Both are stored as raw bytes and
    // decoded on each call, because the code page is settled only towards the end of Load.
    const std::string* value = index == 0 ? &title : index == 6 ? &creator : nullptr;
    if (!value || value->empty()) return nullptr;
    WCHAR* text = DecodeCodePage(value->c_str(), EffectiveCodePage());
    if (text) CollapseSpaces(text);
    return text;
}

char* ChmReader::TopicNumberToPath(unsigned number) {
    size_t ivbLength = 0, stringsLength = 0;
    HeapText ivb(ReadObject("/#IVB", &ivbLength));
    // The object is a 32-bit byte count followed by pairs of topic number and string offset, eight
    // bytes a pair. Two pairs make 20 bytes with a count of 16. If the count and the length
    // disagree, the whole table is ignored.
    if (!ivb || ivbLength < 4 || (ivbLength - 4) % 8 != 0 || ReadLe32(ivb.get()) != ivbLength - 4) return nullptr;
    HeapText strings(ReadObject("/#STRINGS", &stringsLength));
    if (!strings) return nullptr;
    for (size_t pos = 4; pos + 8 <= ivbLength; pos += 8) {
        if (ReadLe32(ivb.get() + pos) != number) continue;
        // The first pair with the number decides, even when its string turns out empty and the
        // result is null.
        std::string path = StringAt(strings.get(), stringsLength, ReadLe32(ivb.get() + pos + 4));
        return path.empty() ? nullptr : CopyText(path.c_str());
    }
    return nullptr;
}

// Names are collected under the lock and visited only after it is released. A visitor such as the
// page gatherer calls ReadObject, which takes the same lock.
void ChmReader::ForEachHtmlObject(const std::function<void(const char* path)>& visit) {
    struct Listing {
        std::vector<std::string> names;
        uint64_t seen = 0;
        uint64_t limit = 0;
    } listing;
    // Chunks chained in a circle would list forever: no listing is longer than the entries
    // the directory holds.
    listing.limit = directoryEntries;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        chm_enumerate(
            file, CHM_ENUMERATE_ALL,
            [](chmFile*, chmUnitInfo* info, void* context) -> int {
                Listing* l = static_cast<Listing*>(context);
                // Returning success stops the enumeration. With three entries in the directory the
                // fourth call ends it, and the names found so far are still visited.
                if (++l->seen > l->limit) return CHM_ENUMERATOR_SUCCESS;
                std::string name(info->path, strnlen(info->path, sizeof(info->path)));
                if (EndsWithIgnoringCase(name, ".htm") || EndsWithIgnoringCase(name, ".html")) l->names.push_back(name);
                return CHM_ENUMERATOR_CONTINUE;
            },
            &listing);
    }
    for (const std::string& name : listing.names) {
        size_t skip = name.empty() || name[0] != '/' ? 0 : 1;
        visit(name.c_str() + skip);
    }
}

// Handles two layouts: nested lists, which are walked with their levels, and bare sitemap objects
// without any list, which are all reported at level 1. False means that the object is missing,
// does not parse or has no body; true does not promise that any entry was reported.
bool ChmReader::WalkContents(const EntrySink& sink, const char* path, bool isIndex) {
    size_t length = 0;
    HeapText data(ReadObject(path, &length));
    if (!data) return false;
    UINT sitemapCodePage = EffectiveCodePage();
    char* text = data.get();
    // The mark changes the code page for this sitemap only; the reader's own stays as it is.
    if (HasUtf8Bom(text, length)) {
        sitemapCodePage = CP_UTF8;
        text += 3;
        length -= 3;
    }
    MarkupTreeBuilder tree;
    // Attribute values stay raw bytes in the tree; they are decoded with the sitemap's code page.
    if (!tree.Parse(text, length, sitemapCodePage)) return false;
    MarkupNode* body = tree.FindNodeByName("body");
    if (!body) return false;
    SitemapWalker walker(sink, isIndex);
    if (MarkupNode* ul = tree.FindNodeByName("ul", body)) {
        walker.WalkList(ul, 1);
        return true;
    }
    // The search resumes behind the node it is given, so starting from body yields the objects one
    // after another. Those of another type are not entries.
    for (MarkupNode* object = body; (object = tree.FindNodeByName("object", object));) {
        const char* type = object->RawAttribute("type");
        if (type && CompareTextIgnoringCase(type, "text/sitemap") == 0) walker.ReadEntry(object, 1);
    }
    return true;
}

bool ChmReader::WalkContents(OutlineCollector& builder, const char* path, bool isIndex) {
    return WalkContents([&builder](const WCHAR* title, const WCHAR* target, int level) { builder.AddEntry(title, target, level); },
                        path, isIndex);
}

// ---- gathering the pages ----

ByteBuilder& ChmPageGatherer::Gather() {
    // The three passes set the order of the book: the home page, then the pages in contents order,
    // then the HTML objects that neither named. Visit skips repeats, so a page stays where it was
    // first mentioned.
    Visit(reader->HomePath().c_str());
    if (!reader->TocPath().empty()) {
        reader->WalkContents(
            [this](const WCHAR*, const WCHAR* target, int) {
                if (target) Visit(ToUtf8String(target).c_str());
            },
            reader->TocPath().c_str(), false);
    }
    reader->ForEachHtmlObject([this](const char* path) { Visit(path); });
    return html;
}

void ChmPageGatherer::Visit(const char* url) {
    if (!url || !*url || !IsInternalTarget(url)) return;
    // Fragment and query are cut before decoding, so an escaped "%23" remains part of the file
    // name.
    size_t cut = std::strcspn(url, "#?");
    std::string path = UrlDecode(url, cut);
    // Paths with and without the root slash name the same object.
    size_t slashes = path.find_first_not_of('/');
    path.erase(0, slashes == std::string::npos ? path.size() : slashes);
    if (path.empty()) return;
    // The key ignores case: "/Dir/A.htm#top" and "dir/a.htm" both become "dir/a.htm" and count as
    // one page. The path keeps its own spelling for the page marker.
    std::string key = LowerCase(path);
    if (added.count(key)) return;
    size_t length = 0;
    HeapText page(reader->ReadObject(path.c_str(), &length));
    if (!page) return;
    // Recorded before AppendPage, so a page left out for its size is not read again when another
    // link names it.
    added.insert(key);
    AppendPage(path.c_str(), page.get(), length);
}

void ChmPageGatherer::AppendPage(const char* path, const char* bytes, size_t length) {
    HeapText utf8(PageToUtf8(bytes, length, reader->EffectiveCodePage()));
    // The length is measured after the conversion, which can change it. If the conversion fails,
    // it is 0 and only the page's marker is written.
    size_t utf8Length = utf8 ? std::strlen(utf8.get()) : 0;
    // Many large objects add up: the book stops at the last page that fits its cap.
    if (html.Size() + utf8Length + std::strlen(path) + 64 > kMaxBookTextBytes) return;
    // The marker has to precede the page, as PagePathComposer takes from it the path that pictures
    // and style sheets are relative to. Its fixed part is 38 characters, within the 64 counted
    // above.
    html.AddFormatted("<pagebreak page_path=\"%s\" page_marker />", path);
    if (utf8) html.AddLast(utf8.get(), utf8Length);
}

// ---- pictures ----

ChmPictureCache::~ChmPictureCache() {
    // The cache owns the buffers it got from ReadObject. Entries for missing pictures hold null,
    // which free accepts.
    for (Entry& e : entries) std::free(const_cast<char*>(e.image.data));
}

// The resolved path is the key, so a picture used by pages in different folders is loaded once.
// The bytes stay the property of the cache, and the caller must not free them.
ImageBytes* ChmPictureCache::Find(const char* src, const char* pagePath) {
    if (!src) return nullptr;
    HeapText resolved(ResolveRelativePath(src, pagePath));
    if (!resolved) return nullptr;
    // The lock is held during the read as well, so two threads asking for one picture do not both
    // load it. ReadObject takes the reader's lock inside it; code that needs both must keep this
    // order, or two threads can block each other.
    std::lock_guard<std::mutex> guard(lock);
    for (Entry& e : entries) {
        if (e.path == resolved.get()) return e.image.data ? &e.image : nullptr;
    }
    size_t length = 0;
    char* data = reader->ReadObject(resolved.get(), &length);
    // Missing pictures are remembered too, so each is looked for once.
    entries.push_back(Entry{ImageBytes{data, length}, resolved.get()});
    return data ? &entries.back().image : nullptr;
}

// ---- layout ----

void ChmComposer::OnImageTag(MarkupToken* token) {
    if (token->kind == TokClose) return;
    TagAttribute* attr = token->FindAttribute("src");
    bool placed = false;
    if (attr && pictures) {
        std::string src = UrlDecode(attr->value, attr->valueLength);
        if (ImageBytes* image = pictures->Find(src.c_str(), PagePath())) placed = PlacePicture(*image);
    }
    // The alt text steps in after each kind of failure: no src, no cache, a missing picture or one
    // that PlacePicture turns down.
    if (!placed) LayOutAttributeText(token, "alt");
}

char* ChmComposer::ReadLinkedFile(const char* path, size_t* lengthOut) {
    // ReadObject already delivers the malloc'd, zero-terminated buffer that OnLinkTag expects to
    // free. Without a document, linked style sheets are skipped.
    return doc ? doc->ReadObject(path, lengthOut) : nullptr;
}
