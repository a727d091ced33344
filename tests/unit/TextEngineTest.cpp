// Plain text: TCR decoding, the HTML it becomes (escapes, page breaks, links, RFC sections), encodings, pages, names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "BookTestSupport.h"
#include "EngineFactory.h"
#include "TextEngine.h"
#include "ebook/PlainTextDoc.h"

using namespace booktest;

namespace {

// A TCR file: the mark, a dictionary (entry k is words[k] when given, else the byte k itself)
// and the coded bytes.
std::string Tcr(const std::vector<std::string>& words, const std::string& codes, size_t entries = 256) {
    std::string out = "!!8-Bit!!";
    // With fewer than 256 entries the dictionary is incomplete, which the decoder has to refuse.
    for (size_t k = 0; k < entries; k++) {
        std::string entry = k < words.size() ? words[k] : std::string(1, (char)k);
        // The length is a single byte, so an entry can hold at most 255 characters.
        out += (char)entry.size();
        out += entry;
    }
    return out + codes;
}

TEST(TcrDecoding, Table) {
    // Entries 0 to 3 are replaced and 0x41 keeps its own byte, so the five codes spell "Hello
    // world", a line end and "A". The length is passed because the first code is a zero byte,
    // which would otherwise end the string.
    std::string full = Tcr({"Hello", " ", "world", "\n"}, std::string("\0\1\2\3\x41", 5));
    // The longest possible entry, used ten times, decodes to 2550 bytes; the limits 2549 and 2550
    // sit on either side of that.
    std::string wide(255, 'x');
    struct Case {
        const char* name;
        // In the row for the last entry the literal is split after "\x10", because the letters a,
        // b and c would be read as further hex digits. That entry claims 16 bytes and has three.
        std::string input;
        size_t limit;
        TcrOutcome outcome;
        // Empty for both kinds of failure: the output must not keep a partly decoded text.
        std::string text;
    } cases[] = {
        {"words", full, 1000, TcrOutcome_Decoded, "Hello world\nA"},
        {"only a dictionary", Tcr({}, ""), 1000, TcrOutcome_Decoded, ""},
        {"dictionary cut short", full.substr(0, 200), 1000, TcrOutcome_NotCompressed, ""},
        {"last entry runs past the end", Tcr({}, "", 255) + "\x10" "abc", 1000, TcrOutcome_NotCompressed, ""},
        {"no mark", "!!7-Bit!!" + full.substr(9), 1000, TcrOutcome_NotCompressed, ""},
        {"too short for the mark", "!!8-Bit", 1000, TcrOutcome_NotCompressed, ""},
        {"grows past the limit", Tcr({wide}, std::string(10, '\0')), 2549, TcrOutcome_TooLarge, ""},
        {"reaches the limit", Tcr({wide}, std::string(10, '\0')), 2550, TcrOutcome_Decoded, std::string(2550, 'x')},
    };
    for (const Case& c : cases) {
        ByteBuilder out;
        EXPECT_EQ(DecompressTcr(c.input.data(), c.input.size(), out, c.limit), c.outcome) << c.name;
        // A builder that received nothing may hold no text, and std::string must not be built from
        // a null pointer.
        EXPECT_EQ(std::string(out.Text() ? out.Text() : "", out.Size()), c.text) << c.name;
    }
}

TEST(TcrDecoding, OnlyTcrFilesAreDecoded) {
    std::string bytes = Tcr({"Decoded", " ", "text"}, std::string("\0\1\2", 3));
    // The extension is matched without regard to case.
    auto tcr = TextBookEngine::CreateFromBytes(bytes.data(), bytes.size(), u"book.TCR");
    ASSERT_TRUE(tcr);
    // AllText ends the line although the bytes hold no line end.
    EXPECT_EQ(AllText(tcr.get()), "Decoded text\n");
    // The same bytes under another name are text as they are.
    auto txt = TextBookEngine::CreateFromBytes(bytes.data(), bytes.size(), u"book.txt");
    ASSERT_TRUE(txt);
    EXPECT_EQ(AllText(txt.get()).substr(0, 9), "!!8-Bit!!");
}

TEST(PlainTextHtml, Table) {
    struct Case {
        const char* name;
        const char16_t* file;
        // A sentence's last period stays outside the link, and so does a closing parenthesis
        // unless the URL holds the opening one. A trigger right after a letter, digit or slash
        // starts no link, and www needs a second dot.
        std::string text;
        // An RFC heading must start in the first column, not be on the first line, and have an
        // empty line after it, where a line of blanks counts as empty. Its title attribute repeats
        // the escaped text without links. A reference loses its leading zeros, so RFC 0791 leads
        // to rfc791.txt.
        std::string html;  // between "<pre>" and "</pre>"
    } cases[] = {
        {"escapes", u"a.txt", "a \"b\" & <c> 'd'", "a &quot;b&quot; &amp; &lt;c> 'd'"},
        {"line ends", u"a.txt", "a\r\nb\rc\n\rd", "a\nb\nc\n\nd"},
        {"form feed between lines", u"a.txt", "a\n\f\nb", "a\n<pagebreak />\nb"},
        {"form feed at the start", u"a.txt", "\f\na", "\na"},
        {"form feed at the end", u"a.txt", "a\n\f", "a\n"},
        {"form feed inside a line", u"a.txt", "a\fb\n\fc", "a\fb\n\fc"},
        {"URL before a period", u"a.txt", "See http://example.com/a.", "See <a href=\"http://example.com/a\">http://example.com/a</a>."},
        {"URL in parentheses", u"a.txt", "(https://x.org/p)", "(<a href=\"https://x.org/p\">https://x.org/p</a>)"},
        {"URL with parentheses", u"a.txt", "http://w.org/A_(b)", "<a href=\"http://w.org/A_(b)\">http://w.org/A_(b)</a>"},
        {"URL in quotes", u"a.txt", "\"http://a.bc/x\"y z", "&quot;<a href=\"http://a.bc/x\">http://a.bc/x</a>&quot;y z"},
        {"URL in angle brackets", u"a.txt", "<http://a.bc/d>.", "&lt;<a href=\"http://a.bc/d\">http://a.bc/d</a>>."},
        {"URL with an ampersand", u"a.txt", "http://a.bc/?x=1&y=2", "<a href=\"http://a.bc/?x=1&amp;y=2\">http://a.bc/?x=1&amp;y=2</a>"},
        {"www with a dot", u"a.txt", "go www.example.com!", "go <a href=\"http://www.example.com\">www.example.com</a>!"},
        {"www without a further dot", u"a.txt", "www.example", "www.example"},
        {"trigger inside a word", u"a.txt", "xhttp://a.bc /www.a.bc 9www.a.bc", "xhttp://a.bc /www.a.bc 9www.a.bc"},
        {"trigger after a letter of another script", u"a.txt", "éwww.a.bc «www.a.bc »",
         "éwww.a.bc «<a href=\"http://www.a.bc\">www.a.bc</a> »"},
        {"bare scheme", u"a.txt", "http:// x", "http:// x"},
        {"e-mail address", u"a.txt", "mail john.doe@example.co.uk.",
         "mail <a href=\"mailto:john.doe@example.co.uk\">john.doe@example.co.uk</a>."},
        {"e-mail without a dot", u"a.txt", "user@localhost", "user@localhost"},
        {"e-mail with an ampersand", u"a.txt", "a&b@x.org", "<a href=\"mailto:a&amp;b@x.org\">a&amp;b@x.org</a>"},
        {"e-mail after a link", u"a.txt", "http://a.bc/x@y.org", "<a href=\"http://a.bc/x@y.org\">http://a.bc/x@y.org</a>"},
        {"mailto", u"a.txt", "(mailto:a@b.cd)", "(<a href=\"mailto:a@b.cd\">mailto:a@b.cd</a>)"},
        {"mailto without an address", u"a.txt", "mailto:nobody", "mailto:nobody"},
        {"RFC reference", u"rfc1.txt", "see RFC 2068, RFC 0791.",
         "see <a href=\"https://www.rfc-editor.org/rfc/rfc2068.txt\">RFC 2068</a>, "
         "<a href=\"https://www.rfc-editor.org/rfc/rfc791.txt\">RFC 0791</a>."},
        {"RFC reference at the very start", u"rfc1.txt", "RFC 2068", "RFC 2068"},
        {"RFC reference outside RFCs", u"notes.txt", "see RFC 2068", "see RFC 2068"},
        {"RFC section", u"rfc1.txt", "intro\n3.2 The \"x\" field\n\ntext",
         "intro\n<b id='section1' title=\"3.2 The &quot;x&quot; field\">3.2 The &quot;x&quot; field</b>\n\ntext"},
        {"RFC sections numbered", u"rfc1.txt", "a\n1. One\n  \nb\nAPPENDIX A\n\n",
         "a\n<b id='section1' title=\"1. One\">1. One</b>\n  \nb\n<b id='section2' title=\"APPENDIX A\">APPENDIX A</b>\n\n"},
        {"RFC heading needs an empty line after it", u"rfc1.txt", "a\n3.2 Not\ntext\n3.3 Last", "a\n3.2 Not\ntext\n3.3 Last"},
        {"RFC heading at the first line or indented", u"rfc1.txt", "1. First\n\n  2. Indented\n\n",
         "1. First\n\n  2. Indented\n\n"},
        {"RFC heading with a link", u"rfc1.txt", "x\n4. See RFC 1\n\n",
         "x\n<b id='section1' title=\"4. See RFC 1\">4. See <a href=\"https://www.rfc-editor.org/rfc/rfc1.txt\">RFC 1</a></b>\n\n"},
        {"headings outside RFCs", u"notes.txt", "a\n1. One\n\n", "a\n1. One\n\n"},
    };
    for (const Case& c : cases) {
        auto reader = PlainTextReader::FromBytes(c.text.data(), c.text.size(), c.file);
        ASSERT_TRUE(reader) << c.name;
        EXPECT_EQ(std::string(reader->Html(), reader->HtmlLength()), "<pre>" + c.html + "</pre>") << c.name;
    }
}

// Extensions and the whole names file_id.diz and read.me are matched without regard to case, after
// either kind of slash. The RFC pattern is stricter: lower-case "rfc", digits, then ".txt" at the
// very end, so RFC2324.txt and rfc1.txt.log are ordinary text.
TEST(PlainTextHtml, NamesOfTextAndRfcFiles) {
    struct Case {
        const char16_t* path;
        bool text;
        bool rfc;
    } cases[] = {
        {u"/d/a.txt", true, false},     {u"/d/A.LOG", true, false},          {u"x.nfo", true, false},
        {u"/d/book.Tcr", true, false},  {u"/d/file_id.diz", true, false},    {u"/d/FILE_ID.DIZ", true, false},
        {u"c:\\d\\Read.me", true, false}, {u"read.me", true, false},       {u"/d/xfile_id.diz", false, false},
        {u"/d/notes.text", false, false}, {u"/d/readme", false, false},    {u"/d/rfc2324.txt", true, true},
        {u"rfc1.txt", true, true},      {u"/d/RFC2324.txt", true, false},    {u"/d/myrfc1.txt", true, false},
        {u"/d/rfcx.txt", true, false},  {u"/d/rfc1.txt.log", true, false},   {u"/rfc1/notes.txt", true, false},
    };
    for (const Case& c : cases) {
        std::string name = ToUtf8String(c.path);
        EXPECT_EQ(PlainTextReader::AcceptsFileName(c.path), c.text) << name;
        EXPECT_EQ(PlainTextReader::IsRfcFileName(c.path), c.rfc) << name;
    }
}

TEST(TextEngine, RfcPagesSectionsAndLinks) {
    // A heading can't be on the first line, so a title line comes before section 1.
    std::string text = "Network Working Group\n\n1. Introduction\n\nSee RFC 2616 and http://example.org/x.\n\n"
                       "3.2 Details\n\ntext\n\n3.2.1 More\n\nmore\n\nAPPENDIX A. Extra\n\nend\n";
    auto rfc = TextBookEngine::CreateFromBytes(text.data(), text.size(), u"rfc9999.txt");
    ASSERT_TRUE(rfc);
    // An RFC gets a US Letter page, 8.5 by 11 inches at 96 DPI; the plain text below gets A4, 8.27
    // by 11.693 inches.
    EXPECT_EQ(rfc->GetPageBox(1).dx, 816);
    EXPECT_EQ(rfc->GetPageBox(1).dy, 1056);
    EXPECT_TRUE(rfc->HasOutline());
    // Depth follows the count of numbers in the heading: 3.2 is nested under 1 although there is
    // no section 3, and the appendix returns to the top level.
    EXPECT_EQ(OutlineText(rfc->GetOutline().get()),
              "1. Introduction @1\n  3.2 Details @1\n    3.2.1 More @1\nAPPENDIX A. Extra @1\n");
    auto links = rfc->GetPageElements(1);
    ASSERT_EQ(links->size(), 2u);
    EXPECT_EQ(ToUtf8String((*links)[0]->Destination()->TextValue().get()), "https://www.rfc-editor.org/rfc/rfc2616.txt");
    EXPECT_EQ((*links)[0]->Destination()->Kind(), Target_Web);
    EXPECT_EQ(ToUtf8String((*links)[1]->TextValue().get()), "http://example.org/x");

    // The same bytes under another name: the name alone decides on RFC handling.
    auto plain = TextBookEngine::CreateFromBytes(text.data(), text.size(), u"notes.txt");
    ASSERT_TRUE(plain);
    EXPECT_NEAR(plain->GetPageBox(1).dx, 793.92, 1e-9);
    EXPECT_NEAR(plain->GetPageBox(1).dy, 1122.528, 1e-9);
    EXPECT_FALSE(plain->HasOutline());
    EXPECT_EQ(plain->GetLayoutHint(), 0);
    EXPECT_EQ(Property(plain.get(), DocProperty_Title), "<none>");
}

// A form feed makes a page only when text comes both before and after it; one at the start or end
// must not add an empty page.
TEST(TextEngine, FormFeedsAndLongTextMakePages) {
    struct Case {
        const char* name;
        std::string text;
        int pages;
    } cases[] = {
        {"form feed on its own line", "first\n\f\nsecond\n", 2},
        {"form feed at the end", "first\n\f", 1},
        {"form feed on the last line", "first\n\f\n", 1},
        {"form feed at the start", "\f\nfirst\n", 1},
        {"form feed inside a line", "first\fsecond\n", 1},
    };
    for (const Case& c : cases) {
        auto engine = TextBookEngine::CreateFromBytes(c.text.data(), c.text.size(), u"a.txt");
        ASSERT_TRUE(engine) << c.name;
        EXPECT_EQ(engine->GetPageCount(), c.pages) << c.name;
    }
    // A long text flows over pages without losing or repeating a line.
    std::string text, expected;
    for (int i = 1; i <= 300; i++) text += "line " + std::to_string(i) + "\n";
    auto engine = TextBookEngine::CreateFromBytes(text.data(), text.size(), u"a.txt");
    ASSERT_TRUE(engine);
    // A lower bound only, as the number of lines on a page depends on the font's height.
    EXPECT_GE(engine->GetPageCount(), 3);
    std::string all = AllText(engine.get());
    // The source holds no form feeds; those in the result of AllText come from page ends and are
    // removed before comparing.
    all.erase(std::remove(all.begin(), all.end(), '\f'), all.end());
    EXPECT_EQ(all, text);
}

// The texts are all opened as a.txt, so the bytes alone have to give the encoding away. The
// ellipsis in the Windows-1252 text has no place in Latin-1, which tells these two apart.
TEST(TextEngine, EncodingsComeOutAsTheirCharacters) {
    struct Case {
        const char* name;
        // The UTF-16 BE text is given its length, 10, because it holds zero bytes. The last
        // literal is split after "\x9C" so that the c and a of "caf" aren't read as hex digits.
        std::string bytes;
        const char* sentence;
    } cases[] = {
        {"Latin-1 (corpus)", ReadFile(CorpusPath("text/latin1.txt")), "Special characters: café, résumé, naïve"},
        {"Windows-1252 (corpus)", ReadFile(CorpusPath("text/windows-1252-dutch.txt")), "dat zij al…. Ach"},
        {"UTF-16 LE with BOM (corpus)", ReadFile(CorpusPath("text/utf16le-bom-cr-word-mac.txt")),
         "Normal text with italics and bold1."},
        {"UTF-8 with BOM (corpus)", ReadFile(CorpusPath("text/utf8-bom-crlf-notepad.txt")), "Figure 1 – Caption for the image"},
        {"UTF-16 BE with BOM", std::string("\xFE\xFF\0\x93\x20\x1C\0q\x20\x1D", 10), "“q”"},
        {"UTF-8 without BOM", "\xE2\x80\x9C" "caf\xC3\xA9\xE2\x80\x9D", "“café”"},
    };
    for (const Case& c : cases) {
        auto engine = TextBookEngine::CreateFromBytes(c.bytes.data(), c.bytes.size(), u"a.txt");
        ASSERT_TRUE(engine) << c.name;
        EXPECT_NE(AllText(engine.get()).find(c.sentence), std::string::npos) << c.name << ": " << AllText(engine.get());
    }
}

TEST(TextEngine, MixedLineEndsGiveTheSameLines) {
    std::string mixed = ReadFile(CorpusPath("text/mixed-line-endings.txt"));
    ASSERT_FALSE(mixed.empty());
    // Built by hand as the reference: CR and CRLF both become one LF.
    std::string unix;
    for (size_t i = 0; i < mixed.size(); i++) {
        if (mixed[i] == '\r') {
            unix += '\n';
            // Skips the LF of a CRLF, which would otherwise count as a second line end.
            if (i + 1 < mixed.size() && mixed[i + 1] == '\n') i++;
        } else {
            unix += mixed[i];
        }
    }
    auto a = TextBookEngine::CreateFromBytes(mixed.data(), mixed.size(), u"a.txt");
    auto b = TextBookEngine::CreateFromBytes(unix.data(), unix.size(), u"a.txt");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(AllText(a.get()), AllText(b.get()));
    // Two equal but empty results would pass the comparison above, so a known passage is looked
    // for too.
    EXPECT_NE(AllText(a.get()).find("Others use Windows style (CRLF).\nAnd some use old Mac style (CR).\n"), std::string::npos);
}

// An empty file and a missing one both give no engine.
TEST(TextEngine, FilesEmptyMissingAndCorpus) {
    ScratchDir dir;
    EXPECT_FALSE(TextBookEngine::CreateFromFile(Wide(dir.Write("empty.txt", "")).c_str()));
    EXPECT_FALSE(TextBookEngine::CreateFromFile(Wide(dir.path + "/missing.txt").c_str()));
    auto log = TextBookEngine::CreateFromFile(Wide(dir.Write("run.log", "line\n")).c_str());
    ASSERT_TRUE(log);
    EXPECT_EQ(ToUtf8String(log->GetDefaultExt()), ".log");
    auto clone = log->CloneEngine();
    ASSERT_TRUE(clone);
    EXPECT_EQ(AllText(clone.get()), "line\n");
    // Without a name the bytes are treated as a .txt file.
    auto noName = TextBookEngine::CreateFromBytes("x", 1, nullptr);
    ASSERT_TRUE(noName);
    EXPECT_EQ(ToUtf8String(noName->GetDefaultExt()), ".txt");

    auto rfc = TextBookEngine::CreateFromFile(Wide(CorpusPath("text/rfc2324.txt")).c_str());
    ASSERT_TRUE(rfc);
    std::string outline = OutlineText(rfc->GetOutline().get());
    // Compares only the part before the first third-level heading. Section 2.1 already lies on
    // page 2, so a page number other than 1 is covered.
    EXPECT_EQ(outline.substr(0, outline.find("    2.1.1")), "1. Rationale and Scope @1\n2. HTCPCP Protocol @1\n  2.1 HTCPCP Added Methods @2\n");
    // The two spaces after "11." are kept as they are in the source.
    EXPECT_NE(outline.find("11.  Full Copyright Statement @"), std::string::npos);
}

}  // namespace
