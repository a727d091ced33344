// The HTML page formatter: tag handling, line layout, page breaking and page drawing.
#include "layout/HtmlFormatter.h"

#include <cmath>
#include <cstring>

#include "layout/FormatterText.h"
#include "platform/CodePages.h"
#include "platform/GdiPlus.h"
#include "utils/Allocators.h"
#include "utils/ImageDecoding.h"
#include "utils/TextUtils.h"

namespace {

constexpr float kEmptyBoxLimit = 1.1920929e-7f;
constexpr WCHAR kSoftHyphen = 0x00AD;

// The range 9 to 13 covers tab, line feed, vertical tab, form feed and carriage return. Bytes of
// multi-byte UTF-8 characters never match, so a non-breaking space stays inside its word.
bool IsWhiteSpaceByte(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Text inside these elements is read but not laid out. PushOpenTag and PopOpenTag both ask this
// function, so its answer for a tag must not change while the tag is open.
bool IsSuppressingTag(TagId tag) {
    return tag == TagId_Head || tag == TagId_Script || tag == TagId_Style || tag == TagId_Title;
}

// The range test needs H1 to H6 to be consecutive in TagId. HandleHeading indexes its size table
// on the same assumption.
bool IsHeading(TagId tag) { return tag >= TagId_H1 && tag <= TagId_H6; }

// Whether an open tag is closed implicitly when a block start tag `incoming` arrives.
bool ClosesForBlock(TagId open, TagId incoming) {
    // TrackOpenTags asks this again for each new top of the stack, so one start tag can close
    // several elements. With a paragraph and an inline tag inside it open, a new paragraph first
    // closes the inline tag by the default case, then the old paragraph, and stops at the first
    // tag that answers false.
    switch (open) {
        case TagId_Dd:
        case TagId_Dt: return incoming == TagId_Dd || incoming == TagId_Dt;
        case TagId_H1:
        case TagId_H2:
        case TagId_H3:
        case TagId_H4:
        case TagId_H5:
        case TagId_H6: return IsHeading(incoming);
        case TagId_Lh:
        case TagId_Li: return incoming == TagId_Lh || incoming == TagId_Li;
        case TagId_P: return true;
        case TagId_Td:
        case TagId_Tr: return incoming == TagId_Tr;
        default: return TagIsInline(open);
    }
}

// Grows `into` to cover `add` and tells whether `add` had any area. {10, 20, 30, 12} joined with
// {45, 20, 15, 12} gives {10, 20, 50, 12}.
bool UnionNonEmpty(OpBox& into, const OpBox& add) {
    if (add.dx <= kEmptyBoxLimit || add.dy <= kEmptyBoxLimit) return false;
    // An empty target is replaced, not joined: its zero origin would otherwise stretch the result
    // to the top left corner of the page.
    if (into.dx <= kEmptyBoxLimit || into.dy <= kEmptyBoxLimit) {
        into = add;
        return true;
    }
    float x0 = std::fmin(into.x, add.x), y0 = std::fmin(into.y, add.y);
    float x1 = std::fmax(into.x + into.dx, add.x + add.dx), y1 = std::fmax(into.y + into.dy, add.y + add.dy);
    into = OpBox{x0, y0, x1 - x0, y1 - y0};
    return true;
}

// Rules, anchors, links and font switches do not count as content, so a page holding nothing but a
// rule is blank for NextPage.
bool PageHasContent(const ComposedPage& page) {
    for (const PaintOp& op : page.instructions) {
        if (op.type == Op_Text || op.type == Op_Picture || op.type == Op_TextRtl) return true;
    }
    return false;
}

} // namespace

PageComposer::PageComposer(const ComposerSetup& setup) {
    areaWidth = setup.areaWidth;
    areaHeight = setup.areaHeight;
    defaultFontSize = setup.fontPoints;
    if (setup.fontFamily) defaultFontName = setup.fontFamily;
    textAllocator = setup.textAllocator;
    markup = setup.markup ? setup.markup : "";
    markupLength = setup.markup ? setup.markupLength : 0;
    // A start offset beyond the end is clamped to the end, which leaves the tokenizer an empty
    // range instead of a negative length.
    size_t start = setup.startOffset <= markupLength ? setup.startOffset : markupLength;
    parser = std::make_unique<MarkupTokenizer>(markup + start, markupLength - start);
    // Offsets count from the start of the whole markup, also when layout begins in the middle of
    // it, so page start offsets can be passed back as startOffset.
    tokenOffset = (uint32_t)start;
    // One counter for each TagId up to and including TagId_None, so that a tag can be used
    // directly as the index.
    openTagCounts.assign(TagId_None + 1, 0);

    graphics = BorrowScratchGraphics();
    painter = MakeTextPainter(setup.painterKind, graphics, 10, 10);

    // The bottom frame of the style stack. PopStyle never removes it, so TopStyle has a frame to
    // return however many end tags arrive.
    StyleFrame first;
    first.font = AcquireFont(defaultFontName.c_str(), defaultFontSize, 0);
    first.align = AlignKind_Justify;
    first.rightToLeft = false;
    styles.push_back(first);
    lineStyle = first;
    if (painter && first.font) painter->UseFont(first.font);
    baseLineHeight = painter ? painter->LineHeight() : 0;

    // The gap between words is the smaller of 40% of the font size and the measured width of a
    // space. The space is measured between two letters, as the difference of two strings. At size
    // 10 the cap is 4, and a measured 3.1 would win.
    gapWidth = defaultFontSize / 2.5f;
    if (painter) {
        float spaced = MeasureWidth(painter.get(), u"w a", 3);
        float joined = MeasureWidth(painter.get(), u"wa", 2);
        if (spaced - joined < gapWidth) gapWidth = spaced - joined;
    }
    // Has to come after lineStyle is set, because the first page takes its opening font from it.
    StartNewPage(tokenOffset);
}

PageComposer::~PageComposer() {
    // The painter was made on the borrowed graphics, so it goes before the graphics is handed
    // back.
    painter.reset();
    if (graphics) ReturnScratchGraphics(graphics);
}

// ---- pages ----

void PageComposer::StartNewPage(uint32_t startOffset) {
    // Each page opens with a font instruction so that it can be painted without the pages before
    // it. The font is that of lineStyle, the style at the start of the pending line, not of the
    // current top: font switches inside the pending line are still in `line` and follow later.
    workPage = std::make_unique<ComposedPage>();
    workPage->startOffset = startOffset;
    PaintOp font;
    font.type = Op_Font;
    font.font = lineStyle.font;
    workPage->instructions.AddLast(font);
    penY = 0;
}

void PageComposer::FinishPage() {
    // Moving the page out leaves workPage null, so a second call does nothing. StartNewPage must
    // run before anything more is appended.
    if (!workPage) return;
    ComputeLinkBoxes(workPage.get());
    readyPages.push_back(std::move(workPage));
}

// Gives every link the box around its visible instructions up to the next close. StartLink refuses
// nested links and CommitLine closes and reopens a link at each line end, so one box spans one
// line at most. A link around nothing visible keeps a zero box.
void PageComposer::ComputeLinkBoxes(ComposedPage* page) {
    PaintOpList& ops = page->instructions;
    for (size_t i = 0; i < ops.size(); i++) {
        if (ops[i].type != Op_LinkOpen) continue;
        OpBox box{0, 0, 0, 0};
        for (size_t j = i + 1; j < ops.size() && ops[j].type != Op_LinkClose; j++) {
            if (ops[j].IsVisible()) UnionNonEmpty(box, ops[j].box);
        }
        ops[i].box = box;
    }
}

void PageComposer::AppendToPage(const PaintOp& op) { workPage->instructions.AddLast(op); }

// Layout is driven by demand: tokens are read only until at least one page is complete. A single
// token can complete several pages, which then wait in readyPages and are handed out before more
// input is read.
std::unique_ptr<ComposedPage> PageComposer::NextPage(bool dropBlankPages) {
    for (;;) {
        while (!readyPages.empty()) {
            std::unique_ptr<ComposedPage> page = std::move(readyPages.front());
            readyPages.pop_front();
            // Dropped pages are not counted in pagesHandedOut. Once the input has ended,
            // dropAllBlank also removes blank pages for callers that keep them, so an empty
            // document yields no page at all.
            if ((dropBlankPages || dropAllBlank) && !PageHasContent(*page)) continue;
            pagesHandedOut++;
            return page;
        }
        if (finished) return nullptr;

        MarkupToken* token = parser->NextToken();
        if (!token || token->kind == TokBroken) {
            while (!openTags.empty()) CloseImplicitly(openTags.back());
            // The open elements are closed first, so that their end handling can still commit
            // lines and restore styles. This commit then catches what is left, and the loop goes
            // round once more to hand out the last pages before null is returned.
            CommitLine(true);
            FinishPage();
            finished = true;
            dropAllBlank = true;
            continue;
        }
        if (token->kind == TokText) {
            tokenOffset = OffsetOf(token->start);
            if (!SuppressText()) LayOutText(token->start, token->length);
        } else {
            // A tag token starts at its name, so stepping back over "<" or "</" gives the offset
            // of the tag itself.
            tokenOffset = OffsetOf(token->start) - (token->kind == TokClose ? 2 : 1);
            OnTag(token);
        }
    }
}

ComposedPageList PageComposer::ComposeAll(bool dropBlankPages) {
    ComposedPageList pages;
    while (auto page = NextPage(dropBlankPages)) pages.push_back(std::move(page));
    return pages;
}

// ---- lines ----

float PageComposer::LineStartX() const {
    // Each level indents by 15, but at least 20 units stay free for text: at width 100, level 6
    // asks for 90 and gets 80. An area narrower than 20 gets no indent.
    if (areaWidth < 20) return 0;
    float x = indentLevel * 15.0f;
    return x > areaWidth - 20 ? areaWidth - 20 : x;
}

void PageComposer::AppendToLine(const PaintOp& op) {
    // A negative value marks a line that has not begun. The first instruction fixes the offset,
    // which becomes the page's start offset if this line opens a new page.
    if (lineStartOffset < 0) lineStartOffset = tokenOffset;
    // Remembers where the stretch after the latest space began. BreakLineBefore needs it when that
    // stretch moves to the next line.
    if (line.IsEmpty() || line.Last().type == Op_FlexSpace || line.Last().type == Op_FixedSpace)
        wordStartOffset = tokenOffset;
    // Back-to-back font switches: only the last one matters (and deep nesting would pile
    // them up on lines without text).
    if (op.type == Op_Font && !line.IsEmpty() && line.Last().type == Op_Font) {
        // Replacing in place keeps the line's length, so openLinkSlot and the two counters stay
        // right without an update.
        line.Last() = op;
        return;
    }
    line.AddLast(op);
    // Once something stands on the line after a space, the next run is glued to it until
    // EmitElasticSpace sets the flag again.
    if (op.IsPlaced()) spaceBeforeRun = false;
    if (op.IsVisible()) lineVisibleCount++;
    if (op.type == Op_FlexSpace || op.type == Op_FixedSpace) lineSpaceCount++;
}

bool PageComposer::LineHasVisible() const { return lineVisibleCount > 0; }

// Compacts the line in place, keeping font switches and links in order. It serves lines without
// visible content, where a leftover space would shift whatever comes next.
void PageComposer::RemoveLineSpaces() {
    if (lineSpaceCount == 0) return;
    lineSpaceCount = 0;
    size_t kept = 0;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i].type == Op_FlexSpace || line[i].type == Op_FixedSpace) continue;
        line[kept++] = line[i];
    }
    line.CloseGapAt(kept, line.size() - kept);
    // The slot of an open link moves with the instructions before it.
    if (openLinkSlot) {
        // The slot is the index of the open link plus one, with 0 for none. Links do not nest, so
        // the last LinkOpen on the line is the one still open.
        openLinkSlot = 0;
        for (size_t i = line.size(); i > 0; i--) {
            if (line[i - 1].type == Op_LinkOpen) {
                openLinkSlot = i;
                break;
            }
        }
    }
}

// Assigns x positions from left to right, while the vertical position is set later by CommitLine.
// The offset is added to the indent, which penX already contains, so callers pass only the free
// space.
void PageComposer::LayOutLine(float offset) {
    float x = LineStartX() + offset;
    size_t placed = 0;
    PaintOp* onlyPlaced = nullptr;
    for (PaintOp& op : line) {
        if (op.IsPlaced()) {
            op.box.x = x;
            x += op.box.dx;
            placed++;
            onlyPlaced = &op;
        } else if (op.type == Op_FlexSpace) {
            x += gapWidth;
        } else if (op.type == Op_FixedSpace) {
            x += op.box.dx;
        }
    }
    // A picture alone on its line is centred on the page, whatever the alignment and indent.
    if (placed == 1 && onlyPlaced->type == Op_Picture) onlyPlaced->box.x = (areaWidth - onlyPlaced->box.dx) / 2;
}

// Places the pending line, moves it to the page and resets the line state. It returns true only
// when the line had to open a new page, which BreakPage relies on.
bool PageComposer::CommitLine(bool isParagraphEnd) {
    // With nothing visible the line is not emitted, but its font switches and links stay pending
    // for the content to come. Only the spaces go.
    if (!LineHasVisible()) {
        penX = LineStartX();
        lineLead = 0;
        RemoveLineSpaces();
        return false;
    }
    AlignKind align = TopStyle().align;
    // Right-to-left lines are laid out from the left and mirrored below: a line the style
    // puts at one side of the page is laid out at the other.
    if (rightToLeft && TopStyle().alignFromStyle) {
        if (align == AlignKind_Left) {
            align = AlignKind_Right;
        } else if (align == AlignKind_Right) {
            align = AlignKind_Left;
        }
    }
    // The last line of a justified paragraph keeps its natural gaps.
    if (align == AlignKind_Justify && isParagraphEnd) align = AlignKind_Left;
    switch (align) {
        case AlignKind_Center: LayOutLine((areaWidth - penX) / 2); break;
        case AlignKind_Right: LayOutLine(areaWidth - penX); break;
        case AlignKind_Justify: {
            LayOutLine(0);
            // Spaces at the end of the line do not stretch.
            size_t end = line.size();
            while (end > 0 && !line[end - 1].IsPlaced() && line[end - 1].type != Op_FlexSpace) end--;
            size_t lastSpace = end;
            if (end > 0 && line[end - 1].type == Op_FlexSpace) lastSpace = end - 1;
            size_t count = 0;
            // Counts only the gaps that may stretch. A fixed space, such as a paragraph indent,
            // keeps its width.
            for (size_t i = 0; i < lastSpace; i++) {
                if (line[i].type == Op_FlexSpace) count++;
            }
            if (count == 0) break;
            // The free width is shared equally among the gaps: with width 300, penX 270 and three
            // gaps, extra is 10, and the words after them move by 10, 20 and 30.
            float extra = (areaWidth - penX) / count;
            float sum = 0;
            size_t lastPlaced = line.size();
            for (size_t i = 0; i < line.size(); i++) {
                PaintOp& op = line[i];
                if (op.type == Op_FlexSpace && i < lastSpace) sum += extra;
                if (op.IsPlaced()) {
                    op.box.x += sum;
                    lastPlaced = i;
                }
            }
            if (lastPlaced < line.size()) {
                // The last word ends flush right, all of it: runs glued to its last one move along.
                float shift = areaWidth - (line[lastPlaced].box.x + line[lastPlaced].box.dx);
                for (size_t i = lastPlaced + 1; i-- > 0;) {
                    if (line[i].type == Op_FlexSpace || line[i].type == Op_FixedSpace) break;
                    if (line[i].IsPlaced()) line[i].box.x += shift;
                }
            }
            break;
        }
        default: LayOutLine(0); break;
    }
    if (rightToLeft) {
        for (PaintOp& op : line) {
            // Mirrors each box about the middle of the page: at width 300, a box 50 wide at 0
            // moves to 250. This must follow the alignment, which works on left to right
            // positions.
            if (op.IsVisible()) op.box.x = areaWidth - op.box.x - op.box.dx;
        }
    }
    // The body font's line height is the minimum, so lines in smaller fonts keep the normal
    // spacing and only taller content widens it.
    float h = baseLineHeight;
    for (const PaintOp& op : line) {
        if (op.IsVisible() && op.box.dy > h) h = op.box.dy;
    }
    bool newPage = false;
    // A line taller than the page on an empty page stays there instead of leaving a blank page.
    if (penY + lineLead + h > areaHeight && penY > 0) {
        FinishPage();
        // The whole line moves, so the new page starts at the line's first offset and not at the
        // token being handled. Resuming from tokenOffset would lose the beginning of the line.
        StartNewPage(lineStartOffset >= 0 ? (uint32_t)lineStartOffset : tokenOffset);
        newPage = true;
    }
    for (PaintOp& op : line) {
        if (op.IsVisible()) op.box.y = penY + lineLead;
    }
    bool linkOpen = openLinkSlot != 0;
    PaintOp openLink;
    // A link that runs on is closed at the end of this line and opened again on the next. Every
    // page then holds complete pairs, and ComputeLinkBoxes gets one box per line.
    if (linkOpen) {
        openLink = line[openLinkSlot - 1];
        PaintOp close;
        close.type = Op_LinkClose;
        AppendToLine(close);
    }
    penY += h + lineLead;
    for (const PaintOp& op : line) workPage->instructions.AddLast(op);
    line.ClearToInline();
    lineVisibleCount = 0;
    lineSpaceCount = 0;
    lineStartOffset = -1;
    penX = LineStartX();
    lineLead = 0;
    // Cleared before the link is appended again, since the slot referred to the line just emptied.
    openLinkSlot = 0;
    if (linkOpen) {
        openLink.box = OpBox{};
        AppendToLine(openLink);
        openLinkSlot = line.size();
    }
    // Taken only after the line is on its page: StartNewPage above still needed the style from the
    // line's beginning.
    lineStyle = TopStyle();
    return newPage;
}

void PageComposer::BreakPage() {
    // When committing the pending line has already opened a new page, that counts as the break and
    // no second page is started.
    if (!CommitLine(true)) {
        // A link open across the break is closed on this page and reopened on the next.
        FinishPage();
        StartNewPage(tokenOffset);
    }
    penX = LineStartX();
    lineLead = 0;
}

void PageComposer::AddBlankLine(float dy) {
    // Only penY moves; pending font switches and links stay on the line. Blank space past the
    // bottom ends the page, and the remainder is not carried over to the next one.
    penY += dy;
    if (penY > areaHeight) {
        BreakPage();
        return;
    }
    penX = LineStartX();
    RemoveLineSpaces();
}

void PageComposer::PlaceRule() {
    CommitLine(true);
    PaintOp rule;
    rule.type = Op_Rule;
    // The rule takes the height of a text line, and PaintComposedPage draws it through the middle
    // of that box.
    rule.box = OpBox{0, 0, areaWidth, baseLineHeight};
    AppendToLine(rule);
    CommitLine(true);
}

// The alignment is read from the top frame, so a caller with a new frame pushes it first. Centred
// and right-aligned paragraphs get no indent.
void PageComposer::StartParagraph(float indent) {
    CommitLine(true);
    AlignKind align = TopStyle().align;
    if (indent <= 0 || (align != AlignKind_Left && align != AlignKind_Justify)) return;
    if (penX + indent > areaWidth) {
        CommitLine(false);
        if (indent > areaWidth) return;
    }
    PaintOp space;
    // A fixed space is not stretched by justification, so the indent stays the same on every first
    // line.
    space.type = Op_FixedSpace;
    space.box = OpBox{0, 0, indent, 0};
    AppendToLine(space);
    penX += indent;
}

// Places a picture at its own size, shrunk when it does not fit but never enlarged. It returns
// false, with nothing placed, when no size can be read from the data.
bool PageComposer::PlacePicture(ImageBytes image) {
    Gdiplus::Size size = ImageSizeFromData(reinterpret_cast<const BYTE*>(image.data), image.length);
    if (size.Width <= 0 || size.Height <= 0) return false;
    float width = (float)size.Width, height = (float)size.Height;
    // A picture that cannot stand beside the text already on the line gets a line of its own.
    // Committing first also makes penX and penY below refer to the place where it will really
    // stand.
    if (LineHasVisible() && (penX + width > areaWidth || penY + height > areaHeight)) CommitLine(false);
    // The scale at which the picture would fit an empty page: 600 by 400 on a page of 300 by 400
    // gives the smaller of 1 and 0.5.
    float fit = std::fmin(areaHeight / height, (areaWidth - penX) / width);
    // The picture may shrink to three quarters of that size, or of its natural size when that is
    // smaller, to stay on this page. One 200 high with a fit of 1 needs at least 150 units below
    // penY, otherwise it starts a new page.
    if (penY > 0 && penY + std::fmin(0.75f, fit) * height > areaHeight) BreakPage();
    if (width > areaWidth - penX || height > areaHeight - penY) {
        // Also counts the height left on this page, so a value below fit means that the position
        // and not the page size forces the picture smaller.
        float s = std::fmin((areaHeight - penY) / height, fit);
        if (s < fit) {
            // Break when the page ends with a picture standing below everything else.
            const PaintOpList& ops = workPage->instructions;
            const PaintOp* last = nullptr;
            const PaintOp* previous = nullptr;
            for (size_t i = ops.size(); i > 0; i--) {
                if (!ops[i - 1].IsVisible()) continue;
                if (!last) {
                    last = &ops[i - 1];
                } else {
                    previous = &ops[i - 1];
                    break;
                }
            }
            if (last && last->type == Op_Picture &&
                (!previous || last->box.y >= previous->box.y + previous->box.dy)) {
                BreakPage();
                // The new page is empty, so the full-page scale applies again.
                s = fit;
            }
        }
        if (s < 1) {
            width = std::fmin(areaWidth - penX, s * width);
            height = std::fmin(areaHeight - penY, s * height);
        }
    }
    PaintOp picture;
    picture.type = Op_Picture;
    picture.image = image;
    picture.box = OpBox{0, 0, width, height};
    AppendToLine(picture);
    penX += width;
    return true;
}

// ---- text ----

void PageComposer::LayOutText(const char* s, size_t len) {
    const char* end = s + len;
    if (verbatim) {
        const char* lineStart = s;
        // The loop also visits `end`, so a last line without a newline is emitted, but it stays
        // pending and the next token continues it. "a\r\n\nb" commits "a", adds one blank line and
        // leaves "b" on the line.
        for (const char* p = s; p <= end; p++) {
            if (p < end && *p != '\n') continue;
            const char* lineEnd = p;
            if (lineEnd > lineStart && lineEnd[-1] == '\r') lineEnd--;
            if (lineEnd > lineStart) {
                tokenOffset = OffsetOf(lineStart);
                EmitTextRun(lineStart, (size_t)(lineEnd - lineStart));
            }
            if (p < end) {
                if (LineHasVisible()) {
                    CommitLine(true);
                } else {
                    AddBlankLine(baseLineHeight);
                }
            }
            lineStart = p + 1;
        }
        return;
    }
    const char* p = s;
    while (p < end) {
        const char* runStart = p;
        if (IsWhiteSpaceByte(*p)) {
            while (p < end && IsWhiteSpaceByte(*p)) p++;
            tokenOffset = OffsetOf(runStart);
            // A stretch of white space of any length becomes one call and so at most one gap.
            EmitElasticSpace();
        } else {
            while (p < end && !IsWhiteSpaceByte(*p)) p++;
            tokenOffset = OffsetOf(runStart);
            EmitTextRun(runStart, (size_t)(p - runStart));
        }
    }
}

void PageComposer::EmitElasticSpace() {
    // Set before the early returns: even when no gap is stored, the next run is a new word, and
    // BreakLineBefore must not treat it as glued to the one before.
    spaceBeforeRun = true;
    // No gap is added at the start of a line or after another space, which also keeps white space
    // from widening a paragraph indent.
    if (penX == LineStartX() || line.IsEmpty()) return;
    PaintOpKind last = line.Last().type;
    if (last == Op_FlexSpace || last == Op_FixedSpace) return;
    // Without room for the gap it is left out, and the flag above tells the next word that nothing
    // is glued to it.
    if (penX + gapWidth > areaWidth) return;
    penX += gapWidth;
    PaintOp space;
    space.type = Op_FlexSpace;
    AppendToLine(space);
}

const char kCellSeparator[] = "\xE2\x94\x82";
// The length constant is declared elsewhere and has to match these bytes. sizeof also counts the
// terminating zero, hence the minus one.
static_assert(sizeof(kCellSeparator) - 1 == kCellSeparatorLength);

// Cells of a row follow each other on its lines, a vertical bar between them: a row wider than
// the page wraps like text instead of running off it.
void PageComposer::EmitCellSeparator() {
    EmitElasticSpace();
    // The separator does not lie in the markup, so null is passed to keep tokenOffset from being
    // computed from its address.
    EmitWord(kCellSeparator, kCellSeparatorLength, nullptr);
    EmitElasticSpace();
}

void PageComposer::EmitTextRun(const char* s, size_t len) {
    bool inBuffer = true;
    if (std::memchr(s, '&', len)) {
        size_t expandedLength = 0;
        // Text instructions keep a pointer to their bytes instead of a copy, so the expanded text
        // from textAllocator must live as long as the pages that use it. When the same pointer
        // comes back, the run is still in the markup.
        const char* expanded = ExpandCharRefs(s, len, textAllocator, &expandedLength);
        if (!expanded) return;
        if (expanded != s) {
            s = expanded;
            len = expandedLength;
            inBuffer = false;
        }
    }
    // tokenOffset follows the position only while the run lies in the HTML buffer.
    EmitWord(s, len, inBuffer ? s : nullptr);
}

// Lays out one run, breaking it over lines when it is wider than a whole line.
void PageComposer::EmitWord(const char* s, size_t len, const char* bufferPos) {
    while (len > 0) {
        if (bufferPos) tokenOffset = OffsetOf(s);
        size_t converted = 0;
        // One pass converts only what fits the scratch buffer, and the loop takes a long run part
        // by part. The instructions store source bytes, not these units; PaintComposedPage
        // converts them again.
        size_t units = ConvertRunToWide(s, len, scratch, scratchBytes, &converted);
        if (units == 0) {
            // Nothing drawable (only soft hyphens or undecodable bytes) in the converted part.
            s += converted;
            len -= converted;
            if (converted == 0) return;
            continue;
        }
        if (painter) painter->UseFont(TopStyle().font);
        float width = 0, height = 0;
        MeasureSize(painter.get(), scratch, units, &width, &height);
        if (penX + width > areaWidth) BreakLineBefore(width);

        PaintOp text;
        text.type = rightToLeft ? Op_TextRtl : Op_Text;
        // Tested after the possible line break, which has changed penX.
        if (width <= areaWidth - penX) {
            text.str.text = s;
            text.str.length = converted;
            text.box = OpBox{0, 0, width, height};
            AppendToLine(text);
            penX += width;
            s += converted;
            len -= converted;
            continue;
        }
        // Wider than a line: break after the last punctuation that fits, or hard.
        size_t n = CountFittingChars(painter.get(), scratch, (int)units, areaWidth - LineStartX());
        // n units fit. When the cut would fall inside letters or digits, it moves back to just
        // after the last punctuation: in "foo/barbaz" with n = 7 it goes to 4 and "foo/" stays.
        // With no punctuation before it, the run is cut hard at n.
        size_t split = n;
        if (n < units && IsLetterOrDigit(scratch[n])) {
            size_t i = n;
            while (i > 0 && IsLetterOrDigit(scratch[i - 1])) i--;
            if (i > 0) split = i;
        }
        // At least one unit is taken even if none fits, since the loop would otherwise never end
        // on a very narrow page.
        if (split == 0) split = 1;
        if (split > units) split = units;
        // Keep surrogate pairs together.
        if (split < units && IsTrailSurrogate(scratch[split]) && split + 1 <= units) split++;
        // Turns the unit count back into source bytes. For "aéb" the units start at bytes 0, 1 and
        // 3, so a split of 2 takes 3 bytes. A whole part uses the converted count.
        size_t bytes = split < units ? scratchBytes[split] : converted;
        float partWidth = 0, partHeight = 0;
        MeasureSize(painter.get(), scratch, split, &partWidth, &partHeight);
        text.str.text = s;
        text.str.length = bytes;
        text.box = OpBox{0, 0, partWidth, partHeight};
        AppendToLine(text);
        penX += partWidth;
        s += bytes;
        len -= bytes;
    }
}

// Ends the line before a run that does not fit. Runs placed right before it without a space
// between (a word whose end is in an inline element: "<i>me</i>.") are the same word: they go
// along to the next line, unless nothing would stay on this one or the word would not fit
// there either. Page text then keeps such a word whole.
void PageComposer::BreakLineBefore(float wordWidth) {
    if (spaceBeforeRun) {  // a space the line had no room for: nothing is glued
        CommitLine(false);
        return;
    }
    // Walks back to just after the last space, so everything from cut on belongs to the word that
    // is about to continue.
    size_t cut = line.size();
    while (cut > 0 && line[cut - 1].type != Op_FlexSpace && line[cut - 1].type != Op_FixedSpace) cut--;
    float tailWidth = 0;
    bool tailPlaced = false, visibleBefore = false;
    for (size_t i = cut; i < line.size(); i++) {
        if (line[i].IsPlaced()) tailWidth += line[i].box.dx, tailPlaced = true;
        if (line[i].type == Op_Rule) tailPlaced = false, cut = 0;  // never moves a rule
    }
    for (size_t i = 0; i < cut && !visibleBefore; i++) visibleBefore = line[i].IsVisible();
    if (!tailPlaced || !visibleBefore || tailWidth + wordWidth > areaWidth - LineStartX()) {
        CommitLine(false);
        return;
    }
    // Copied because CommitLine empties the line.
    std::vector<PaintOp> tail(line.begin() + cut, line.end());
    // The slot is the index plus one, so a value above cut means the link begins in the tail. It
    // is cleared until the tail is put back, so CommitLine does not close a link that is no longer
    // on the line. A link opened before the cut is reopened by CommitLine ahead of the tail.
    bool tailOpensLink = openLinkSlot > cut;  // the open link starts in the moving part
    if (tailOpensLink) openLinkSlot = 0;
    line.CloseGapAt(cut, line.size() - cut);
    // The line as it stays: its width and counts, as LayOutLine will measure it.
    float x = LineStartX();
    // The tail left the line without passing through any counter, so counts and width are rebuilt
    // here. CommitLine uses them to decide whether there is anything to place and how much room is
    // free.
    lineVisibleCount = lineSpaceCount = 0;
    for (const PaintOp& op : line) {
        if (op.IsPlaced() || op.type == Op_FixedSpace) x += op.box.dx;
        if (op.type == Op_FlexSpace) x += gapWidth;
        if (op.IsVisible()) lineVisibleCount++;
        if (op.type == Op_FlexSpace || op.type == Op_FixedSpace) lineSpaceCount++;
    }
    penX = x;
    // Saved first, because CommitLine may append link instructions, and those can overwrite
    // wordStartOffset.
    int64_t tailOffset = wordStartOffset;
    CommitLine(false);
    if (tailOffset >= 0) lineStartOffset = tailOffset;  // the moved runs start the new line
    // The glued runs now open the new line and penX ends behind them, where EmitWord places the
    // rest of the word.
    for (const PaintOp& op : tail) {
        AppendToLine(op);
        if (op.IsPlaced()) penX += op.box.dx;
        if (op.type == Op_LinkOpen && tailOpensLink) openLinkSlot = line.size();
    }
}

void PageComposer::LayOutAttributeText(MarkupToken* token, const char* attrName) {
    TagAttribute* attr = token->FindAttribute(attrName);
    if (!attr || attr->valueLength == 0) return;
    // The value is raw bytes of the buffer: lay it out as text split into words.
    LayOutText(attr->value, attr->valueLength);
}

// ---- styles ----

void PageComposer::PushStyle(const StyleFrame& frame) { styles.push_back(frame); }

void PageComposer::PopStyle() {
    if (styles.size() <= 1) return;
    StyleFrame popped = styles.back();
    styles.pop_back();
    // The outer font needs an instruction only if it differs from the one being dropped.
    if (TopStyle().font != popped.font) {
        PaintOp font;
        font.type = Op_Font;
        font.font = TopStyle().font;
        AppendToLine(font);
    }
    rightToLeft = popped.rightToLeft;
}

// Selects a font and pushes a frame for it. A negative size keeps the current one. The frame is
// pushed even if the font is unchanged or could not be had, so that the PopStyle of the end tag
// always has its partner.
void PageComposer::ChangeFont(const WCHAR* name, float size, int flags) {
    if (size < 0) size = TopStyle().font ? TopStyle().font->size : defaultFontSize;
    FontCacheEntry* font = AcquireFont(name, size, flags);
    if (font && font != TopStyle().font) {
        PaintOp op;
        op.type = Op_Font;
        op.font = font;
        AppendToLine(op);
    }
    StyleFrame frame = TopStyle();
    if (font) frame.font = font;
    PushStyle(frame);
}

void PageComposer::ChangeFontStyle(int flag, bool isStart) {
    if (!isStart) {
        PopStyle();
        return;
    }
    FontCacheEntry* top = TopStyle().font;
    const WCHAR* name = top ? top->name.get() : nullptr;
    if (!name) name = defaultFontName.c_str();
    int flags = top ? top->style : 0;
    // The flag is added to the style in force, so italic (2) inside bold (1) asks for 3, and the
    // end tag returns to 1 by popping.
    ChangeFont(name, -1, flags | flag);
}

// ---- tags ----

void PageComposer::PushOpenTag(TagId tag) {
    openTags.push_back(tag);
    // The counters answer IsTagOpen and SuppressText without a walk through the stack. They stay
    // right only if openTags is changed through this method and PopOpenTag alone.
    if (tag >= 0 && tag <= TagId_None) openTagCounts[tag]++;
    if (IsSuppressingTag(tag)) suppressingTagsOpen++;
}

void PageComposer::PopOpenTag() {
    TagId tag = openTags.back();
    openTags.pop_back();
    if (tag >= 0 && tag <= TagId_None) openTagCounts[tag]--;
    if (IsSuppressingTag(tag)) suppressingTagsOpen--;
}

bool PageComposer::IsTagOpen(TagId tag) const {
    return tag >= 0 && tag <= TagId_None && openTagCounts[tag] > 0;
}

// Ends the innermost element as if its end tag had been read, so its styles, indent and pending
// line are handled in the usual way. The tag must be the top of openTags, which is popped here
// first.
void PageComposer::CloseImplicitly(TagId tag) {
    PopOpenTag();
    MarkupToken made;
    made.kind = TokClose;
    made.tag = tag;
    made.start = markup + markupLength;
    made.length = 0;
    made.nameLength = 0;
    bool wasClosing = closingImplicitly;
    // Tells TrackOpenTags to let the made token through: its element is already off the stack, and
    // a search could close another one of the same name. The former value is restored because
    // these calls can nest.
    closingImplicitly = true;
    OnTag(&made);
    closingImplicitly = wasClosing;
}

// Keeps openTags in step with the markup and tells OnTag whether the tag should take effect.
// Unknown, void and self-closed tags pass through without ever being on the stack.
bool PageComposer::TrackOpenTags(MarkupToken* token) {
    TagId tag = token->tag;
    if (closingImplicitly || tag == TagId_None || token->kind == TokSelfClosed || TagIsVoid(tag)) return true;
    if (token->kind == TokClose) {
        // An end tag without its open element (never opened, closed implicitly before, or
        // behind a block for an inline tag) is ignored, so that it cannot pop another
        // element's style.
        if (!IsTagOpen(tag)) return false;
        bool inlineEnd = TagIsInline(tag);
        size_t i = openTags.size();
        while (i > 0) {
            TagId open = openTags[i - 1];
            if (open == tag) break;
            // An inline end tag may not reach through a block, because closing that block here
            // would end it too early.
            if (inlineEnd && !TagIsInline(open)) return false;
            i--;
        }
        if (i == 0) return false;
        while (openTags.size() > i) CloseImplicitly(openTags.back());
        // Everything opened inside the element has been closed by now, innermost first, so its own
        // entry is on top.
        PopOpenTag();
        return true;
    }
    if (token->kind != TokOpen) return true;
    if (!TagIsInline(tag)) {
        // A body start closes whatever is still open, while a div closes nothing, not even an open
        // paragraph.
        if (tag == TagId_Body) {
            while (!openTags.empty()) CloseImplicitly(openTags.back());
        } else if (tag != TagId_Div) {
            while (!openTags.empty() && ClosesForBlock(openTags.back(), tag)) CloseImplicitly(openTags.back());
        }
    }
    PushOpenTag(tag);
    return true;
}

bool PageComposer::SuppressText() { return suppressingTagsOpen > 0; }

void PageComposer::OnTag(MarkupToken* token) {
    if (!TrackOpenTags(token)) return;
    BaseOnTag(token, token->tag);
}

float PageComposer::CurrentFontSize() const {
    const FontCacheEntry* font = styles.back().font;
    return font ? font->size : defaultFontSize;
}

// Runs the effects of another tag for this token without going through TrackOpenTags, so openTags
// is unchanged. Start and end must be mapped to the same tag, or pushed styles stay behind.
void PageComposer::HandleAsTag(MarkupToken* token, TagId tag) { BaseOnTag(token, tag); }

void PageComposer::StartLink(MarkupToken* token, const char* attrName) {
    // A link inside an open link is ignored, which keeps opens and closes strictly alternating.
    if (openLinkSlot) return;
    TagAttribute* attr = token->FindAttribute(attrName);
    if (!attr) attr = token->FindAttributeLocal(attrName);
    if (!attr) return;
    PaintOp link;
    link.type = Op_LinkOpen;
    link.str.text = attr->value;
    link.str.length = attr->valueLength;
    AppendToLine(link);
    // Index of the link just added plus one, so that 0 can mean that no link is open.
    openLinkSlot = line.size();
}

void PageComposer::EndLink() {
    // Also covers the end of an anchor element without a target, for which StartLink added
    // nothing.
    if (!openLinkSlot) return;
    PaintOp close;
    close.type = Op_LinkClose;
    AppendToLine(close);
    openLinkSlot = 0;
}

// Anchors go straight to the page, not to the pending line, with the current penY as their height
// on it. They take no room and name the whole width.
void PageComposer::AddAnchor(const char* name, size_t len) {
    PaintOp anchor;
    anchor.type = Op_Anchor;
    anchor.str.text = name;
    anchor.str.length = len;
    anchor.box = OpBox{0, penY, areaWidth, 0};
    AppendToPage(anchor);
}

void PageComposer::AddAnchorFromAttributes(MarkupToken* token, bool idsOnly) {
    if (token->kind == TokClose) return;
    TagAttribute* attr = token->FindAttribute("id");
    // An id wins over a name, and a name counts only on an A element and only when the caller
    // accepts more than ids.
    if (!attr && !idsOnly && token->tag == TagId_A) attr = token->FindAttribute("name");
    if (attr) AddAnchor(attr->value, attr->valueLength);
}

void PageComposer::MergeStyleSheet(const char* css, size_t len) { tagStyles.MergeStyleSheet(css, len); }

void PageComposer::ClearStyleRules() { tagStyles.rules.clear(); }

void PageComposer::HandleParagraph(MarkupToken* token, TagId tag) {
    // Alignment comes from the style sheet first, then, for P only, from the align attribute, and
    // otherwise from the enclosing frame.
    TagStyle style = tagStyles.ResolveTagStyle(token);
    AlignKind align = TopStyle().align;
    bool fromStyle = TopStyle().alignFromStyle;
    if (style.textAlign != AlignKind_None) {
        align = style.textAlign;
        fromStyle = true;
    } else if (tag == TagId_P) {
        TagAttribute* attr = token->FindAttribute("align");
        if (attr) {
            AlignKind a = LookupAlignKind(attr->value, attr->valueLength);
            if (a != AlignKind_None) {
                align = a;
                fromStyle = true;
            }
        }
    }
    float indent = 0;
    if (style.textIndentUnit != LengthUnit_None && style.textIndent > 0) {
        if (style.textIndentUnit == LengthUnit_Em) {
            float size = TopStyle().font ? TopStyle().font->size : defaultFontSize;
            // An indent in em depends on the current font: 1.5 em at size 12 gives 18. Other units
            // are used as they stand.
            indent = style.textIndent * size;
        } else {
            indent = style.textIndent;
        }
    }
    StyleFrame frame = TopStyle();
    frame.align = align;
    frame.alignFromStyle = fromStyle;
    // Pushed before StartParagraph, which reads the new alignment to decide about the indent.
    PushStyle(frame);
    StartParagraph(indent);
}

void PageComposer::HandleHeading(MarkupToken* token, TagId tag) {
    // Each level is 1.1 times the next: with a default size of 10, H1 gets 14.64, H5 gets 10 and
    // H6 about 9.09.
    static const float kFactors[] = {1.4641f, 1.331f, 1.21f, 1.1f, 1.0f, 1.0f / 1.1f};
    float factor = kFactors[tag - TagId_H1];
    StartParagraph(0);
    // Half the heading's size is left above it, except at the top of a page. The line before must
    // be committed by now, since that is what moves penY below it.
    if (penY > 0) penY += factor * defaultFontSize * 0.5f;
    FontCacheEntry* top = TopStyle().font;
    const WCHAR* name = top ? top->name.get() : nullptr;
    if (!name) name = defaultFontName.c_str();
    ChangeFont(name, factor * defaultFontSize, 1);
    TagStyle style = tagStyles.ResolveTagStyle(token);
    AlignKind align = AlignKind_Left;
    bool fromStyle = false;
    if (style.textAlign != AlignKind_None) {
        align = style.textAlign;
        fromStyle = true;
    } else if (TagAttribute* attr = token->FindAttribute("align")) {
        AlignKind a = LookupAlignKind(attr->value, attr->valueLength);
        if (a != AlignKind_None) {
            align = a;
            fromStyle = true;
        }
    }
    // This is the frame ChangeFont has just pushed, so the end tag's single PopStyle undoes both
    // font and alignment. A heading without its own alignment is set left and does not inherit
    // one.
    TopStyle().align = align;
    TopStyle().alignFromStyle = fromStyle;
}

void PageComposer::HandleFontTag(MarkupToken* token) {
    FontCacheEntry* top = TopStyle().font;
    std::u16string name;
    if (top && top->name.get()) {
        name = top->name.get();
    } else {
        name = defaultFontName;
    }
    if (TagAttribute* face = token->FindAttribute("face")) {
        // An empty value, or one that starts with a comma, keeps the current font. Of a list such
        // as "Arial, Helvetica" only the first name is used.
        if (face->valueLength > 0 && face->value[0] != ',') {
            std::u16string wide = ToWideString(std::string_view(face->value, face->valueLength));
            size_t comma = wide.find(u',');
            if (comma != std::u16string::npos) wide.resize(comma);
            name = wide;
        }
    }
    float size = -1;
    if (TagAttribute* attr = token->FindAttribute("size")) {
        int value = 3;
        const char* v = attr->value;
        size_t n = attr->valueLength;
        size_t i = 0;
        int sign = 0;
        if (i < n && (v[i] == '+' || v[i] == '-')) sign = v[i++] == '+' ? 1 : -1;
        int number = 0;
        bool any = false;
        // Digits stop being read once the number reaches 1000, so a long string of them cannot
        // overflow. Clamping makes the rest irrelevant.
        while (i < n && v[i] >= '0' && v[i] <= '9' && number < 1000) {
            number = number * 10 + (v[i++] - '0');
            any = true;
        }
        // A signed value is relative to 3, the normal size: "+1" gives 4 and a factor of 1.2, and
        // "-9" gives -6, which is clamped to 1, about 0.69. Without digits it stays 3.
        if (any) value = sign ? 3 + sign * number : number;
        if (value < 1) value = 1;
        if (value > 7) value = 7;
        float factor = value == 5 ? 1.44f : std::pow(1.2f, (float)(value - 3));
        size = factor * defaultFontSize;
    }
    ChangeFont(name.c_str(), size, top ? top->style : 0);
}

// Consumes tokens up to the matching end tag and merges the raw markup between them as one sheet.
// A missing type attribute is accepted as CSS.
void PageComposer::ReadStyleSheetElement(MarkupToken* token, const char* endLocalName) {
    if (token->kind != TokOpen) return;
    if (TagAttribute* type = token->FindAttribute("type")) {
        if (!type->ValueIsIgnoringCase("text/css")) return;
    }
    // Skips the ">" of the start tag. In "<style>b{}</style>" the name starts at 1 with length 5,
    // so the sheet starts at 7; the end tag's name is at 12, less 2 gives 10, and the range holds
    // "b{}".
    const char* cssStart = token->start + token->length + 1;
    for (;;) {
        MarkupToken* next = parser->NextToken();
        if (!next || next->kind == TokBroken) return;
        if (next->kind == TokClose && next->HasLocalName(endLocalName)) {
            const char* cssEnd = next->start - 2;
            if (cssEnd > cssStart) MergeStyleSheet(cssStart, (size_t)(cssEnd - cssStart));
            tokenOffset = OffsetOf(cssEnd);
            // The end tag is consumed here and never reaches OnTag, so the element is taken off
            // the stack now. Otherwise the text after it would stay suppressed.
            TrackOpenTags(next);
            return;
        }
    }
}

void PageComposer::BaseOnTag(MarkupToken* token, TagId tag) {
    TokenKind kind = token->kind;
    bool isStart = kind == TokOpen;
    bool isEnd = kind == TokClose;
    bool isEmpty = kind == TokSelfClosed;

    switch (tag) {
        case TagId_A:
            if (isStart) {
                StartLink(token, "href");
            } else if (isEnd) {
                EndLink();
            }
            break;
        case TagId_B:
        case TagId_Strong: ChangeFontStyle(1, isStart); break;
        case TagId_Em:
        case TagId_I: ChangeFontStyle(2, isStart); break;
        case TagId_U:
            if (!openLinkSlot) ChangeFontStyle(4, isStart);
            break;
        case TagId_Strike: ChangeFontStyle(8, isStart); break;
        case TagId_Font:
            if (isStart || isEmpty) {
                HandleFontTag(token);
            } else {
                PopStyle();
            }
            break;
        case TagId_Code:
        case TagId_Tt:
            if (isStart) {
                FontCacheEntry* top = TopStyle().font;
                ChangeFont(u"Courier New", -1, top ? top->style : 0);
            } else if (isEnd) {
                PopStyle();
            }
            break;
        case TagId_Pre:
            // Done before the mode and alignment change, so that a pending line is finished under
            // the old settings.
            CommitLine(true);
            if (isStart) {
                FontCacheEntry* top = TopStyle().font;
                ChangeFont(u"Courier New", -1, top ? top->style : 0);
                TopStyle().align = AlignKind_Left;
                TopStyle().alignFromStyle = false;
                verbatim = true;
            } else if (isEnd) {
                PopStyle();
                verbatim = false;
            }
            break;
        case TagId_P:
        case TagId_Div:
        case TagId_Center:
            if (isStart || isEmpty) {
                HandleParagraph(token, tag == TagId_P ? TagId_P : TagId_Div);
                // Written after HandleParagraph has pushed its frame, so centring wins over a
                // style or the enclosing alignment and is undone with that frame.
                if (tag == TagId_Center) TopStyle().align = AlignKind_Center;
            } else {
                // The commit comes before the pop because CommitLine reads the alignment from the
                // top frame. The other order would set the last line in the style of the enclosing
                // element.
                CommitLine(true);
                PopStyle();
            }
            break;
        case TagId_H1:
        case TagId_H2:
        case TagId_H3:
        case TagId_H4:
        case TagId_H5:
        case TagId_H6:
            if (isStart || isEmpty) {
                HandleHeading(token, tag);
            } else {
                CommitLine(true);
                FontCacheEntry* top = TopStyle().font;
                // Half the heading's font size is left below it, so the font must be read before
                // PopStyle drops it.
                penY += (top ? top->size : defaultFontSize) * 0.5f;
                PopStyle();
            }
            break;
        case TagId_Blockquote:
        case TagId_Dd:
        case TagId_Ol:
        case TagId_Ul:
        case TagId_Table:
            CommitLine(true);
            if (isStart) {
                indentLevel++;
            } else if (isEnd && indentLevel > 0) {
                indentLevel--;
            }
            // The start of the line depends on indentLevel, so penX is taken again after the
            // change.
            penX = LineStartX();
            break;
        case TagId_Dt:
            CommitLine(true);
            if (isStart) {
                ChangeFontStyle(1, true);
                TopStyle().align = AlignKind_Left;
                TopStyle().alignFromStyle = false;
            } else {
                PopStyle();
            }
            break;
        case TagId_Li: CommitLine(true); break;
        case TagId_Td:
        case TagId_Th:
            // The first cell of a row gets no bar before it, so three cells have two bars. The
            // counter is reset at both ends of a row.
            if ((isStart || isEmpty) && cellsInRow++ > 0) EmitCellSeparator();
            break;
        case TagId_Tr:
            CommitLine(true);
            cellsInRow = 0;
            if (isStart) {
                StyleFrame frame = TopStyle();
                frame.align = AlignKind_Left;
                frame.alignFromStyle = false;
                PushStyle(frame);
            } else if (isEnd) {
                PopStyle();
            }
            break;
        case TagId_Br:
            // A break after content only ends the line and the next one adds a blank line, so
            // "a<br><br>b" leaves one empty line between the two.
            if (LineHasVisible()) {
                CommitLine(true);
            } else {
                AddBlankLine(baseLineHeight);
            }
            break;
        case TagId_Hr: PlaceRule(); break;
        case TagId_Img: OnImageTag(token); break;
        case TagId_Link: OnLinkTag(token); break;
        case TagId_Pagebreak: OnBreakTag(token); break;
        case TagId_Style:
            // Reading the sheet moves the tokenizer on: the token now is the end tag.
            if (isStart) {
                ReadStyleSheetElement(token, "style");
                return;
            }
            break;
        default: break;
    }

    // Runs after the switch, when block tags have committed the line before them, so the anchor
    // gets the height at which the element's own content begins.
    if (!isEnd) AddAnchorFromAttributes(token, false);
    if (isStart && !TagIsInline(tag) && tag != TagId_None) {
        if (TagAttribute* dir = token->FindAttribute("dir")) {
            bool rtl = dir->ValueIsIgnoringCase("rtl");
            TopStyle().rightToLeft = rtl;
            rightToLeft = rtl;
        }
    }
}

// ---- drawing ----

void PaintComposedPage(Gdiplus::Graphics* graphics, TextPainter* textPainter, const PaintOpList& instructions,
                       float offX, float offY, bool outlineBoxes, uint32_t textColor, const volatile bool* stopFlag) {
    // Paints in two passes over the same instructions: first all text, between BeginDraw and
    // EndDraw, then pictures, rules and link underlines straight on the graphics. Font
    // instructions matter only in the first pass, where each applies to the text after it.
    if (!graphics || !textPainter) return;
    Gdiplus::Pen boxPen(Gdiplus::Color(0xFFFF0000), 1);
    Gdiplus::Pen rulePen(Gdiplus::Color(0xFF5F4B32), 2);
    textPainter->UseTextColor(textColor);
    textPainter->BeginDraw();
    WCHAR buffer[512];
    uint32_t offsets[512];
    for (const PaintOp& op : instructions) {
        // Leaves the loop without returning, so that EndDraw still closes the BeginDraw above. The
        // second pass has nothing to close and returns at once.
        if (stopFlag && *stopFlag) break;
        if (op.type == Op_Text || op.type == Op_TextRtl) {
            size_t converted = 0;
            // EmitWord stored no more than one conversion's worth of bytes per instruction, so a
            // single call covers the whole run.
            size_t units = ConvertRunToWide(op.str.text, op.str.length, buffer, offsets, &converted);
            if (units == 0) continue;
            Gdiplus::RectF box(op.box.x + offX, op.box.y + offY, op.box.dx, op.box.dy);
            textPainter->DrawU16(buffer, (int)units, box, op.type == Op_TextRtl);
        } else if (op.type == Op_Font) {
            if (op.font) textPainter->UseFont(op.font);
        }
    }
    textPainter->EndDraw();

    for (const PaintOp& op : instructions) {
        if (stopFlag && *stopFlag) return;
        float x = op.box.x + offX, y = op.box.y + offY;
        switch (op.type) {
            case Op_Text:
            case Op_TextRtl:
                if (outlineBoxes) graphics->DrawRectangle(&boxPen, x, y, op.box.dx, op.box.dy);
                break;
            case Op_Rule: {
                if (outlineBoxes) graphics->DrawRectangle(&boxPen, x, y, op.box.dx, op.box.dy);
                // Rounded to a whole coordinate: a box at 100 with height 15 puts the line at 108.
                float ly = std::floor(y + op.box.dy / 2 + 0.5f);
                graphics->DrawLine(&rulePen, x, ly, x + op.box.dx, ly);
                break;
            }
            case Op_Picture: {
                std::unique_ptr<Gdiplus::Bitmap> bitmap(
                    DecodeImageBytes(reinterpret_cast<const BYTE*>(op.image.data), op.image.length));
                // A picture that cannot be decoded leaves its place empty, and the rest of the
                // page is still painted.
                if (!bitmap) break;
                Gdiplus::RectF target(x, y, op.box.dx, op.box.dy);
                graphics->DrawImage(bitmap.get(), target, 0, 0, (float)bitmap->GetWidth(),
                                    (float)bitmap->GetHeight(), Gdiplus::UnitPixel);
                break;
            }
            case Op_LinkOpen: {
                // A link without visible content kept its zero box from ComputeLinkBoxes and gets
                // no underline.
                if (op.box.dx <= kEmptyBoxLimit || op.box.dy <= kEmptyBoxLimit) break;
                Gdiplus::Pen linkPen(Gdiplus::Color(textColor), 1);
                float ly = std::floor(y + op.box.dy + 0.5f);
                graphics->DrawLine(&linkPen, x, ly, x + op.box.dx, ly);
                break;
            }
            default: break;
        }
    }
}
