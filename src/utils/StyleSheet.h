// Pull parser for CSS style sheets and style attributes, selector iteration and the per-tag
// style rules the HTML formatter applies (text-align and text-indent only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/MarkupTokenizer.h"

enum StyleProp : int {
    StyleProp_Color = 0,
    StyleProp_Display,
    StyleProp_Font,
    StyleProp_FontFamily,
    StyleProp_FontSize,
    StyleProp_FontStyle,
    StyleProp_FontWeight,
    StyleProp_ListStyle,
    StyleProp_Margin,
    StyleProp_MarginBottom,
    StyleProp_MarginLeft,
    StyleProp_MarginRight,
    StyleProp_MarginTop,
    StyleProp_MaxWidth,
    StyleProp_Opacity,
    StyleProp_Padding,
    StyleProp_PaddingBottom,
    StyleProp_PaddingLeft,
    StyleProp_PaddingRight,
    StyleProp_PaddingTop,
    StyleProp_PageBreakAfter,
    StyleProp_PageBreakBefore,
    StyleProp_TextAlign,
    StyleProp_TextDecoration,
    StyleProp_TextIndent,
    StyleProp_TextUnderline,
    StyleProp_WhiteSpace,
    StyleProp_WordWrap,
    StyleProp_None = 28,
};

// ASCII case-insensitive, whole name.
StyleProp LookupStyleProp(const char* name, size_t len);

enum LengthUnit : int {
    LengthUnit_Px = 0,
    LengthUnit_Pt = 1,
    LengthUnit_Em = 2,
    LengthUnit_None = 3,
};

// One declaration; the value span points into the parsed buffer.
struct StyleDeclaration {
    StyleProp prop = StyleProp_None;
    const char* value = nullptr;
    size_t valueLength = 0;
};

// Borrows the buffer. Use NextRuleBlock + NextDeclaration for a sheet, or NextDeclaration alone
// for a style attribute.
class StyleSheetReader {
  public:
    StyleSheetReader(const char* buffer, size_t length);

    // Advances to the next rule; its selector text is then in selector/selectorLength.
    bool NextRuleBlock();
    // The next declaration of the open block (or of the inline style), or null at its end.
    const StyleDeclaration* NextDeclaration();

    const char* selector = nullptr;
    size_t selectorLength = 0;

  private:
    const char* start;
    const char* position;
    const char* end;
    bool blockOpen = false;
    bool inlineStyle = false;
    StyleDeclaration current;
};

struct SelectorItem {
    const char* selector = nullptr;
    size_t selectorLength = 0;
    int tag = TagId_None; // a TagId, TagId_Wildcard, or TagId_None for selectors we ignore
    const char* className = nullptr;
    size_t classNameLength = 0;
};

// Splits a rule's selector text at top-level commas.
class SelectorIterator {
  public:
    SelectorIterator(const char* selectorText, size_t length);
    const SelectorItem* NextSelectorItem();

  private:
    const char* position;
    const char* end;
    SelectorItem current;
};

struct TagStyle {
    int tag = TagId_None; // a TagId or TagId_Wildcard
    uint32_t classHash = 0; // 0: no class
    float textIndent = 0;
    LengthUnit textIndentUnit = LengthUnit_None; // None: not set
    AlignKind textAlign = AlignKind_None; // None: not set
};

// Parses a text-indent value ("1.5em", "0.5in", "12pt", "10px"); LengthUnit_None when unknown.
LengthUnit ParseStyleLength(const char* value, size_t len, float* number);

// Class attribute value or selector class name, hashed as one byte string.
inline uint32_t ClassHashOf(const char* s, size_t len) { return MurmurHash2(s, len); }

// The growable list of rules collected from the document's style sheets.
class StyleRules {
  public:
    StyleRules() { rules.reserve(16); }

    // Later sheets refine earlier rules for the same tag and class field by field.
    void MergeStyleSheet(const char* buffer, size_t len);
    // Style for a tag token: body, *, tag, then class rules, then its style attribute.
    TagStyle ResolveTagStyle(MarkupToken* token) const;
    // The first rule for tag and class hash, or null.
    const TagStyle* FindRule(int tag, uint32_t classHash) const;

    std::vector<TagStyle> rules;
};
