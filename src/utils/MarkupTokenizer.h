// Pull tokenizer for HTML/XML-like text, the fixed lookup tables and character-reference decoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

class MemAllocator;

// Known tag names; the numbering is fixed (other tables and callers index by it).
enum TagId : int {
    TagId_Wildcard = -1, // only in CSS selectors
    TagId_A = 0,
    TagId_Abbr,
    TagId_Acronym,
    TagId_Area,
    TagId_Audio,
    TagId_B,
    TagId_Base,
    TagId_Basefont,
    TagId_Blockquote,
    TagId_Body,
    TagId_Br,
    TagId_Center,
    TagId_Code,
    TagId_Col,
    TagId_Dd,
    TagId_Div,
    TagId_Dl,
    TagId_Dt,
    TagId_Em,
    TagId_Font,
    TagId_Frame,
    TagId_H1,
    TagId_H2,
    TagId_H3,
    TagId_H4,
    TagId_H5,
    TagId_H6,
    TagId_Head,
    TagId_Hr,
    TagId_Html,
    TagId_I,
    TagId_Image,
    TagId_Img,
    TagId_Input,
    TagId_Lh,
    TagId_Li,
    TagId_Link,
    TagId_MbpPagebreak, // mbp:pagebreak
    TagId_Meta,
    TagId_Nav,
    TagId_Object,
    TagId_Ol,
    TagId_P,
    TagId_Pagebreak,
    TagId_Param,
    TagId_Pre,
    TagId_S,
    TagId_Script,
    TagId_Section,
    TagId_Small,
    TagId_Span,
    TagId_Strike,
    TagId_Strong,
    TagId_Style,
    TagId_Sub,
    TagId_Subtitle,
    TagId_Sup,
    TagId_Svg,
    TagId_SvgImage, // svg:image
    TagId_Table,
    TagId_Td,
    TagId_Th,
    TagId_Title,
    TagId_Tr,
    TagId_Tt,
    TagId_U,
    TagId_Ul,
    TagId_Video,
    TagId_None = 68, // any other name, also the empty one
};

enum AlignKind : int {
    AlignKind_Center = 0,
    AlignKind_Justify = 1,
    AlignKind_Left = 2,
    AlignKind_Right = 3,
    AlignKind_None = 4,
};

// Lookups take a pointer and a byte length; no NUL needed. Unknown names give the _None value.
TagId LookupTagId(const char* name, size_t len);
AlignKind LookupAlignKind(const char* word, size_t len);
// Case-sensitive; returns -1 when the name is not a known entity.
int LookupNamedCharRef(const char* name, size_t len);
bool TagIsVoid(TagId tag);
bool TagIsInline(TagId tag);
// The lower-case name of a known tag ("mbp:pagebreak"), or null for TagId_None / TagId_Wildcard.
const char* TagNameOf(TagId tag);

// 32-bit MurmurHash2 with seed 5381; used for CSS class names and archive entry names.
uint32_t MurmurHash2(const void* data, size_t len);

enum TokenKind : uint32_t {
    TokOpen = 0,
    TokClose = 1,
    TokSelfClosed = 2,
    TokText = 3,
    TokBroken = 4,
};

enum BrokenKind : uint32_t {
    Broken_None = 0,
    Broken_Unterminated = 1,
    Broken_SlashedClose = 2,
};

// Raw attribute bytes inside the parsed buffer: quotes removed, references not decoded.
struct TagAttribute {
    const char* name = nullptr;
    size_t nameLength = 0;
    const char* value = nullptr;
    size_t valueLength = 0;

    // Case-insensitive, whole name.
    bool NameIs(const char* s) const;
    // Exact byte comparison, whole value.
    bool ValueIs(const char* s) const;
    // Whole value, ASCII letters compared ignoring case.
    bool ValueIsIgnoringCase(const char* s) const;
};

// One token; spans point into the tokenizer's buffer and are not NUL-terminated.
// Valid until the next call to NextToken.
struct MarkupToken {
    TokenKind kind = TokText;
    BrokenKind error = Broken_None;
    // Tags: the first byte after "<" (after "</" for end tags). Text: its first byte.
    const char* start = nullptr;
    // Tags: up to the closing ">" (self-closed: also without the "/"). Text: up to the next "<".
    size_t length = 0;
    TagId tag = TagId_None;
    size_t nameLength = 0;
    const char* attrCursor = nullptr; // null: before the first attribute
    TagAttribute currentAttr;

    bool IsTag() const { return kind == TokOpen || kind == TokClose || kind == TokSelfClosed; }
    bool IsStart() const { return kind == TokOpen; }
    bool IsEnd() const { return kind == TokClose; }
    bool IsSelfClosed() const { return kind == TokSelfClosed; }
    bool IsText() const { return kind == TokText; }
    bool IsBroken() const { return kind == TokBroken; }

    bool HasName(const char* name) const;
    // Compares the part of the tag name after its first ":" (or the whole name).
    bool HasLocalName(const char* name) const;
    TagAttribute* NextAttribute();
    TagAttribute* FindAttribute(const char* name);
    TagAttribute* FindAttributeLocal(const char* name);
};

// Borrows the buffer, which must outlive the tokenizer. Never allocates.
class MarkupTokenizer {
  public:
    MarkupTokenizer(const char* buffer, size_t length);

    // The next token, or null at the end. TokBroken tokens can be followed by more tokens.
    MarkupToken* NextToken();
    MarkupToken* Next() { return NextToken(); }

    const char* bufferStart;
    const char* position;
    const char* bufferEnd;
    MarkupToken token;
};

// Decodes &...; references in UTF-8 text. When the text holds no "&" the input pointer itself is
// returned (it is then only as terminated as the caller's buffer: use len); otherwise a new
// NUL-terminated string from the allocator (or malloc without one, freed with free). The decoded
// length goes to *outLen when given. Null when memory runs out.
const char* ExpandCharRefs(const char* s, size_t len, MemAllocator* allocator, size_t* outLen = nullptr);
// Always a fresh malloc'd, NUL-terminated copy (free with free).
char* ExpandCharRefsToCopy(const char* s, size_t len, size_t* outLen = nullptr);
// Attribute values: bytes in the given code page, decoded into a new malloc'd UTF-16 string.
WCHAR* ExpandCharRefsToWide(const char* s, size_t len, UINT codePage);
WCHAR* ExpandCharRefsToWide(const char* s, UINT codePage);
