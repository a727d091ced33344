// CSS reading: rule blocks, declarations, selectors, and the text-align / text-indent rules.
#include "utils/StyleSheet.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// A name's index is its StyleProp value, so LookupStyleProp can cast the index it finds straight
// to the enum. The array is sized by StyleProp_None, so a name left out leaves an empty view at
// the end, which fails the PropsSorted check below.
constexpr std::array<std::string_view, StyleProp_None> kStylePropNames = {
    "color", "display", "font", "font-family", "font-size", "font-style", "font-weight",
    "list-style", "margin", "margin-bottom", "margin-left", "margin-right", "margin-top",
    "max-width", "opacity", "padding", "padding-bottom", "padding-left", "padding-right",
    "padding-top", "page-break-after", "page-break-before", "text-align", "text-decoration",
    "text-indent", "text-underline", "white-space", "word-wrap",
};

// The strict comparison rejects a repeated name as well as a misplaced one. A name sorts before
// longer ones that begin with it, as font does before font-family; LookupStyleProp uses the same
// order.
constexpr bool PropsSorted() {
    for (size_t i = 1; i < kStylePropNames.size(); i++) {
        if (!(kStylePropNames[i - 1] < kStylePropNames[i])) {
            return false;
        }
    }
    return true;
}
// The binary search relies on the StyleProp order being alphabetical.
static_assert(PropsSorted());

inline bool IsCssSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }
inline bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Skips white space and comments; an unterminated comment runs to the end.
const char* SkipSpace(const char* p, const char* end) {
    // White space and comments may alternate, so the loop starts over after a comment.
    for (;;) {
        while (p < end && IsCssSpace(*p)) {
            p++;
        }
        if (p + 1 < end && p[0] == '/' && p[1] == '*') {
            const char* q = p + 2;
            while (q + 1 < end && !(q[0] == '*' && q[1] == '/')) {
                q++;
            }
            p = q + 1 < end ? q + 2 : end;
            continue;
        }
        return p;
    }
}

// p is at a quote; returns the byte after the closing quote, or null when it never closes.
const char* SkipString(const char* p, const char* end) {
    char quote = *p++;
    while (p < end) {
        // A backslash hides the byte after it, so an escaped quote does not close the string. If
        // it is the last byte, p passes end by one, the loop test fails and the result is null.
        if (*p == '\\') {
            p += 2;
            continue;
        }
        if (*p == quote) {
            return p + 1;
        }
        p++;
    }
    return nullptr;
}

// p is at "{"; returns the byte after the matching "}", or null when unbalanced.
const char* SkipBlock(const char* p, const char* end) {
    int depth = 0;
    while (p < end) {
        char c = *p;
        if (c == '"' || c == '\'') {
            p = SkipString(p, end);
            if (!p) {
                return nullptr;
            }
            continue;
        }
        if (c == '\\') {
            p += 2;
            continue;
        }
        // A brace inside a comment must not change the depth. SkipSpace moves p on whenever it
        // stands at the start of a comment, so the loop cannot stall here.
        if (c == '/' && p + 1 < end && p[1] == '*') {
            p = SkipSpace(p, end);
            continue;
        }
        if (c == '{') {
            depth++;
        } else if (c == '}') {
            if (--depth == 0) {
                return p + 1;
            }
        }
        p++;
    }
    return nullptr;
}

// The end of a value without trailing white space and comments.
const char* TrimValueEnd(const char* start, const char* valueEnd) {
    const char* e = valueEnd;
    for (;;) {
        while (e > start && IsCssSpace(e[-1])) {
            e--;
        }
        if (e - start >= 4 && e[-1] == '/' && e[-2] == '*') {
            // find the opening "/*" of this trailing comment
            const char* q = e - 3;
            while (q > start && !(q[-1] == '/' && q[0] == '*')) {
                q--;
            }
            // q stops on the "*" of the opening mark, so q - 1 is its "/". Without an opening mark
            // q ends at start and the text stays part of the value.
            if (q > start) {
                e = q - 1;
                continue;
            }
        }
        return e;
    }
}

// An unset field in from leaves into untouched. The indent's number and unit travel together, as
// one means nothing without the other. Tag and class hash are left to the callers.
template <typename T>
void MergeSetFields(T& into, const T& from) {
    if (from.textAlign != AlignKind_None) {
        into.textAlign = from.textAlign;
    }
    if (from.textIndentUnit != LengthUnit_None) {
        into.textIndentUnit = from.textIndentUnit;
        into.textIndent = from.textIndent;
    }
}

// Properties other than text-align and text-indent are ignored. Callers apply declarations in
// source order, so a later one replaces an earlier one of the same block.
void ApplyDeclaration(TagStyle& style, const StyleDeclaration* decl) {
    if (decl->prop == StyleProp_TextAlign) {
        style.textAlign = LookupAlignKind(decl->value, decl->valueLength);
    } else if (decl->prop == StyleProp_TextIndent) {
        float number = 0;
        LengthUnit unit = ParseStyleLength(decl->value, decl->valueLength, &number);
        style.textIndentUnit = unit;
        style.textIndent = unit == LengthUnit_None ? 0 : number;
    }
}

} // namespace

StyleProp LookupStyleProp(const char* name, size_t len) {
    // The longest known name, page-break-before, has 17 characters. The limit must grow if a
    // longer name is added to the table.
    if (!name || len == 0 || len > 17) {
        return StyleProp_None;
    }
    size_t lo = 0, hi = kStylePropNames.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        std::string_view cand = kStylePropNames[mid];
        int cmp = 0;
        size_t n = len < cand.size() ? len : cand.size();
        for (size_t i = 0; i < n && cmp == 0; i++) {
            char a = LowerAscii(name[i]);
            if (a != cand[i]) {
                cmp = (unsigned char)a < (unsigned char)cand[i] ? -1 : 1;
            }
        }
        // When the common part is equal, the shorter text sorts first, as in the table. "font"
        // against "font-size" gives -1 and the search goes on to the left; without this step a
        // mere prefix would count as a match.
        if (cmp == 0 && len != cand.size()) {
            cmp = len < cand.size() ? -1 : 1;
        }
        if (cmp == 0) {
            return (StyleProp)mid;
        }
        if (cmp < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return StyleProp_None;
}

// With a null buffer all three pointers are null whatever the length, so the reading methods see
// an empty range.
StyleSheetReader::StyleSheetReader(const char* buffer, size_t length)
    : start(buffer), position(buffer), end(buffer ? buffer + length : buffer) {}

bool StyleSheetReader::NextRuleBlock() {
    // A caller may leave a block half read. Its remaining declarations are consumed first,
    // otherwise the search for the next selector would start inside that block.
    if (blockOpen) {
        while (NextDeclaration()) {
        }
    }
    if (inlineStyle || position >= end) {
        return false;
    }
    // position equals start only until the first rule has been read, so an HTML comment opener is
    // dropped at the beginning of the sheet and not elsewhere.
    if (position == start) {
        const char* p = SkipSpace(position, end);
        if (end - p > 4 && memcmp(p, "<!--", 4) == 0) {
            p += 4;
        }
        position = p;
    }
    const char* p = SkipSpace(position, end);
    const char* selectorStart = p;
    while (p < end) {
        char c = *p;
        if (c == '"' || c == '\'') {
            p = SkipString(p, end);
            if (!p) {
                p = end;
            }
            continue;
        }
        if (c == '\\') {
            p += 2;
            continue;
        }
        // A brace or semicolon inside a comment must not be taken as syntax. The comment itself
        // remains part of the selector text.
        if (c == '/' && p + 1 < end && p[1] == '*') {
            p = SkipSpace(p, end);
            continue;
        }
        if (c == ';') {
            // at-rules ending in ";" (import, charset) vanish
            p = SkipSpace(p + 1, end);
            selectorStart = p;
            continue;
        }
        if (c == '{') {
            break;
        }
        p++;
    }
    // No "{" was found, or an escape carried p past end. Moving position to end makes later calls
    // return false at once.
    if (p >= end) {
        position = end;
        return false;
    }
    selector = selectorStart;
    selectorLength = (size_t)(p - selectorStart);
    position = p + 1;
    blockOpen = true;
    return true;
}

const StyleDeclaration* StyleSheetReader::NextDeclaration() {
    // position still at start means that no rule was opened, so the buffer is read as a style
    // attribute: one open block without braces. inlineStyle keeps this from happening again when
    // position has not moved, as with an empty attribute.
    if (position == start && !inlineStyle) {
        blockOpen = true;
        inlineStyle = true;
    } else if (!blockOpen) {
        return nullptr;
    }
    for (;;) {
        const char* p = SkipSpace(position, end);
        position = p;
        if (p >= end) {
            blockOpen = false;
            return nullptr;
        }
        char c = *p;
        if (c == '}') {
            position = p + 1;
            blockOpen = false;
            return nullptr;
        }
        // A block in place of a declaration comes from a nested rule, as in "@media print { p {
        // color: red } }". The p is dropped as a stray word, then its block is skipped whole, so
        // the color is not reported.
        if (c == '{') {
            const char* after = SkipBlock(p, end);
            if (!after) {
                position = end;
                blockOpen = false;
                return nullptr;
            }
            position = after;
            continue;
        }
        if (c == ';') {
            position = p + 1;
            continue;
        }
        const char* nameStart = p;
        while (p < end && !IsCssSpace(*p) && *p != ':' && *p != ';' && *p != '{' && *p != '}' &&
               !(*p == '/' && p + 1 < end && p[1] == '*')) {
            p++;
        }
        const char* nameEnd = p;
        p = SkipSpace(p, end);
        if (p >= end || *p != ':') {
            // not a declaration: skip the stray word and go on
            position = p > nameStart ? p : nameStart + 1;
            continue;
        }
        // An unknown name gives StyleProp_None but the declaration is still returned, because null
        // tells the caller that the block has ended.
        StyleProp prop = LookupStyleProp(nameStart, (size_t)(nameEnd - nameStart));
        p = SkipSpace(p + 1, end);
        const char* valueStart = p;
        // The closing ";" or "}" is not consumed: the next call skips the one or closes the block
        // at the other, so the last declaration needs no ";". Strings, escapes, comments and
        // nested blocks are stepped over, so these characters do not end the value inside them.
        while (p < end && *p != ';' && *p != '}') {
            char v = *p;
            if (v == '"' || v == '\'') {
                p = SkipString(p, end);
                if (!p) {
                    position = end;
                    blockOpen = false;
                    return nullptr;
                }
                continue;
            }
            if (v == '\\') {
                p += 2;
                continue;
            }
            if (v == '/' && p + 1 < end && p[1] == '*') {
                p = SkipSpace(p, end);
                continue;
            }
            if (v == '{') {
                p = SkipBlock(p, end);
                if (!p) {
                    position = end;
                    blockOpen = false;
                    return nullptr;
                }
                continue;
            }
            p++;
        }
        // A backslash as the last byte moves p one past end; without the clamp the value would
        // reach beyond the buffer.
        if (p > end) {
            p = end;
        }
        // The result lives in the reader and the next declaration overwrites it, so callers must
        // use it before calling again.
        current.prop = prop;
        current.value = valueStart;
        current.valueLength = (size_t)(TrimValueEnd(valueStart, p) - valueStart);
        position = p;
        return &current;
    }
}

SelectorIterator::SelectorIterator(const char* selectorText, size_t length)
    : position(selectorText), end(selectorText ? selectorText + length : selectorText) {}

const SelectorItem* SelectorIterator::NextSelectorItem() {
    const char* p = position;
    while (p < end && IsCssSpace(*p)) {
        p++;
    }
    if (p >= end) {
        position = end;
        return nullptr;
    }
    const char* selStart = p;
    while (p < end && *p != ',') {
        if (*p == '"' || *p == '\'') {
            const char* q = SkipString(p, end);
            p = q ? q : end;
            continue;
        }
        if (*p == '\\') {
            p += 2;
            continue;
        }
        p++;
    }
    if (p > end) {
        p = end;
    }
    const char* selEnd = p;
    while (selEnd > selStart && IsCssSpace(selEnd[-1])) {
        selEnd--;
    }
    // The comma is stepped over, so "p, .note" gives "p" and then ".note". Two commas in a row
    // give an item with an empty selector and TagId_None, not null, which would end the iteration
    // early.
    position = p < end ? p + 1 : end;

    current = SelectorItem();
    current.selector = selStart;
    current.selectorLength = (size_t)(selEnd - selStart);
    current.tag = TagId_None;

    // Read backwards: a word, optionally ".", and a tag word before it.
    const char* q = selEnd;
    while (q > selStart && IsWordChar(q[-1])) {
        q--;
    }
    const char* lastWord = q;
    size_t lastLen = (size_t)(selEnd - q);
    // In "p.note" q is at the "n", dot at the "." and t at the "p". In "div p.note" t stops after
    // the space instead of at selStart, so the tag stays TagId_None.
    if (q > selStart && q[-1] == '.' && lastLen > 0) {
        const char* dot = q - 1;
        const char* t = dot;
        while (t > selStart && IsWordChar(t[-1])) {
            t--;
        }
        current.className = lastWord;
        current.classNameLength = lastLen;
        if (t == selStart && t == dot) {
            current.tag = TagId_Wildcard; // ".note"
        } else if (t == selStart) {
            current.tag = LookupTagId(t, (size_t)(dot - t)); // "p.note"
        } else if (t == selStart + 1 && *selStart == '*' && t == dot) {
            current.tag = TagId_Wildcard; // "*.note"
        }
    } else if (lastLen > 0 && q == selStart) {
        current.tag = LookupTagId(q, lastLen); // "p"
    } else if (lastLen == 0 && selEnd - selStart == 1 && *selStart == '*') {
        current.tag = TagId_Wildcard; // "*"
    }
    // The class was stored before the tag was known to fit. Clearing it keeps an ignored selector
    // from looking like a class rule.
    if (current.tag == TagId_None) {
        current.className = nullptr;
        current.classNameLength = 0;
    }
    return &current;
}

LengthUnit ParseStyleLength(const char* value, size_t len, float* number) {
    *number = 0;
    // strtof needs a terminated string and the value span is not one, hence the copy into buf; 63
    // characters and the terminator fill it.
    if (!value || len == 0 || len > 63) {
        return LengthUnit_None;
    }
    char buf[64];
    memcpy(buf, value, len);
    buf[len] = 0;
    char* after = nullptr;
    float f = strtof(buf, &after);
    if (after == buf) {
        return LengthUnit_None;
    }
    // For "1.5em" this is "em". For "1.5 em" it starts with a space and for a bare "12" it is
    // empty, so both give LengthUnit_None.
    std::string_view unit(after, (size_t)(buf + len - after));
    // Like the pattern forms "%fem" etc.: the unit must follow the number; more may follow it.
    if (unit.starts_with("em")) {
        *number = f;
        return LengthUnit_Em;
    }
    // An inch is 72 points, so inches need no unit of their own: "0.5in" gives 36 and
    // LengthUnit_Pt.
    if (unit.starts_with("in")) {
        *number = f * 72;
        return LengthUnit_Pt;
    }
    if (unit.starts_with("pt")) {
        *number = f;
        return LengthUnit_Pt;
    }
    if (unit.starts_with("px")) {
        *number = f;
        return LengthUnit_Px;
    }
    return LengthUnit_None;
}

// The returned pointer goes into the vector, so it must not be kept once rules are added.
const TagStyle* StyleRules::FindRule(int tag, uint32_t classHash) const {
    for (const TagStyle& rule : rules) {
        if (rule.tag == tag && rule.classHash == classHash) {
            return &rule;
        }
    }
    return nullptr;
}

void StyleRules::MergeStyleSheet(const char* buffer, size_t len) {
    StyleSheetReader reader(buffer, len);
    while (reader.NextRuleBlock()) {
        const char* sel = reader.selector;
        size_t selLen = reader.selectorLength;
        TagStyle style;
        // The declarations are read before the selectors are split, because the finished style
        // applies to each selector of the list. sel points into the buffer and stays valid
        // meanwhile.
        while (const StyleDeclaration* decl = reader.NextDeclaration()) {
            ApplyDeclaration(style, decl);
        }
        SelectorIterator selectors(sel, selLen);
        while (const SelectorItem* item = selectors.NextSelectorItem()) {
            if (item->tag == TagId_None) {
                continue;
            }
            uint32_t hash = item->classNameLength ? ClassHashOf(item->className, item->classNameLength) : 0;
            // The lookup is repeated per selector: push_back below may move the rules, and in "p,
            // p" the second part must find the rule that the first one added.
            TagStyle* existing = const_cast<TagStyle*>(FindRule(item->tag, hash));
            if (existing) {
                MergeSetFields(*existing, style);
            } else {
                TagStyle added = style;
                added.tag = item->tag;
                added.classHash = hash;
                rules.push_back(added);
            }
        }
    }
}

// Rules are merged from general to specific, and a later set field replaces an earlier one. With
// body left, p center and a style attribute saying right, a p token resolves to right.
TagStyle StyleRules::ResolveTagStyle(MarkupToken* token) const {
    TagStyle result;
    auto mergeRule = [&](int tag, uint32_t hash) {
        if (const TagStyle* rule = FindRule(tag, hash)) {
            MergeSetFields(result, *rule);
        }
    };
    mergeRule(TagId_Body, 0);
    mergeRule(TagId_Wildcard, 0);
    mergeRule(token->tag, 0);
    if (TagAttribute* cls = token->FindAttribute("class")) {
        // class="chapter right": every name brings its rules, in the order written.
        const char* p = cls->value;
        const char* end = cls->value + cls->valueLength;
        while (p < end) {
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f')) p++;
            const char* start = p;
            while (p < end && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\f') p++;
            if (p == start) break;
            uint32_t hash = ClassHashOf(start, (size_t)(p - start));
            mergeRule(TagId_Wildcard, hash);
            // For class="a b" the order is *.a, tag.a, *.b, tag.b, so a wildcard rule for a later
            // name outranks a tag rule for an earlier one.
            mergeRule(token->tag, hash);
        }
    }
    if (TagAttribute* styleAttr = token->FindAttribute("style")) {
        TagStyle inlineStyle;
        // Calling NextDeclaration without NextRuleBlock puts the reader in style attribute mode.
        // The values are collected in a separate style first, so an indent that cannot be parsed
        // does not erase the one set by the rules.
        StyleSheetReader reader(styleAttr->value, styleAttr->valueLength);
        while (const StyleDeclaration* decl = reader.NextDeclaration()) {
            ApplyDeclaration(inlineStyle, decl);
        }
        MergeSetFields(result, inlineStyle);
    }
    result.tag = token->tag;
    return result;
}
