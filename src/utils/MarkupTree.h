// Small element tree (no text) over XML-ish metadata files: EPUB container and package files,
// CHM index files, text-file headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/WinTypes.h"
#include "utils/MarkupTokenizer.h"

// Name and value are NUL-terminated inside the parsed buffer; the value is raw (not decoded).
struct NodeAttribute {
    char* name = nullptr;
    char* value = nullptr;
    NodeAttribute* next = nullptr;
};

struct MarkupNode {
    TagId tag = TagId_None;
    char* name = nullptr; // only for TagId_None: the name as written, NUL-terminated in the buffer
    NodeAttribute* firstAttr = nullptr; // reverse document order
    MarkupNode* parent = nullptr;
    MarkupNode* firstChild = nullptr;
    MarkupNode* nextSibling = nullptr;
    UINT codePage = CP_UTF8;
    MarkupNode* lastChild = nullptr; // the builder's bookkeeping, so appending stays O(1)

    // Matches the stored name case-insensitively, or LookupTagId(name) for known tags.
    bool NameIs(const char* name) const;
    // Also matches "prefix:name" elements on their local part.
    bool LocalNameIs(const char* name) const;
    // The raw value of the first attribute with that name (case-insensitive), or null.
    const char* RawAttribute(const char* name) const;
};

// New malloc'd UTF-16 value of the named attribute with references decoded, or null.
WCHAR* NodeAttributeValue(const MarkupNode* element, const char* name);

class MarkupTreeBuilder {
  public:
    MarkupTreeBuilder();
    ~MarkupTreeBuilder();
    MarkupTreeBuilder(const MarkupTreeBuilder&) = delete;
    MarkupTreeBuilder& operator=(const MarkupTreeBuilder&) = delete;

    // Writes NUL terminators into the buffer, which must outlive the tree. Null when the
    // markup is broken (errorCode/errorPosition tell where) or memory runs out.
    MarkupNode* Parse(char* buffer, size_t length, UINT codePage = CP_UTF8);
    MarkupNode* Parse(char* buffer, UINT codePage = CP_UTF8);

    // Next element in pre-order after `from` (the root itself when from is null) that matches.
    MarkupNode* FindNodeByName(const char* name, MarkupNode* from = nullptr) const;
    MarkupNode* FindNodeByLocalName(const char* name, MarkupNode* from = nullptr) const;

    MarkupNode* root = nullptr;
    MarkupNode* current = nullptr;
    size_t elementCount = 0;
    size_t attributeCount = 0;
    int errorCode = 0; // 4: unterminated tag/comment/quote, 3: end tag closed with "/>"
    const char* errorPosition = nullptr;

  private:
    void Clear();
    void* Allocate(size_t size);
    void CountOpen(MarkupNode* node, int delta);
    // Makes `ancestor` (an element on the open path, or null) current again.
    void CloseUpTo(MarkupNode* ancestor);

    std::vector<std::unique_ptr<char[]>> poolBlocks;
    std::vector<char*> pendingEnds;
    MarkupNode* lastTopLevel = nullptr;
    std::array<int, TagId_None + 1> openTagCounts{}; // open elements on the current path
    std::unordered_map<uint32_t, int> openNameCounts; // the same for unknown names, by hash
    size_t poolFree = 0;
    char* poolNext = nullptr;
};
