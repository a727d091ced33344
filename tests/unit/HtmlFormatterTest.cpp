// The page formatter on small HTML snippets: implicit closing, lines, spacing, alignment, pages, links, anchors, pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "layout/HtmlFormatter.h"
#include "layout/TextPainter.h"
#include "utils/Allocators.h"
#include "utils/TextUtils.h"

namespace {

constexpr float kAreaWidth = 414.72f;
constexpr float kAreaHeight = 672.0f;

// A PNG header (signature and IHDR) of the given size: enough for the size reader.
std::string PngHeader(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    s += std::string("\0\0\0\x0d" "IHDR", 8);
    for (uint32_t v : {w, h}) {
        for (int shift = 24; shift >= 0; shift -= 8) s += (char)((v >> shift) & 0xFF);
    }
    s += std::string("\x08\x02\0\0\0", 5);
    s += std::string("\0\0\0\0", 4);  // CRC, not checked by a header reader
    return s;
}

// Places a fixed picture for every img tag; "alt" when it is refused.
class PictureComposer : public PageComposer {
public:
    PictureComposer(const ComposerSetup& setup, std::map<std::string, std::string>* images)
        : PageComposer(setup), images(images) {}

protected:
    void OnImageTag(MarkupToken* token) override {
        if (token->kind == TokClose) return;
        TagAttribute* src = token->FindAttribute("src");
        if (src) {
            auto found = images->find(std::string(src->value, src->valueLength));
            if (found != images->end() &&
                PlacePicture(ImageBytes{found->second.data(), found->second.size()}))
                return;
        }
        LayOutAttributeText(token, "alt");
    }
    void OnBreakTag(MarkupToken* token) override {
        (void)token;
        BreakPage();
    }

private:
    std::map<std::string, std::string>* images;
};

struct Layout {
    ArenaAllocator allocator{4096};
    std::string html;
    std::map<std::string, std::string> images;
    ComposedPageList pages;

    void Run(const std::string& markup, bool dropBlankPages = false, float width = kAreaWidth, float height = kAreaHeight) {
        html = markup;
        ComposerSetup setup;
        setup.areaWidth = width;
        setup.areaHeight = height;
        setup.fontPoints = 10;
        setup.textAllocator = &allocator;
        setup.painterKind = PainterKind_GdiplusQuick;
        setup.markup = html.data();
        setup.markupLength = html.size();
        setup.fontFamily = u"Georgia";
        PictureComposer composer(setup, &images);
        pages = composer.ComposeAll(dropBlankPages);
    }

    std::vector<const PaintOp*> Ops(PaintOpKind kind, size_t page = 0) const {
        std::vector<const PaintOp*> result;
        if (page >= pages.size()) return result;
        for (const PaintOp& op : pages[page]->instructions) {
            if (op.type == kind) result.push_back(&op);
        }
        return result;
    }

    // Words of each line of a page, lines joined by "|", words by " ". Lines are runs of
    // text at the same y, in instruction order.
    std::string Lines(size_t page = 0) const {
        std::string out;
        float lastY = -1;
        bool first = true;
        if (page >= pages.size()) return "<no page>";
        for (const PaintOp& op : pages[page]->instructions) {
            if (op.type != Op_Text && op.type != Op_TextRtl) continue;
            if (!first) out += op.box.y != lastY ? "|" : " ";
            first = false;
            lastY = op.box.y;
            out.append(op.str.text, op.str.length);
        }
        return out;
    }

    const PaintOp* Word(const char* text, size_t page = 0) const {
        for (const PaintOp* op : Ops(Op_Text, page)) {
            if (op->str.length == std::strlen(text) && std::memcmp(op->str.text, text, op->str.length) == 0) return op;
        }
        for (const PaintOp* op : Ops(Op_TextRtl, page)) {
            if (op->str.length == std::strlen(text) && std::memcmp(op->str.text, text, op->str.length) == 0) return op;
        }
        return nullptr;
    }
};

float DefaultLineHeight() {
    Gdiplus::Graphics* g = BorrowScratchGraphics();
    auto painter = MakeTextPainter(PainterKind_GdiplusQuick, g, 10, 10);
    painter->UseFont(AcquireFont(u"Georgia", 10, 0));
    float h = painter->LineHeight();
    painter.reset();
    ReturnScratchGraphics(g);
    return h;
}

TEST(PageComposer, ImplicitClosingAndLineBreaks) {
    struct Case {
        const char* html;
        const char* lines;
    } cases[] = {
        {"<p>one<p>two", "one|two"},
        {"<ul><li>a<li>b</ul>after", "a|b|after"},
        {"<dl><dt>term<dd>def<dt>next</dl>", "term|def|next"},
        {"<h2>A<h3>B</h3>c", "A|B|c"},
        {"<table><tr><td>a<td>b<tr><td>c</table>", "a \xE2\x94\x82 b|c"},
        {"<b>one<p>two</b> three</p>", "one|two three"},
        {"<p>x <span>y</p> z", "x y|z"},
        {"a<br>b", "a|b"},
        {"a<br/>b", "a|b"},
        {"<div>a<div>b</div>c</div>", "a|b|c"},
        {"<pre>line one\r\n  two</pre>after", "line one|  two|after"},
        {"<head><title>Title</title><style>p{}</style><script>x=1</script></head><body>text", "text"},
        {"in <u>under</u> and <i>it</i>", "in under and it"},
        {"broken <b unterminated=\"", "broken"},
    };
    for (const Case& c : cases) {
        Layout layout;
        layout.Run(c.html);
        EXPECT_EQ(layout.Lines(), c.lines) << c.html;
    }
}

// The font in effect at a word: the last font switch before it on its page.
FontCacheEntry* FontAt(const Layout& layout, const char* word) {
    FontCacheEntry* font = nullptr;
    for (const PaintOp& op : layout.pages[0]->instructions) {
        if (op.type == Op_Font) font = op.font;
        if ((op.type == Op_Text) && op.str.length == std::strlen(word) && std::memcmp(op.str.text, word, op.str.length) == 0)
            return font;
    }
    return nullptr;
}

TEST(PageComposer, InlineEndTagsStopAtBlocks) {
    struct Case {
        const char* html;
        const char* word;
        int style;
    } cases[] = {
        {"<b>a<div>b</b>c</div>d", "c", 1},  // </b> does not reach past the div: still bold
        {"<b>a<div>b</b>c</div>d", "d", 1},
        {"<b>a<p>b</b>c</p>d", "b", 0},      // a p start tag closes the open b
        {"<i>a<span>b</i>c", "c", 0},        // inline in inline: closed through the span
        {"<b/>x", "x", 0},                   // an empty b pops nothing it did not push
    };
    for (const Case& c : cases) {
        Layout layout;
        layout.Run(c.html);
        FontCacheEntry* font = FontAt(layout, c.word);
        ASSERT_TRUE(font) << c.html;
        EXPECT_EQ(font->style, c.style) << c.html << " at " << c.word;
    }
}

TEST(PageComposer, VerticalSpacing) {
    float lh = DefaultLineHeight();
    ASSERT_GT(lh, 10);
    {
        // br on an empty line adds a blank line; two br after text: a break and a blank line.
        Layout layout;
        layout.Run("a<br><br>b");
        ASSERT_TRUE(layout.Word("a") && layout.Word("b"));
        EXPECT_NEAR(layout.Word("b")->box.y - layout.Word("a")->box.y, 2 * lh, 0.01);
        layout.Run("<br>a");
        ASSERT_TRUE(layout.Word("a"));
        EXPECT_NEAR(layout.Word("a")->box.y, lh, 0.01);
    }
    {
        // Paragraphs add no space of their own.
        Layout layout;
        layout.Run("<p>a</p><p>b</p>");
        ASSERT_TRUE(layout.Word("a") && layout.Word("b"));
        EXPECT_NEAR(layout.Word("b")->box.y - layout.Word("a")->box.y, lh, 0.01);
    }
    {
        // A heading first on the page has no space above; half its size below; space above
        // when something precedes it.
        Layout layout;
        layout.Run("<h1>T</h1>x<h1>U</h1>");
        const PaintOp* t = layout.Word("T");
        const PaintOp* x = layout.Word("x");
        const PaintOp* u = layout.Word("U");
        ASSERT_TRUE(t && x && u);
        EXPECT_EQ(t->box.y, 0);
        float h1Size = 10 * 1.4641f;
        float headingLine = std::fmax(lh, t->box.dy);
        EXPECT_NEAR(x->box.y, headingLine + h1Size * 0.5f, 0.01);
        EXPECT_NEAR(u->box.y, x->box.y + lh + h1Size * 0.5f, 0.01);
        // The heading uses a bold font of the scaled size.
        bool sawBoldHeadingFont = false;
        for (const PaintOp* f : layout.Ops(Op_Font)) {
            if (f->font && f->font->style == 1 && std::fabs(f->font->size - h1Size) < 1e-3) sawBoldHeadingFont = true;
        }
        EXPECT_TRUE(sawBoldHeadingFont);
    }
}

TEST(PageComposer, AlignmentAndIndentFromCss) {
    struct Case {
        const char* html;
        const char* word;
        enum { Left, Center, Right, Indent20 } where;
    } cases[] = {
        {"<style>p { text-indent: 2em }</style><p>word", "word", Case::Indent20},
        {"<style>p { text-indent: 20px }</style><p>word", "word", Case::Indent20},
        {"<style>.c { text-align: center }</style><p class=\"c\">word", "word", Case::Center},
        {"<style>p.r { text-align: right }</style><p class=\"r\">word", "word", Case::Right},
        {"<p style=\"text-align:right\">word", "word", Case::Right},
        {"<p align=\"center\">word", "word", Case::Center},
        {"<div align=\"center\">word", "word", Case::Left},  // div ignores align
        {"<center>word</center>", "word", Case::Center},
        {"<style type=\"text/plain\">p { text-align: right }</style><p>word", "word", Case::Left},
        {"<style>div p { text-align: right }</style><p>word", "word", Case::Left},
    };
    for (const Case& c : cases) {
        Layout layout;
        layout.Run(c.html);
        const PaintOp* w = layout.Word(c.word);
        ASSERT_TRUE(w) << c.html;
        switch (c.where) {
            case Case::Left: EXPECT_NEAR(w->box.x, 0, 0.01) << c.html; break;
            case Case::Indent20: EXPECT_NEAR(w->box.x, 20, 0.01) << c.html; break;
            case Case::Center: EXPECT_NEAR(w->box.x, (kAreaWidth - w->box.dx) / 2, 0.01) << c.html; break;
            case Case::Right: EXPECT_NEAR(w->box.x + w->box.dx, kAreaWidth, 0.01) << c.html; break;
        }
    }
}

TEST(PageComposer, JustifiedLinesAndTheLastLine) {
    std::string text;
    for (int i = 0; i < 60; i++) text += "word" + std::to_string(i) + " ";
    Layout layout;
    layout.Run("<p>" + text + "</p><p>single</p>");
    auto words = layout.Ops(Op_Text);
    ASSERT_GT(words.size(), 10u);
    // Group by line; every line but the paragraph's last ends flush right.
    std::vector<std::vector<const PaintOp*>> lines;
    for (const PaintOp* w : words) {
        if (lines.empty() || lines.back().back()->box.y != w->box.y) lines.emplace_back();
        lines.back().push_back(w);
    }
    ASSERT_GE(lines.size(), 4u);
    for (size_t i = 0; i + 2 < lines.size(); i++) {
        const PaintOp* last = lines[i].back();
        EXPECT_NEAR(last->box.x + last->box.dx, kAreaWidth, 0.01) << "line " << i;
        EXPECT_NEAR(lines[i].front()->box.x, 0, 0.01);
    }
    const PaintOp* lastOfParagraph = lines[lines.size() - 2].back();
    EXPECT_LT(lastOfParagraph->box.x + lastOfParagraph->box.dx, kAreaWidth - 1);
    ASSERT_TRUE(layout.Word("single"));
    EXPECT_NEAR(layout.Word("single")->box.x, 0, 0.01);
}

// Where the words' glyphs are drawn: GDI+ draws a string one padding in from the point it is
// given and as wide as its typographic width. Between two words on a line there must be room
// for about a space of the first word's font, whatever letters or inline elements they have.
TEST(PageComposer, WordSpacesStayVisible) {
    const std::string snippets[] = {
        "<p>Functionality in the system</p>",
        "<p><span>Functionality</span> in the system</p>",
        "<p><b>Functionality</b> in <i>illimitability</i> still</p>",
        "<p><a href='#x'>Infinitesimally</a> little, <code>fill</code> it</p>",
        "<p align=justify>" + std::string(60, 'x') + " Illimitability illimitability illimitability I. I, fit.</p>",
    };
    Gdiplus::Graphics* g = BorrowScratchGraphics();
    using Gdiplus::RectF;
    using Gdiplus::StringFormat;
    auto width = [&](Gdiplus::Font* font, const std::u16string& text, const StringFormat* format) {
        RectF box;
        g->MeasureString(text.c_str(), (int)text.size(), font, RectF(0, 0, 0, 0), format, &box);
        return box.Width;
    };
    for (const std::string& snippet : snippets) {
        SCOPED_TRACE(snippet);
        Layout layout;
        layout.Run(snippet);
        ASSERT_FALSE(layout.pages.empty());
        Gdiplus::Font* font = nullptr;
        float lastY = -1, lastInkEnd = 0, lastSpace = 0;
        std::string lastWord;
        for (const PaintOp& op : layout.pages[0]->instructions) {
            if (op.type == Op_Font) font = op.font->font.get();
            if (op.type != Op_Text) continue;
            ASSERT_NE(font, nullptr);
            std::u16string word = ToWideString(std::string_view(op.str.text, op.str.length));
            float typographic = width(font, word, StringFormat::GenericTypographic());
            float padding = (width(font, word, nullptr) - typographic) / 2;
            float inkStart = op.box.x + padding;
            if (op.box.y == lastY) {
                EXPECT_GE(inkStart - lastInkEnd, 0.9f * lastSpace) << "between " << lastWord << " and " << ToUtf8String(word);
            }
            lastY = op.box.y;
            lastInkEnd = inkStart + typographic;
            lastSpace = width(font, u"a a", StringFormat::GenericTypographic()) -
                        width(font, u"aa", StringFormat::GenericTypographic());
            lastWord = ToUtf8String(word);
        }
    }
    ReturnScratchGraphics(g);
}

// A word whose end lies in an inline element ("<i>me</i>.") is one word: a line never ends
// between its runs, wherever the breaks fall.
TEST(PageComposer, LinesBreakOnlyAtSpaces) {
    std::string html = "<p>";
    const char* fillers[] = {"a", "quite", "long", "sentence", "with", "words"};
    for (int i = 0; i < 150; i++) {
        html += std::string(fillers[i % 6]) + " " + fillers[(i * 5) % 6] + " ";
        html += i % 3 == 0 ? "<i>me</i>.&#x201D; " : i % 3 == 1 ? "<b>bold</b>, " : "<a href='#x'>linked</a>! ";
    }
    html += "</p>";
    for (float width : {kAreaWidth, 200.0f, 123.0f}) {
        SCOPED_TRACE(width);
        Layout layout;
        layout.Run(html, false, width);
        int glued = 0;
        for (const auto& page : layout.pages) {
            const PaintOp* previous = nullptr;
            for (const PaintOp& op : page->instructions) {
                if (op.type != Op_Text) continue;
                char first = op.str.length ? op.str.text[0] : 0;
                if (previous && (first == '.' || first == ',' || first == '!')) {
                    glued++;
                    EXPECT_EQ(op.box.y, previous->box.y) << std::string(previous->str.text, previous->str.length) << "|"
                                                         << std::string(op.str.text, op.str.length);
                    EXPECT_NEAR(op.box.x, previous->box.x + previous->box.dx, 0.01);
                }
                previous = &op;
            }
        }
        EXPECT_EQ(glued, 150);
    }
}

TEST(PageComposer, LongWordsBreak) {
    std::string longWord(400, 'm');
    std::string punctuated = std::string(30, 'a') + "-" + std::string(300, 'b');
    Layout layout;
    layout.Run(longWord);
    auto parts = layout.Ops(Op_Text);
    ASSERT_GE(parts.size(), 2u);
    size_t total = 0;
    for (const PaintOp* p : parts) {
        total += p->str.length;
        EXPECT_LE(p->box.dx, kAreaWidth + 0.01);
    }
    EXPECT_EQ(total, longWord.size());

    layout.Run(punctuated);
    parts = layout.Ops(Op_Text);
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(std::string(parts[0]->str.text, parts[0]->str.length), std::string(30, 'a') + "-");

    // A single character wider than the line still advances.
    layout.Run("W W", false, 3, kAreaHeight);
    EXPECT_EQ(layout.Lines(), "W|W");
}

TEST(PageComposer, PaginationAtTheAreaHeight) {
    float lh = DefaultLineHeight();
    std::string html;
    for (int i = 0; i < 100; i++) html += "line" + std::to_string(i) + "<br>";
    Layout layout;
    layout.Run(html);
    int perPage = (int)std::floor(kAreaHeight / lh);
    ASSERT_EQ(layout.pages.size(), (size_t)((100 + perPage - 1) / perPage));
    for (size_t p = 0; p < layout.pages.size(); p++) {
        auto words = layout.Ops(Op_Text, p);
        EXPECT_EQ(words.size(), (size_t)(p + 1 < layout.pages.size() ? perPage : 100 - perPage * (int)p));
        for (const PaintOp* w : words) EXPECT_LE(w->box.y + std::fmax(lh, w->box.dy), kAreaHeight + 0.01);
        // Each page starts with the font in effect.
        EXPECT_EQ(layout.pages[p]->instructions[0].type, Op_Font);
    }
    // The second page starts at the token of its first line.
    ASSERT_GE(layout.pages.size(), 2u);
    std::string firstOnSecond = "line" + std::to_string(perPage);
    EXPECT_EQ(layout.html.compare(layout.pages[1]->startOffset, firstOnSecond.size(), firstOnSecond), 0);

    // Explicit page breaks; with dropBlankPages a page with only a rule is dropped.
    layout.Run("a<pagebreak/><hr><pagebreak/>b", true);
    ASSERT_EQ(layout.pages.size(), 2u);
    EXPECT_EQ(layout.Lines(0), "a");
    EXPECT_EQ(layout.Lines(1), "b");
    layout.Run("a<pagebreak/><hr><pagebreak/>b", false);
    EXPECT_EQ(layout.pages.size(), 3u);
    EXPECT_EQ(layout.Ops(Op_Rule, 1).size(), 1u);
}

TEST(PageComposer, LinksAndAnchors) {
    Layout layout;
    layout.Run("<p id=\"top\">see <a href=\"ch2.html#x\">the other chapter</a> now");
    auto opens = layout.Ops(Op_LinkOpen);
    auto closes = layout.Ops(Op_LinkClose);
    ASSERT_EQ(opens.size(), 1u);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(std::string(opens[0]->str.text, opens[0]->str.length), "ch2.html#x");
    const PaintOp* the = layout.Word("the");
    const PaintOp* chapter = layout.Word("chapter");
    ASSERT_TRUE(the && chapter);
    EXPECT_NEAR(opens[0]->box.x, the->box.x, 0.01);
    EXPECT_NEAR(opens[0]->box.x + opens[0]->box.dx, chapter->box.x + chapter->box.dx, 0.01);
    auto anchors = layout.Ops(Op_Anchor);
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(std::string(anchors[0]->str.text, anchors[0]->str.length), "top");
    EXPECT_EQ(anchors[0]->box.y, 0);

    // A link wrapping over two lines: two pairs with the same target.
    std::string words;
    for (int i = 0; i < 80; i++) words += "link" + std::to_string(i) + " ";
    layout.Run("<a href=\"t\">" + words + "</a><a name=\"n\">x</a>");
    opens = layout.Ops(Op_LinkOpen);
    ASSERT_GE(opens.size(), 2u);
    for (const PaintOp* o : opens) {
        EXPECT_EQ(std::string(o->str.text, o->str.length), "t");
        EXPECT_GT(o->box.dx, 0);
    }
    EXPECT_EQ(layout.Ops(Op_LinkClose).size(), opens.size());
    anchors = layout.Ops(Op_Anchor);
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(std::string(anchors[0]->str.text, anchors[0]->str.length), "n");

    // A link spanning a page break is closed on the first page and reopened on the next.
    layout.Run("<a href=\"t\">one<pagebreak/>two</a>");
    ASSERT_EQ(layout.pages.size(), 2u);
    for (size_t p = 0; p < 2; p++) {
        EXPECT_EQ(layout.Ops(Op_LinkOpen, p).size(), 1u) << p;
        EXPECT_EQ(layout.Ops(Op_LinkClose, p).size(), 1u) << p;
    }
}

TEST(PageComposer, Pictures) {
    Layout layout;
    layout.images["small"] = PngHeader(50, 30);
    layout.images["tall"] = PngHeader(100, 2000);
    layout.images["empty"] = PngHeader(0, 0);
    layout.Run("<img src=\"small\">");
    auto pics = layout.Ops(Op_Picture);
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_NEAR(pics[0]->box.x, (kAreaWidth - 50) / 2, 0.01);
    EXPECT_EQ(pics[0]->box.dx, 50);
    EXPECT_EQ(pics[0]->box.dy, 30);

    // Taller than the page: scaled to fit the area.
    layout.Run("<img src=\"tall\">");
    pics = layout.Ops(Op_Picture);
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_LE(pics[0]->box.dy, kAreaHeight + 0.01);
    EXPECT_NEAR(pics[0]->box.dx / pics[0]->box.dy, 100.0 / 2000.0, 1e-3);

    // A header claiming an enormous picture is only scaled down; nothing is allocated for it.
    layout.images["huge"] = PngHeader(1000000, 1000000);
    layout.Run("<img src=\"huge\">");
    pics = layout.Ops(Op_Picture);
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_LE(pics[0]->box.dx, kAreaWidth + 0.01);
    EXPECT_LE(pics[0]->box.dy, kAreaHeight + 0.01);

    // On a page that already has content, a picture that does not fit at 75% starts a new page.
    std::string html;
    for (int i = 0; i < 30; i++) html += "line<br>";
    layout.images["half"] = PngHeader(100, 600);
    layout.Run(html + "<img src=\"half\">");
    ASSERT_EQ(layout.pages.size(), 2u);
    ASSERT_EQ(layout.Ops(Op_Picture, 1).size(), 1u);
    EXPECT_EQ(layout.Ops(Op_Picture, 1)[0]->box.y, 0);

    // Unreadable sizes fall back to the alt text.
    layout.Run("<img src=\"empty\" alt=\"no picture\"><img src=\"missing\" alt=\"gone\">");
    EXPECT_EQ(layout.Ops(Op_Picture).size(), 0u);
    EXPECT_EQ(layout.Lines(), "no picture gone");
}

TEST(PageComposer, RightToLeftRunsAreMirrored) {
    Layout layout;
    layout.Run("<p dir=\"rtl\">\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD9\x83</p>");
    auto words = layout.Ops(Op_TextRtl);
    ASSERT_EQ(words.size(), 2u);
    // The first word stands at the right edge, the second to its left.
    EXPECT_NEAR(words[0]->box.x + words[0]->box.dx, kAreaWidth, 0.01);
    EXPECT_LT(words[1]->box.x + words[1]->box.dx, words[0]->box.x);
}

// Right-to-left paragraphs start at the right; CSS that names a side of the page is obeyed.
TEST(PageComposer, RightToLeftAlignment) {
    const std::string word = "\xD9\x83\xD9\x84\xD9\x85\xD8\xA9";  // an Arabic word
    std::string many;
    for (int i = 0; i < 60; i++) many += word + " ";
    struct Case {
        const char* name;
        std::string html;
        enum { Right, Left, Center } lastLine;
    } cases[] = {
        {"default", "<html dir=\"rtl\"><p>" + many + "</p>", Case::Right},
        {"justified by CSS", "<style>p { text-align: justify }</style><html dir=\"rtl\"><p>" + many, Case::Right},
        {"right by a class among others",
         "<style>.flush { text-align: right }</style><p dir=\"rtl\" class=\"body flush\">" + many, Case::Right},
        {"right by the align attribute", "<p dir=\"rtl\" align=\"right\">" + many, Case::Right},
        {"left by CSS", "<p dir=\"rtl\" style=\"text-align:left\">" + many, Case::Left},
        {"centred", "<p dir=\"rtl\" style=\"text-align:center\">" + many, Case::Center},
        {"a heading", "<h2 dir=\"rtl\">" + word + "</h2>", Case::Right},
    };
    for (const Case& c : cases) {
        Layout layout;
        layout.Run(c.html);
        // Line extents, by line position.
        std::map<float, std::pair<float, float>> lines;
        for (const PaintOp* op : layout.Ops(Op_TextRtl)) {
            auto& extent = lines.try_emplace(op->box.y, op->box.x, op->box.x + op->box.dx).first->second;
            extent.first = std::min(extent.first, op->box.x);
            extent.second = std::max(extent.second, op->box.x + op->box.dx);
        }
        ASSERT_FALSE(lines.empty()) << c.name;
        size_t n = 0;
        for (const auto& line : lines) {
            bool last = ++n == lines.size();
            float left = line.second.first, right = line.second.second;
            if (!last || c.lastLine == Case::Right) {
                if (c.lastLine != Case::Left && c.lastLine != Case::Center) {
                    EXPECT_NEAR(right, kAreaWidth, 0.5) << c.name << ", line " << n;
                }
            }
            if (!last) continue;
            // The last line's trailing space may stand between its words and the edge.
            if (c.lastLine == Case::Left) {
                EXPECT_NEAR(left, 0, 5) << c.name;
            } else if (c.lastLine == Case::Center) {
                EXPECT_NEAR(left, kAreaWidth - right, 5) << c.name;
            } else if (lines.size() > 1) {
                EXPECT_GT(left, 1) << c.name << ": short last line";
            }
        }
    }
}

TEST(PageComposer, EveryClassOfAnElementBringsItsRules) {
    Layout layout;
    layout.Run("<style>.a { text-indent: 20px } p.b { text-align: right }</style><p class=\"a  b\">word</p>"
               "<p class=\"b\">other</p>");
    const PaintOp* word = layout.Word("word");
    const PaintOp* other = layout.Word("other");
    ASSERT_TRUE(word && other);
    EXPECT_NEAR(word->box.x + word->box.dx, kAreaWidth, 0.01);
    EXPECT_NEAR(other->box.x + other->box.dx, kAreaWidth, 0.01);
}

// Table rows get their own lines, cells a visible mark between them; wide rows wrap.
TEST(PageComposer, TableCells) {
    Layout layout;
    layout.Run("<table><tr><th>Area</th><th>EPUB 3 Standard</th><th>EPUB 2.0.1</th></tr>"
               "<tr><td>Packaging</td><td>OCF</td><td>OCF 2</td></tr></table><p>After</p>");
    EXPECT_EQ(layout.Lines(), "Area \xE2\x94\x82 EPUB 3 Standard \xE2\x94\x82 EPUB 2.0.1|"
                              "Packaging \xE2\x94\x82 OCF \xE2\x94\x82 OCF 2|After");
    std::string wide = "<table><tr>";
    for (int i = 0; i < 40; i++) wide += "<td>cell" + std::to_string(i) + "</td>";
    Layout wrapped;
    wrapped.Run(wide + "</tr></table>");
    for (const PaintOp* op : wrapped.Ops(Op_Text)) EXPECT_LE(op->box.x + op->box.dx, kAreaWidth + 0.01);
    EXPECT_NE(wrapped.Lines().find('|'), std::string::npos) << "a wide row wraps";
}

TEST(PageComposer, CharacterReferencesAndSoftHyphens) {
    Layout layout;
    layout.Run("caf&eacute; a&shy;b");
    auto words = layout.Ops(Op_Text);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(std::string(words[0]->str.text, words[0]->str.length), "caf\xC3\xA9");
    // Resolved text lives in the formatter's storage, not in the buffer.
    EXPECT_TRUE(words[0]->str.text < layout.html.data() || words[0]->str.text >= layout.html.data() + layout.html.size());
    // Soft hyphens stay in the run but are not measured.
    Layout plain;
    plain.Run("ab");
    ASSERT_EQ(plain.Ops(Op_Text).size(), 1u);
    EXPECT_NEAR(words[1]->box.dx, plain.Ops(Op_Text)[0]->box.dx, 0.01);
}

TEST(PageComposer, HostileInputEndsCleanly) {
    std::string deep;
    for (int i = 0; i < 20000; i++) deep += "<div><b><i>";
    deep += "x";
    for (int i = 0; i < 20000; i++) deep += "</p></span>";
    Layout layout;
    layout.Run(deep);
    EXPECT_EQ(layout.Lines(), "x");
    layout.Run("");
    EXPECT_TRUE(layout.pages.empty());
    layout.Run("<p><p><p>");
    EXPECT_TRUE(layout.pages.empty());  // trailing blank pages are always dropped
}

} // namespace
