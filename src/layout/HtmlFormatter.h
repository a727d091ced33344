// The HTML page formatter: cuts one UTF-8 HTML buffer into fixed-size pages of drawing instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "layout/TextPainter.h"
#include "utils/InlineVec.h"
#include "utils/MarkupTokenizer.h"
#include "utils/StyleSheet.h"

class MemAllocator;
namespace Gdiplus {
class Graphics;
}

enum PaintOpKind : int32_t {
    Op_Text = 0,
    Op_FlexSpace = 1,
    Op_FixedSpace = 2,
    Op_Rule = 3,
    Op_Font = 4,
    Op_Picture = 5,
    Op_LinkOpen = 6,
    Op_LinkClose = 7,
    Op_Anchor = 8,
    Op_TextRtl = 9,
};

// The text of the mark drawn between table cells (U+2502); page text gives a tab for it.
extern const char kCellSeparator[];
constexpr size_t kCellSeparatorLength = 3;

// Encoded image bytes (any format the image decoders read), owned by the document.
struct ImageBytes {
    const char* data = nullptr;
    size_t length = 0;
};

// Page content coordinates: origin at the top left of the area inside the margins.
struct OpBox {
    float x = 0;
    float y = 0;
    float dx = 0;
    float dy = 0;
};

// One drawing instruction. Text, link targets and anchor names are spans into the HTML
// buffer or into the formatter's text storage; pictures point to the document's bytes.
struct PaintOp {
    PaintOpKind type = Op_Text;
    union {
        struct {
            const char* text;
            size_t length;
        } str;
        FontCacheEntry* font;
        ImageBytes image;
    };
    OpBox box;

    PaintOp() : str{nullptr, 0} {}
    bool IsVisible() const { return type == Op_Text || type == Op_Rule || type == Op_Picture || type == Op_TextRtl; }
    bool IsPlaced() const { return type == Op_Text || type == Op_Picture || type == Op_TextRtl; }
};

using PaintOpList = InlineVec<PaintOp>;

struct ComposedPage {
    PaintOpList instructions;
    // Byte offset into the HTML buffer of the token whose content starts the page.
    uint32_t startOffset = 0;
};

using ComposedPageList = std::vector<std::unique_ptr<ComposedPage>>;

struct StyleFrame {
    FontCacheEntry* font = nullptr;
    AlignKind align = AlignKind_Justify;
    // Whether CSS or an align attribute gave the alignment: "left" and "right" are then the
    // page's sides; otherwise left stands for the start of the line (the right one in a
    // right-to-left paragraph).
    bool alignFromStyle = false;
    bool rightToLeft = false;
};

struct ComposerSetup {
    float areaWidth = 0;
    float areaHeight = 0;
    float fontPoints = 0;
    MemAllocator* textAllocator = nullptr;  // strings the formatter creates; must outlive the pages
    PainterKind painterKind = PainterKind_GdiplusQuick;
    const char* markup = nullptr;
    size_t markupLength = 0;
    size_t startOffset = 0;
    const WCHAR* fontFamily = nullptr;
};

class PageComposer {
public:
    explicit PageComposer(const ComposerSetup& setup);
    virtual ~PageComposer();
    PageComposer(const PageComposer&) = delete;
    PageComposer& operator=(const PageComposer&) = delete;

    // The next finished page (owned by the caller), or null after the last one.
    std::unique_ptr<ComposedPage> NextPage(bool dropBlankPages);
    ComposedPageList ComposeAll(bool dropBlankPages);

    // Number of pages handed out so far.
    int PagesHandedOut() const { return pagesHandedOut; }

protected:
    virtual void OnTag(MarkupToken* token);
    virtual void OnImageTag(MarkupToken* token) { (void)token; }
    virtual void OnBreakTag(MarkupToken* token) { (void)token; }
    virtual void OnLinkTag(MarkupToken* token) { (void)token; }
    virtual bool SuppressText();

    // Helpers for the format subclasses.
    bool PlacePicture(ImageBytes image);
    void LayOutText(const char* s, size_t len);
    void BreakPage();
    bool CommitLine(bool isParagraphEnd);
    void AddBlankLine(float dy);
    void PlaceRule();
    void StartParagraph(float indent);
    void StartLink(MarkupToken* token, const char* attrName);
    void EndLink();
    void AddAnchorFromAttributes(MarkupToken* token, bool idsOnly);
    void AddAnchor(const char* name, size_t len);
    // Lays out the value of an attribute (the "alt" fallback of pictures) as text.
    void LayOutAttributeText(MarkupToken* token, const char* attrName);
    // Runs a token through the base tag table as if it had the given tag.
    void HandleAsTag(MarkupToken* token, TagId tag);
    void MergeStyleSheet(const char* css, size_t len);
    // Takes the text up to the end tag named endLocalName as a style sheet (a start tag whose
    // "type" is not "text/css" is ignored); the tokenizer moves on past that end tag.
    void ReadStyleSheetElement(MarkupToken* token, const char* endLocalName);
    // Maintains the open-tag stack; false for an end tag that matches no open element (the
    // caller then ignores the token).
    bool TrackOpenTags(MarkupToken* token);
    bool IsTagOpen(TagId tag) const;
    size_t OpenTagDepth() const { return openTags.size(); }
    void ClearStyleRules();
    void AppendToPage(const PaintOp& op);
    // Size of the current style's font (the default size when it has none).
    float CurrentFontSize() const;

    const char* markup = nullptr;
    size_t markupLength = 0;
    float areaWidth = 0;
    float areaHeight = 0;
    float penY = 0;
    float lineLead = 0;
    float baseLineHeight = 0;

private:
    void BaseOnTag(MarkupToken* token, TagId tag);
    void StartNewPage(uint32_t startOffset);
    void FinishPage();
    void ComputeLinkBoxes(ComposedPage* page);
    void AppendToLine(const PaintOp& op);
    bool LineHasVisible() const;
    void RemoveLineSpaces();
    float LineStartX() const;
    void EmitElasticSpace();
    void EmitCellSeparator();
    void EmitTextRun(const char* s, size_t len);
    void EmitWord(const char* s, size_t len, const char* bufferPos);
    void BreakLineBefore(float wordWidth);
    void LayOutLine(float offset);
    void ChangeFont(const WCHAR* name, float size, int flags);
    void ChangeFontStyle(int flag, bool isStart);
    void PushStyle(const StyleFrame& frame);
    void PopStyle();
    StyleFrame& TopStyle() { return styles.back(); }
    void HandleParagraph(MarkupToken* token, TagId tag);
    void HandleHeading(MarkupToken* token, TagId tag);
    void HandleFontTag(MarkupToken* token);
    void CloseImplicitly(TagId tag);
    void PushOpenTag(TagId tag);
    void PopOpenTag();
    uint32_t OffsetOf(const char* p) const { return (uint32_t)(p - markup); }

    Gdiplus::Graphics* graphics = nullptr;
    std::unique_ptr<TextPainter> painter;
    std::u16string defaultFontName;
    float defaultFontSize = 0;
    MemAllocator* textAllocator = nullptr;
    float gapWidth = 0;

    std::vector<StyleFrame> styles;
    StyleFrame lineStyle;
    float penX = 0;
    int indentLevel = 0;
    int cellsInRow = 0;
    bool verbatim = false;
    bool rightToLeft = false;

    std::vector<TagId> openTags;
    std::vector<uint32_t> openTagCounts;  // per TagId, so searches skip tags that are not open
    int suppressingTagsOpen = 0;
    bool closingImplicitly = false;
    StyleRules tagStyles;

    PaintOpList line;
    size_t lineVisibleCount = 0;
    size_t lineSpaceCount = 0;
    int64_t lineStartOffset = -1;
    int64_t wordStartOffset = -1;  // where the runs since the line's last space began
    bool spaceBeforeRun = false;    // white space came since the last run, placed or not (at a line's end)
    size_t openLinkSlot = 0;  // 1-based index in the line of the open Op_LinkOpen

    std::unique_ptr<ComposedPage> workPage;
    std::deque<std::unique_ptr<ComposedPage>> readyPages;
    bool finished = false;
    bool dropAllBlank = false;
    int pagesHandedOut = 0;
    uint32_t tokenOffset = 0;

    std::unique_ptr<MarkupTokenizer> parser;
    WCHAR scratch[512];
    uint32_t scratchBytes[512];  // byte offset in the run of each UTF-16 unit of scratch
};

// Draws a page's instructions at (offX, offY). stopFlag, when given, is polled between
// instructions; a set flag ends the drawing early.
void PaintComposedPage(Gdiplus::Graphics* graphics, TextPainter* textPainter, const PaintOpList& instructions,
                       float offX, float offY, bool outlineBoxes, uint32_t textColor, const volatile bool* stopFlag);
