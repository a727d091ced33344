// Mobipocket books: the reader (headers, metadata, compressed text, images, contents) and its formatter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ebook/PalmDatabase.h"
#include "layout/HtmlFormatter.h"
#include "platform/ResourceCaps.h"
#include "platform/WinTypes.h"
#include "utils/TextUtils.h"

class OutlineCollector;

// Decodes text records compressed with a HUFF table and CDIC dictionaries.
class HuffCdicDecoder {
public:
    static constexpr size_t kMaxDictionaries = 32;
    // Nesting of dictionary entries that are themselves compressed; deeper chains fail.
    static constexpr size_t kMaxNesting = 64;
    // Expanded compressed entries are kept for reuse, up to this many bytes in all.
    static constexpr size_t kMaxExpandedBytes = kMaxHuffExpansionBytes;

    // False when the record is not a well-formed HUFF record.
    bool LoadHuff(ByteSpan record);
    // Adds the next dictionary; false when the record is not a CDIC record or there are
    // already kMaxDictionaries. The record's bytes must outlive the decoder.
    bool AddCdic(ByteSpan record);
    size_t DictionaryCount() const { return dictionaryCount; }

    // Appends the decoded record to out. False (out holding a partial result) when the data is
    // broken or would produce more than outputLimit bytes.
    bool Decode(ByteSpan input, ByteBuilder& out, size_t outputLimit);

private:
    bool DecodeBits(const BYTE* data, size_t length, ByteBuilder& out, size_t outEnd);
    bool ExpandEntry(uint32_t code, ByteBuilder& out, size_t outEnd);

    uint32_t codeTable[256] = {};
    uint32_t limitTable[64] = {};  // minimum and maximum code of each length 1 to 32
    uint32_t codeBits = 32;        // smallest of all dictionaries
    struct Dictionary {
        const BYTE* data = nullptr;
        size_t length = 0;
    };
    Dictionary dictionaries[kMaxDictionaries];
    size_t dictionaryCount = 0;
    bool huffLoaded = false;
    std::vector<uint32_t> expanding;  // codes of the compressed entries being expanded
    struct Expansion {
        size_t offset;
        size_t length;
    };
    std::unordered_map<uint32_t, Expansion> expanded;  // into expansionPool
    std::string expansionPool;
};

// The size of a text record once its trailing entries are removed, or -1 when they do not fit.
// Each set bit of the extra data flags above bit 0 stands for an entry with a size; bit 0 for
// the bytes of a character cut by the record's end.
int64_t TextRecordSizeWithoutTrailing(ByteSpan record, uint16_t extraDataFlags);

class MobiReader {
public:
    // A book's decoded text may not grow beyond this, whatever its header says.
    static constexpr size_t kMaxTextBytes = kMaxBookTextBytes;

    ~MobiReader();
    MobiReader(const MobiReader&) = delete;
    MobiReader& operator=(const MobiReader&) = delete;

    // Null when the file is not a readable Mobipocket, PalmDoc or TealDoc database.
    static std::unique_ptr<MobiReader> OpenFile(const WCHAR* path);
    // The same from bytes in memory (copied).
    static std::unique_ptr<MobiReader> OpenBytes(const void* bytes, size_t size);
    // Without sniffing the name decides (".mobi", ".prc"); with it the database's type and creator.
    static bool AcceptsFile(const WCHAR* path, bool sniff);

    PalmDbKind Kind() const { return kind; }
    // 1 none, 2 PalmDoc, 17480 HUFF/CDIC, -1 encrypted (no text read).
    int Compression() const { return compression; }
    UINT TextEncoding() const { return textEncoding; }
    const char* Html() const { return html.Text(); }
    size_t HtmlLength() const { return html.Size(); }

    // The image of the record at firstImageRecord + index - 1 ("recindex" is 1-based), or
    // null when there is none.
    const ImageBytes* ImageByRecIndex(size_t index) const;
    // Null without a cover or when its record holds no image.
    const ImageBytes* CoverImage() const;
    size_t ImageCount() const { return images.size(); }
    // Metadata slot (DocProperty index) in UTF-16, a new string, or null.
    WCHAR* Property(int index) const;

    // The offset in the HTML buffer of a "filepos" byte position of the book's text (the two
    // differ when the text was converted from a single-byte code page).
    uint64_t HtmlOffsetOfFilepos(uint64_t filepos) const;
    // A table of contents: the one the text's guide names, else the navigation index.
    bool HasContents();
    // False without a table of contents.
    bool WalkContents(OutlineCollector& builder);

private:
    explicit MobiReader(std::unique_ptr<PalmDatabase> db) : db(std::move(db)) {}
    bool Load();
    bool ReadMobiHeader(ByteSpan record0, uint32_t& fdstRecord);
    void ReadExth(const BYTE* block, size_t size);
    void ReadImages();
    bool ReadText(size_t textLength, size_t recordSize, uint32_t fdstRecord);
    void ReadNcxIndex();
    void ConvertText();
    void SetProperty(int index, const char* bytes, size_t length);
    int64_t FindContentsPosition();

    std::unique_ptr<PalmDatabase> db;
    PalmDbKind kind = PalmDbKind_Unknown;
    int compression = 0;
    size_t textRecordCount = 0;
    UINT textEncoding = CP_UTF8;
    uint16_t extraDataFlags = 0;  // the trailing entries of each text record
    uint32_t fileVersion = 0;
    size_t firstImageRecord = 0;
    size_t imageCount = 0;
    std::vector<ImageBytes> images;  // one per record from firstImageRecord; empty for non-images
    size_t coverRecord = 0;
    std::vector<std::pair<int, std::string>> properties;  // raw bytes in the book's code page
    ByteBuilder html;
    std::unique_ptr<HuffCdicDecoder> huffDecoder;
    // Where bytes of the book's text grew by conversion to UTF-8: (original offset, bytes
    // added before it), in order.
    std::vector<std::pair<uint32_t, uint32_t>> growth;
    uint32_t ncxIndexRecord = 0xFFFFFFFF;
    std::once_flag contentsOnce;
    int64_t contentsPosition = -1;
    // The navigation index, for books whose text has no table of contents.
    struct NcxEntry {
        std::u16string title;
        uint32_t filepos;
        uint32_t depth;
    };
    std::vector<NcxEntry> ncxEntries;
};

// Lays out a Mobipocket book's HTML: "filepos" links, "recindex" images, page breaks and the
// paragraph lengths of the format.
class MobiComposer : public PageComposer {
public:
    MobiComposer(const ComposerSetup& setup, const MobiReader* doc) : PageComposer(setup), doc(doc) {}
    // Places the cover before everything else, on a page of its own.
    void PlaceCover(const ImageBytes& cover);

protected:
    void OnTag(MarkupToken* token) override;
    void OnImageTag(MarkupToken* token) override;

private:
    float ReadLength(MarkupToken* token, const char* attrName);

    const MobiReader* doc;
};
