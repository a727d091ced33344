// Element-only tree over forgiving markup, for small XML-ish metadata files.
#include "utils/MarkupTree.h"

#include <cstring>
#include <new>

#include "utils/TextUtils.h"

namespace {

constexpr size_t kPoolBlockSize = 64 * 1024;

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

bool SameFoldedSpan(const char* a, size_t aLen, const char* b) {
    size_t bLen = strlen(b);
    if (aLen != bLen) {
        return false;
    }
    for (size_t i = 0; i < aLen; i++) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

const char* LocalNameOf(const char* name) {
    const char* colon = strchr(name, ':');
    return colon ? colon + 1 : name;
}

// Case-folded FNV-1a of an element name, for counting open elements by name.
uint32_t FoldedNameHash(const char* s, size_t len) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < len; i++) {
        h = (h ^ (uint8_t)LowerAscii(s[i])) * 16777619u;
    }
    return h;
}

MarkupNode* NextInPreOrder(MarkupNode* node) {
    if (node->firstChild) {
        return node->firstChild;
    }
    while (node) {
        if (node->nextSibling) {
            return node->nextSibling;
        }
        node = node->parent;
    }
    return nullptr;
}

} // namespace

bool MarkupNode::NameIs(const char* s) const {
    if (name) {
        return SameFoldedSpan(name, strlen(name), s);
    }
    return tag != TagId_None && LookupTagId(s, strlen(s)) == tag;
}

bool MarkupNode::LocalNameIs(const char* s) const {
    if (NameIs(s)) {
        return true;
    }
    const char* full = name ? name : TagNameOf(tag);
    if (!full || !strchr(full, ':')) {
        return false;
    }
    const char* local = LocalNameOf(full);
    return SameFoldedSpan(local, strlen(local), s);
}

const char* MarkupNode::RawAttribute(const char* attrName) const {
    for (NodeAttribute* attr = firstAttr; attr; attr = attr->next) {
        if (SameFoldedSpan(attr->name, strlen(attr->name), attrName)) {
            return attr->value;
        }
    }
    return nullptr;
}

WCHAR* NodeAttributeValue(const MarkupNode* element, const char* name) {
    if (!element || !name) {
        return nullptr;
    }
    const char* value = element->RawAttribute(name);
    if (!value) {
        return nullptr;
    }
    return ExpandCharRefsToWide(value, element->codePage);
}

MarkupTreeBuilder::MarkupTreeBuilder() = default;
MarkupTreeBuilder::~MarkupTreeBuilder() = default;

void MarkupTreeBuilder::Clear() {
    poolBlocks.clear();
    poolFree = 0;
    poolNext = nullptr;
    root = nullptr;
    current = nullptr;
    lastTopLevel = nullptr;
    openTagCounts.fill(0);
    openNameCounts.clear();
    elementCount = 0;
    attributeCount = 0;
    errorCode = 0;
    errorPosition = nullptr;
}

void* MarkupTreeBuilder::Allocate(size_t size) {
    size = (size + 15) & ~(size_t)15;
    if (size > poolFree) {
        size_t blockSize = size > kPoolBlockSize ? size : kPoolBlockSize;
        char* block = new (std::nothrow) char[blockSize];
        if (!block) {
            return nullptr;
        }
        poolBlocks.emplace_back(block);
        poolNext = block;
        poolFree = blockSize;
    }
    void* result = poolNext;
    poolNext += size;
    poolFree -= size;
    return result;
}

MarkupNode* MarkupTreeBuilder::Parse(char* buffer, UINT codePage) {
    if (!buffer) {
        Clear();
        return nullptr;
    }
    return Parse(buffer, strlen(buffer), codePage);
}

MarkupNode* MarkupTreeBuilder::Parse(char* buffer, size_t length, UINT codePage) {
    Clear();
    if (!buffer) {
        return nullptr;
    }
    MarkupTokenizer tokenizer(buffer, length);
    // Terminators are written only after all of a tag's attributes were read: the byte after a
    // name can be the "=" or space the attribute reader still has to see.
    while (MarkupToken* tok = tokenizer.NextToken()) {
        if (tok->kind == TokBroken) {
            errorCode = tok->error == Broken_Unterminated ? 4 : 3;
            errorPosition = tok->start;
            root = nullptr;
            current = nullptr;
            return nullptr;
        }
        if (tok->kind == TokText) {
            continue;
        }
        if (tok->kind == TokClose) {
            // Counts of the open elements tell at once whether a match exists, so that stray end
            // tags under deep nesting do not walk the whole path each time.
            if (tok->tag != TagId_None ? openTagCounts[tok->tag] == 0
                                       : !openNameCounts.count(FoldedNameHash(tok->start, tok->nameLength))) {
                continue;
            }
            MarkupNode* node = current;
            for (; node; node = node->parent) {
                bool match = tok->tag == TagId_None
                                 ? (node->name && SameFoldedSpan(tok->start, tok->nameLength, node->name))
                                 : node->tag == tok->tag;
                if (match) {
                    break;
                }
            }
            if (node) {
                CloseUpTo(node->parent);
            }
            continue;
        }
        MarkupNode* node = (MarkupNode*)Allocate(sizeof(MarkupNode));
        if (!node) {
            Clear();
            return nullptr;
        }
        new (node) MarkupNode();
        node->tag = tok->tag;
        node->codePage = codePage;
        MarkupNode* parent = current;
        if (tok->tag == TagId_Li && openTagCounts[TagId_Ul] + openTagCounts[TagId_Ol] > 0) {
            for (MarkupNode* up = current; up; up = up->parent) {
                if (up->tag == TagId_Ul || up->tag == TagId_Ol) {
                    parent = up;
                    break;
                }
            }
        }
        node->parent = parent;
        MarkupNode** slot = parent ? (parent->lastChild ? &parent->lastChild->nextSibling : &parent->firstChild)
                                   : (lastTopLevel ? &lastTopLevel->nextSibling : &root);
        *slot = node;
        if (parent) {
            parent->lastChild = node;
        } else {
            lastTopLevel = node; // a second top-level element stays a sibling of the root
        }
        elementCount++;

        pendingEnds.clear();
        while (TagAttribute* attr = tok->NextAttribute()) {
            NodeAttribute* na = (NodeAttribute*)Allocate(sizeof(NodeAttribute));
            if (!na) {
                Clear();
                return nullptr;
            }
            na->name = (char*)attr->name;
            na->value = (char*)attr->value;
            na->next = node->firstAttr;
            node->firstAttr = na;
            attributeCount++;
            pendingEnds.push_back((char*)attr->name + attr->nameLength);
            pendingEnds.push_back((char*)attr->value + attr->valueLength);
        }
        for (char* e : pendingEnds) {
            *e = 0;
        }
        if (node->tag == TagId_None) {
            node->name = (char*)tok->start;
        }
        *((char*)tok->start + tok->nameLength) = 0;

        CloseUpTo(parent); // a li under an outer list closes what lies between
        current = node;
        CountOpen(node, 1);
        if (tok->kind == TokSelfClosed || TagIsVoid(node->tag)) {
            CloseUpTo(node->parent);
        }
    }
    return root;
}

void MarkupTreeBuilder::CountOpen(MarkupNode* node, int delta) {
    if (node->tag != TagId_None) {
        openTagCounts[node->tag] += delta;
    } else {
        const char* name = node->name ? node->name : "";
        uint32_t h = FoldedNameHash(name, strlen(name));
        int& count = openNameCounts[h];
        count += delta;
        if (count == 0) {
            openNameCounts.erase(h);
        }
    }
}

void MarkupTreeBuilder::CloseUpTo(MarkupNode* ancestor) {
    while (current && current != ancestor) {
        CountOpen(current, -1);
        current = current->parent;
    }
}

MarkupNode* MarkupTreeBuilder::FindNodeByName(const char* name, MarkupNode* from) const {
    MarkupNode* node = from ? NextInPreOrder(from) : root;
    for (; node; node = NextInPreOrder(node)) {
        if (node->NameIs(name)) {
            return node;
        }
    }
    return nullptr;
}

MarkupNode* MarkupTreeBuilder::FindNodeByLocalName(const char* name, MarkupNode* from) const {
    MarkupNode* node = from ? NextInPreOrder(from) : root;
    for (; node; node = NextInPreOrder(node)) {
        if (node->LocalNameIs(name)) {
            return node;
        }
    }
    return nullptr;
}
