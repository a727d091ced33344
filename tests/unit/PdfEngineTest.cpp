// The PDF engine over small generated PDFs and the real-world samples.
#include "PdfEngine.h"
#include "PdfFixtures.h"
#include "PageCompare.h"

#include "platform/FileMapping.h"
#include "platform/Gdi.h"
#include "platform/Stream.h"
#include "utils/InlineVec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Each byte becomes one UTF-16 unit, with no UTF-8 decoding, so only ASCII text comes out right.
// The test paths are built from ASCII names.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Null gives an empty string. A unit outside ASCII becomes '?' instead of being cut down to its
// low byte, so it cannot pass for an ordinary letter in a comparison.
std::string Narrow(const WCHAR* s) {
    std::string out;
    for (; s && *s; s++) out += *s < 128 ? (char)*s : '?';
    return out;
}

std::string CorpusPath(const char* name) {
    // The environment variable wins over the directory compiled in as a macro, and an empty
    // variable counts as unset.
    const char* dir = std::getenv("VREL_CORPUS_DIR");
    std::string base = dir && *dir ? dir : VREL_CORPUS_DIR;
    return base + "/pdf/" + name;
}

// A failed load returns null and destroys the engine, and its recorded warnings go with it. Tests
// that read the warnings of a failed load, or pass a null path, therefore build a PdfEngine
// themselves. With the default ui there is nobody to ask for a password.
std::unique_ptr<PdfEngine> OpenPath(const std::string& path, PasswordUI* ui = nullptr) {
    auto engine = std::make_unique<PdfEngine>();
    std::u16string wide = Wide(path);
    if (!engine->Load(wide.c_str(), ui)) return nullptr;
    return engine;
}

// Matches any part of a warning, so callers pass a fixed fragment and leave out the numbers that
// vary. Digits at the end of the fragment match as a prefix: "page 1" is also found in "page 12".
bool HasWarning(PdfEngine& engine, const std::string& text) {
    for (const std::string& w : engine.RecentWarnings())
        if (w.find(text) != std::string::npos) return true;
    return false;
}

// Binary mode keeps line ends as they are, which matters because the result is hashed and compared
// byte for byte. A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns 0 when there is no bitmap or it cannot be queried; no test expects that depth, so such a
// bitmap fails the comparison.
int BitsPerPixel(const PageBitmap& bmp) {
    BITMAP info{};
    if (!bmp.bitmap || !GetObject(bmp.bitmap, sizeof(info), &info)) return 0;
    return info.bmBitsPixel;
}

// The tests index the result as four bytes a pixel in the order blue, green, red and a fourth
// byte, rows from the top without padding. The pixel at (x, y) of a page w wide starts at (y * w +
// x) * 4.
std::vector<uint8_t> Pixels(const PageBitmap& bmp) { return PageBitmapPixels(bmp); }

// --- recognition ------------------------------------------------------------------------------

TEST(PdfRecognition, EmbeddedStreamSuffix) {
    // A suffix is made of pairs of numbers, each number after its own colon, and is taken from the
    // end of the path. Four numbers give one suffix of two pairs. With three, as in "a.pdf:1:2:3",
    // only ":2:3" counts and ":1" stays with the file name. "12:0" has no colon before its first
    // number, so it has no suffix.
    struct Case {
        const char* path;
        const char* suffix;  // null: none
    } cases[] = {
        {"a.pdf:7:0:12:0", ":7:0:12:0"}, {"doc.pdf:12:0", ":12:0"}, {"a.pdf:5", nullptr},
        {"a.pdf", nullptr},             {"a.pdf:1:2:3", ":2:3"},   {"a.pdf::1:0", ":1:0"},
        {"a.pdf:1:", nullptr},          {"12:0", nullptr},         {"x:12:0", ":12:0"},
    };
    for (const Case& c : cases) {
        std::u16string path = Wide(c.path);
        const WCHAR* found = FindEmbeddedStreamSuffix(path.c_str());
        if (!c.suffix) {
            EXPECT_EQ(found, nullptr) << c.path;
        } else {
            ASSERT_NE(found, nullptr) << c.path;
            EXPECT_EQ(Narrow(found), c.suffix) << c.path;
        }
    }
}

TEST(PdfRecognition, ByNameAndByContent) {
    // By name alone the extension decides, whatever its case, once a complete stream suffix has
    // been set aside. "a.pdf:5" has half a pair, so ":5" remains part of the name and the
    // extension no longer matches.
    struct NameCase {
        const char* path;
        bool pdf;
    } names[] = {{"a.pdf", true}, {"A.PDF", true}, {"x.Pdf", true},        {"a.pdf:12:0", true},
                 {"a.pdf:5", false}, {"pdf", false}, {"a.pdfx", false}, {"a.djvu", false}};
    // With false as the second argument the answer comes from the text of the path; none of these
    // files is created by the test.
    for (const NameCase& c : names) EXPECT_EQ(LooksLikePdf(Wide(c.path).c_str(), false), c.pdf) << c.path;
    EXPECT_FALSE(LooksLikePdf(nullptr, false));
    EXPECT_FALSE(LooksLikePdf(nullptr, true));

    // The two long cases sit on either side of a limit. After 1019 blanks the five characters
    // "%PDF-" fill offsets 1019 to 1023 and end exactly at 1024 bytes. One blank more pushes the
    // hyphen to offset 1024, and the file is no longer recognised.
    struct ContentCase {
        const char* name;
        std::string bytes;
        bool pdf;
    } contents[] = {
        {"at-start", "%PDF-1.4\n", true},
        {"at-1019", std::string(1019, ' ') + "%PDF-1.4", true},
        {"at-1020", std::string(1020, ' ') + "%PDF-1.4", false},
        {"short", "%PD", false},
        {"other", "AT&TFORM", false},
    };
    for (const ContentCase& c : contents) {
        // The name passed in has no .pdf extension, so a true result can only come from the bytes.
        TempPdfFile file(std::string("sniff-") + c.name, c.bytes);
        EXPECT_EQ(LooksLikePdf(file.WidePath().c_str(), true), c.pdf) << c.name;
    }
}

// --- opening ---------------------------------------------------------------------------------

TEST(PdfOpening, RejectedAtOpen) {
    // Three ways to have nothing to show: no bytes, bytes that are no PDF, and a well-formed PDF
    // without pages. All of them have to fail in Load, so that callers never hold an engine with
    // zero pages.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"garbage", "this is not a pdf at all"},
        {"no-pages", PdfFixture::WithPages({}).Bytes()},
    };
    for (const Case& c : cases) {
        TempPdfFile file(std::string("reject-") + c.name + ".pdf", c.bytes);
        EXPECT_EQ(OpenPath(file.path), nullptr) << c.name;
    }
    EXPECT_EQ(OpenPath("/nonexistent/dir/file.pdf"), nullptr);
    // OpenPath takes a std::string and cannot carry a null path, so this case calls Load directly.
    PdfEngine engine;
    EXPECT_FALSE(engine.Load(static_cast<const WCHAR*>(nullptr), nullptr));
}

TEST(PdfOpening, HostileCountsAndSizes) {
    // A page tree that claims 2^31 - 1 pages and holds one: one page, not one per object.
    PdfFixture f;
    f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The count is the largest 32-bit signed integer, so code that adds to it or allocates by it
    // would overflow or run out of memory.
    f.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 2147483647 >>");
    f.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
    // An object that no page refers to. If the engine replaced the impossible count with the
    // number of objects in the file, the page count below would come out above 1.
    f.Add(4, "<< /Unrelated 1 >>");
    TempPdfFile file("hugecount.pdf", f.Bytes());
    auto engine = OpenPath(file.path);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetPageCount(), 1);
    EXPECT_TRUE(HasWarning(*engine, "holds 1 of the"));
    EXPECT_EQ(engine->GetPageBox(1), RectDbl(0, 0, 100, 100));
    // Page 2 lies within the claimed count but does not exist, so it has to be treated like any
    // page number out of range.
    EXPECT_EQ(engine->RenderPageBitmap(2, 1, 0), nullptr);
    // A zoom whose bitmap would pass 2 GiB fails at once (the print job then retries smaller).
    EXPECT_EQ(engine->RenderPageBitmap(1, 1000.0f, 0), nullptr);
    // At zoom 1000 the page would be 100000 x 100000 pixels, 10^10 in all, which passes 2 GiB even
    // at one byte each. Zoom 10 gives 1000 x 1000 pixels, about 4 MB at four bytes each, and shows
    // that the size caused the null above and not the page.
    EXPECT_NE(engine->RenderPageBitmap(1, 10.0f, 0), nullptr);
}

TEST(PdfOpening, EmptyFileReportsNoPagesOrFails) {
    TempPdfFile file("nopages.pdf", PdfFixture::WithPages({}).Bytes());
    // Built directly and not through OpenPath, because the engine has to survive its failed load
    // for the warning to be read. This also pins that a failed load keeps its warnings.
    PdfEngine engine;
    EXPECT_FALSE(engine.Load(file.WidePath().c_str(), nullptr));
    EXPECT_TRUE(HasWarning(engine, "document has no pages"));
}

TEST(PdfOpening, EmbeddedStreams) {
    // The inner PDF has two pages; the outer one keeps it as object 10, a non-stream as 11,
    // and a PDF holding the outer one as object 10 again, for the nested case.
    std::string inner = PdfFixture::WithPages({"/MediaBox [0 0 100 200]", "/MediaBox [0 0 300 400]"}).Bytes();
    // Each document has a first page of its own width: 612 here, 100 in the inner one and 50 in
    // the outermost. The width reported below therefore tells which of them was opened.
    PdfFixture outer = PdfFixture::WithPages({"/MediaBox [0 0 612 792]"});
    outer.AddStream(10, "/Type /EmbeddedFile", inner);
    // Object 11 exists but has no stream, unlike 99, which does not exist at all; both have to
    // fail the load.
    outer.Add(11, "<< /Not /AStream >>");
    std::string outerBytes = outer.Bytes();
    PdfFixture outermost = PdfFixture::WithPages({"/MediaBox [0 0 50 50]"});
    outermost.AddStream(10, "", outerBytes);
    TempPdfFile file("outer.pdf", outerBytes);
    TempPdfFile nested("outermost.pdf", outermost.Bytes());

    // A suffix ":10:0" names object 10, generation 0, of the file before it, and further pairs are
    // resolved inside the document just opened. So ":10:0:10:0" on the outermost file goes first
    // to the outer PDF, then to the inner one, and reports 2 pages with a first width of 100.
    struct Case {
        std::string path;
        int pages;  // 0: the load fails
        double firstWidth;
    } cases[] = {
        {file.path, 1, 612},
        {file.path + ":10:0", 2, 100},
        {file.path + ":0:0", 0, 0},
        {file.path + ":99:0", 0, 0},
        {file.path + ":11:0", 0, 0},
        {file.path + ":10", 0, 0},  // a file of that name, which does not exist
        {nested.path + ":10:0:10:0", 2, 100},
    };
    for (const Case& c : cases) {
        auto engine = OpenPath(c.path);
        if (!c.pages) {
            EXPECT_EQ(engine, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(engine, nullptr) << c.path;
        EXPECT_EQ(engine->GetPageCount(), c.pages) << c.path;
        EXPECT_EQ(engine->GetPageBox(1).dx, c.firstWidth) << c.path;
        // The reported path keeps its stream suffix. The clone below depends on that: with the
        // bare file name it would open the outer document and show the wrong page count.
        EXPECT_EQ(Narrow(engine->GetFilePath()), c.path);
        // A clone reopens the same embedded document from the path.
        auto clone = engine->CloneEngine();
        ASSERT_NE(clone, nullptr) << c.path;
        EXPECT_EQ(clone->GetPageCount(), c.pages) << c.path;
    }
}

TEST(PdfOpening, MemoryAndFileDescriptorPathsBothOpen) {
    // Files just under 10 MiB are read whole, larger ones through the file: both must work.
    for (size_t size : {size_t(0x9FFFFF), size_t(0xA00000)}) {
        // A valid file, blank lines to the exact size, and the file again: the last startxref
        // then points at the first copy's xref, whose offsets are right.
        std::string bytes = PdfFixture::WithPages({"/MediaBox [0 0 200 100]"}).Bytes();
        // The copy has to be taken before the padding is added, since it becomes the end of the
        // file.
        std::string tail = bytes;
        // The finished file is the original, the newlines and the copy, so the padding is the
        // wanted size less two copies. The sizes are 10485759 bytes, one below 10 MiB, and
        // 10485760, exactly 10 MiB, so each lands on its own side of the limit.
        bytes += std::string(size - 2 * tail.size(), '\n') + tail;
        ASSERT_EQ(bytes.size(), size);
        TempPdfFile file("big.pdf", bytes);
        auto engine = OpenPath(file.path);
        ASSERT_NE(engine, nullptr) << size;
        EXPECT_EQ(engine->GetPageCount(), 1);
        EXPECT_EQ(engine->GetPageBox(1).dx, 200);
    }
}

// --- passwords ------------------------------------------------------------------------------

class ScriptedPasswordUI : public PasswordUI {
public:
    // Inside the parentheses of the initialisers the names mean the parameters, outside them the
    // members. The answers are kept as pointers, so the strings have to outlive this object; the
    // tests pass literals.
    explicit ScriptedPasswordUI(std::vector<const char*> answers, bool remember = false)
        : answers(answers.begin(), answers.end()), remember(remember) {}
    // Every call uses up the next scripted answer, and a call that finds none left returns null,
    // which stands for the user giving up. The remember flag is written only together with an
    // answer. The digest is read as 16 bytes without a null check.
    OwnedWStr AskPassword(const WCHAR*, const uint8_t* digest, uint8_t* key, bool* rememberKey) override {
        // Counted before the check for an empty script, so the call that gives up is included: two
        // wrong answers make three calls.
        asked++;
        std::memcpy(lastDigest, digest, 16);
        // Only the presence of the buffer is noted; this UI never writes a key into it. The UI in
        // KeyWrittenByTheUI covers that path.
        keyBufferGiven = key != nullptr;
        if (answers.empty()) return nullptr;
        const char* answer = answers.front();
        answers.pop_front();
        *rememberKey = remember;
        return CopyWStr(Wide(answer).c_str());
    }
    std::deque<const char*> answers;
    bool remember;
    int asked = 0;
    // Holds the digest from the latest call and stays all zero if the engine never asks.
    uint8_t lastDigest[16] = {0};
    bool keyBufferGiven = false;
};

TEST(PdfPasswords, EmptyPasswordFilesOpenWithoutAsking) {
    for (const char* name : {"encrypted-rc4-40-empty-user-password.pdf", "aes128-printing-prohibited.pdf",
                             "aes256-r6-ext8-empty-user-no-print.pdf"}) {
        // The script is empty, so a prompt would be counted and then end as a refusal. The checks
        // below thus tell a file that opens by itself from one that needed the UI.
        ScriptedPasswordUI ui({});
        auto engine = OpenPath(CorpusPath(name), &ui);
        ASSERT_NE(engine, nullptr) << name;
        EXPECT_EQ(ui.asked, 0) << name;
        // Being encrypted is not the same as being locked: a file that opens with the empty
        // password reports neither a lock nor a key to store.
        EXPECT_FALSE(engine->IsPasswordLocked()) << name;
        EXPECT_EQ(engine->GetDecryptKey(), nullptr) << name;
    }
}

TEST(PdfPasswords, UserPasswordFile) {
    std::string path = CorpusPath("encrypted-user-password-openpassword.pdf");
    // The expected number of prompts includes the one that receives null. "wrong until giving up"
    // has two answers and is asked three times; "no answer" has none and is asked once. The owner
    // password opens the file just as the user password does.
    struct Case {
        const char* name;
        std::vector<const char*> answers;
        bool remember;
        bool opens;
        int asked;
    } cases[] = {
        {"no answer", {}, false, false, 1},
        {"wrong then right", {"wrong", "also wrong", "openpassword"}, false, true, 3},
        {"wrong until giving up", {"x", "y"}, false, false, 3},
        {"owner password", {"permissionpassword"}, false, true, 1},
        {"remembered", {"openpassword"}, true, true, 1},
    };
    // Without a UI the engine cannot ask, and the load fails instead of handing out a locked
    // document.
    EXPECT_EQ(OpenPath(path), nullptr) << "without a password UI";
    // The digest given to the UI has to be the MD5 of the whole file as stored on disk, so it is
    // computed here independently of the engine.
    std::string bytes = ReadFile(path);
    uint8_t fileDigest[16];
    fz_md5 md5;
    fz_md5_init(&md5);
    fz_md5_update(&md5, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    fz_md5_final(&md5, fileDigest);
    char digestHex[33];
    // Each call writes two hex digits and a terminator, and the next call overwrites that
    // terminator. The last one, for i = 15, writes digits 30 and 31 and the terminator at 32,
    // which is why the buffer holds 33 characters.
    for (int i = 0; i < 16; i++) snprintf(digestHex + 2 * i, 3, "%02x", fileDigest[i]);

    for (const Case& c : cases) {
        ScriptedPasswordUI ui(c.answers, c.remember);
        auto engine = OpenPath(path, &ui);
        EXPECT_EQ(engine != nullptr, c.opens) << c.name;
        EXPECT_EQ(ui.asked, c.asked) << c.name;
        // Meaningful for the failing cases too, since every case is asked at least once.
        EXPECT_EQ(std::memcmp(ui.lastDigest, fileDigest, 16), 0) << c.name;
        EXPECT_TRUE(ui.keyBufferGiven) << c.name;
        // The cases that do not open end here; what follows needs a loaded document.
        if (!engine) continue;
        EXPECT_TRUE(engine->IsPasswordLocked()) << c.name;
        OwnedStr key = engine->GetDecryptKey();
        // A document unlocked by a typed password still gives no key unless the UI asked for it to
        // be remembered.
        if (!c.remember) {
            EXPECT_EQ(key, nullptr) << c.name;
        } else {
            ASSERT_NE(key, nullptr) << c.name;
            // The 96 digits are the 32 of the file's MD5 followed by 64 for a key of 32 bytes.
            // KeyWrittenByTheUI relies on this layout.
            ASSERT_EQ(strlen(key.get()), 96u);
            EXPECT_EQ(std::string(key.get(), 32), digestHex);
            // Only lower-case hex digits are allowed, so that the key can be compared as plain
            // text, as with digestHex above.
            for (const char* p = key.get(); *p; p++) EXPECT_TRUE(isxdigit(*p) && !isupper(*p));
        }
        // A clone unlocks with the stored key, without asking anybody.
        auto clone = engine->CloneEngine();
        ASSERT_NE(clone, nullptr) << c.name;
        EXPECT_EQ(clone->GetPageCount(), engine->GetPageCount());
        // The clone takes over the remember choice as well as the access: it gives out a key only
        // where the original did.
        EXPECT_EQ(clone->GetDecryptKey() != nullptr, c.remember) << c.name;
        // Drawing at a fifth of the size makes the clone read the page itself and not just the
        // page count, at little cost.
        EXPECT_NE(clone->RenderPageBitmap(1, 0.2f, 0), nullptr) << c.name;
    }
}

// A UI that knows the key writes it and gives up asking: the load succeeds.
TEST(PdfPasswords, KeyWrittenByTheUI) {
    std::string path = CorpusPath("encrypted-user-password-openpassword.pdf");
    // This first opening only serves to obtain the stored key, hence the right password and the
    // remember flag.
    ScriptedPasswordUI unlock({"openpassword"}, true);
    auto source = OpenPath(path, &unlock);
    ASSERT_NE(source, nullptr);
    OwnedStr hex = source->GetDecryptKey();
    ASSERT_NE(hex, nullptr);
    // Answers without a password: the key goes into the buffer, the flag is set and null is
    // returned. The same null means giving up when the buffer was left alone, so the engine has to
    // look at the key before it treats null as a refusal.
    struct KeyUI : PasswordUI {
        uint8_t key[32];
        OwnedWStr AskPassword(const WCHAR*, const uint8_t*, uint8_t* buffer, bool* remember) override {
            if (buffer) std::memcpy(buffer, key, 32);
            *remember = true;
            return nullptr;
        }
    } keyUI;
    // Skips the 32 digits of the file digest and reads two digits for each byte: byte 0 from
    // positions 32 and 33, byte 31 from 94 and 95. The width in the format stops each read after
    // two digits.
    for (int i = 0; i < 32; i++) sscanf(hex.get() + 32 + 2 * i, "%2hhx", &keyUI.key[i]);
    auto engine = OpenPath(path, &keyUI);
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(engine->RenderPageBitmap(1, 0.2f, 0), nullptr);
}

TEST(PdfPermissions, PrintAndCopy) {
    // None of these files needs an answered prompt, so all of them open without a UI. Encryption
    // by itself does not forbid printing: the RC4 file is encrypted and still has to allow it.
    struct Case {
        const char* name;
        bool print;
    } cases[] = {
        {"aes128-printing-prohibited.pdf", false},
        {"aes256-r6-ext8-empty-user-no-print.pdf", false},
        {"encrypted-rc4-40-empty-user-password.pdf", true},
        {"plain-text-pdftex.pdf", true},
    };
    for (const Case& c : cases) {
        auto engine = OpenPath(CorpusPath(c.name));
        ASSERT_NE(engine, nullptr) << c.name;
        EXPECT_EQ(engine->PermitsPrinting(), c.print) << c.name;
    }
    auto plain = OpenPath(CorpusPath("plain-text-pdftex.pdf"));
    EXPECT_TRUE(plain->PermitsCopying());
}

// --- the page tree and page boxes ----------------------------------------------------------------

TEST(PdfPageBoxes, FromPageDictionaries) {
    // The page box is what rendering draws (the library's reading of the boxes, rotation and
    // user unit), so that a job places the whole page; each size is also checked against
    // mutool draw at 72 dpi.
    struct Case {
        const char* name;
        // Goes into the page dictionary as it stands; the case at index i becomes page i + 1 of a
        // single file.
        std::string dict;
        // The origin is 0, 0 in every case, even when the media box starts at 100, 100. For crop
        // box, rotation and user unit together, the 100 x 50 crop box times 1.5 is 150 x 75, and
        // the turn by 270 degrees makes it 75 x 150. For the boxes that do not meet, the overlap
        // runs from 500 back to 300 across and from 500 back to 400 upwards, which gives 200 x
        // 100.
        RectDbl box;
        // Set only where the media box is missing or empty and 612 x 792 is used in its place. A
        // user unit of 0 also yields an empty box, but without this warning.
        bool warnsNoSize;
    } cases[] = {
        {"media box", "/MediaBox [0 0 300 400]", {0, 0, 300, 400}, false},
        {"offset media box", "/MediaBox [100 100 400 500]", {0, 0, 300, 400}, false},
        {"empty media box", "/MediaBox [0 0 0 0]", {0, 0, 612, 792}, true},
        {"no media box", "", {0, 0, 612, 792}, true},
        {"crop box inside", "/MediaBox [0 0 300 400] /CropBox [10 10 110 60]", {0, 0, 100, 50}, false},
        // The library draws the inverted overlap of boxes that do not meet.
        {"crop box outside", "/MediaBox [0 0 300 400] /CropBox [500 500 600 600]", {0, 0, 200, 100}, false},
        {"rotate 90", "/MediaBox [0 0 300 400] /Rotate 90", {0, 0, 400, 300}, false},
        {"rotate -90", "/MediaBox [0 0 300 400] /Rotate -90", {0, 0, 400, 300}, false},
        {"rotate 180", "/MediaBox [0 0 300 400] /Rotate 180", {0, 0, 300, 400}, false},
        {"rotate 450", "/MediaBox [0 0 300 400] /Rotate 450", {0, 0, 400, 300}, false},
        {"rotate 45 rounds up", "/MediaBox [0 0 300 400] /Rotate 45", {0, 0, 400, 300}, false},
        {"rotate 135 rounds up", "/MediaBox [0 0 300 400] /Rotate 135", {0, 0, 300, 400}, false},
        {"rotate real 89.6", "/MediaBox [0 0 300 400] /Rotate 89.6", {0, 0, 400, 300}, false},
        {"user unit real", "/MediaBox [0 0 300 400] /UserUnit 2.0", {0, 0, 600, 800}, false},
        {"user unit integer", "/MediaBox [0 0 300 400] /UserUnit 2", {0, 0, 600, 800}, false},
        {"user unit, crop box and rotation", "/MediaBox [0 0 300 400] /CropBox [10 10 110 60] /Rotate 270 /UserUnit 1.5",
         {0, 0, 75, 150}, false},
        {"user unit 0 draws nothing", "/MediaBox [0 0 300 400] /UserUnit 0", {0, 0, 0, 0}, false},
    };
    std::vector<std::string> dicts;
    for (const Case& c : cases) dicts.push_back(c.dict);
    TempPdfFile file("boxes.pdf", PdfFixture::WithPages(dicts).Bytes());
    auto engine = OpenPath(file.path);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->GetPageCount(), (int)std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        int pageNo = (int)i + 1;
        RectDbl box = engine->GetPageBox(pageNo);
        EXPECT_EQ(box, c.box) << box.dx << " x " << box.dy;
        // The number ends the text and is matched as a prefix, so a warning for any of pages 10 to
        // 17 would also count for page 1. The cases that warn are pages 3 and 4; a new one should
        // stay below page 10.
        std::string warning = "cannot find page size for page " + std::to_string(pageNo);
        EXPECT_EQ(HasWarning(*engine, warning), c.warnsNoSize);
        // The page with user unit 0 has no area, so there is nothing to draw or compare.
        if (c.box.IsEmpty()) continue;
        // At zoom 1 one unit of the page box is one pixel, so the bitmap's size can be compared
        // with the expected box directly.
        std::unique_ptr<PageBitmap> drawn = engine->RenderPageBitmap(pageNo, 1.0f, 0, nullptr, RenderPurpose_Print);
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(drawn->size, SizeInt((int)c.box.dx, (int)c.box.dy));
        Image reference;
        std::string drawnByMutool = TempPicturePath(".pnm");
        // At 72 dpi mutool also draws one pixel per unit. This check does not depend on the
        // engine's own code, so an error shared by GetPageBox and RenderPageBitmap would still
        // show.
        ASSERT_TRUE(RunAndReadPnm({"mutool", "draw", "-q", "-r", "72", "-c", "rgb", "-o", drawnByMutool, file.path,
                                   std::to_string(pageNo)},
                                  drawnByMutool, &reference));
        EXPECT_EQ(SizeInt(reference.width, reference.height), SizeInt((int)c.box.dx, (int)c.box.dy));
    }
    // Pages count from 1, so 0 and one past the last are both out of range, and each gives an
    // empty box instead of failing.
    EXPECT_EQ(engine->GetPageBox(0), RectDbl());
    EXPECT_EQ(engine->GetPageBox((int)std::size(cases) + 1), RectDbl());
}

TEST(PdfPageBoxes, InheritedRotationAndBoxes) {
    PdfFixture f;
    f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Both the rotation and the media box stand on the parent node only. The 200 x 100 box turned
    // by 90 degrees has to come out as 100 x 200; losing either inherited value gives another
    // size.
    f.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 90 /MediaBox [0 0 200 100] >>");
    f.Add(3, "<< /Type /Page /Parent 2 0 R >>");
    TempPdfFile file("inherit.pdf", f.Bytes());
    auto engine = OpenPath(file.path);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetPageBox(1), RectDbl(0, 0, 100, 200));

    auto corpus = OpenPath(CorpusPath("rotate-90-inherited.pdf"));
    ASSERT_NE(corpus, nullptr);
    RectDbl box = corpus->GetPageBox(1);
    EXPECT_GT(box.dx, box.dy) << "a portrait page turned by the inherited rotation";
}

TEST(PdfPageTree, MalformedTrees) {
    // Page objects are 10 and up; the trees differ in how the intermediate nodes are built.
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> objects;  // objects 2.. (1 is the catalogue)
        int expectedPages;
        // Pages are placed by the counts of the nodes before them. In "count larger than pages"
        // node 3 claims two pages and holds one, so object 12 lands on page 3 and page 2 has no
        // box. In "count zero" node 3 is passed over, object 12 becomes page 1 and page 2 stays
        // empty.
        std::vector<bool> hasBox;  // page boxes known from the walk
        // True for the cycle alone. There the walk stores object 10 as page 1, object 11 as page
        // 2, enters node 4 and stores object 11 again as page 3, then meets node 4 a second time
        // and stops. That gives three pages with a box and a fourth without.
        bool walkFails;
    } cases[] = {
        {"cycle",
         {{2, "<< /Type /Pages /Kids [10 0 R 3 0 R] /Count 100 >>"},
          {3, "<< /Type /Pages /Kids [11 0 R 4 0 R] /Count 50 >>"},
          {4, "<< /Type /Pages /Kids 5 0 R /Count 20 >>"},
          {5, "[11 0 R 4 0 R]"},
          {10, "<< /Type /Page /MediaBox [0 0 100 100] >>"},
          {11, "<< /Type /Page /MediaBox [0 0 200 200] >>"}},
         -1,
         {true, true, true, false},  // the pages stored before the failure stay
         true},
        {"count larger than pages",
         {{2, "<< /Type /Pages /Kids [3 0 R 12 0 R] /Count 3 >>"},
          {3, "<< /Type /Pages /Kids [10 0 R] /Count 2 >>"},
          {10, "<< /Type /Page /MediaBox [0 0 100 100] >>"},
          {12, "<< /Type /Page /MediaBox [0 0 300 300] >>"}},
         -1,
         {true, false, true},
         false},
        {"count zero skips the node",
         {{2, "<< /Type /Pages /Kids [3 0 R 12 0 R] /Count 2 >>"},
          {3, "<< /Type /Pages /Kids [10 0 R] /Count 0 >>"},
          {10, "<< /Type /Page /MediaBox [0 0 100 100] >>"},
          {12, "<< /Type /Page /MediaBox [0 0 300 300] >>"}},
         -1,
         {true, false},
         false},
        {"untyped nodes",
         {{2, "<< /Type /Pages /Kids [3 0 R] /Count 2 >>"},
          {3, "<< /Kids [10 0 R 11 0 R] /Count 2 >>"},
          {10, "<< /MediaBox [0 0 100 100] >>"},
          {11, "<< /Type /Page /MediaBox [0 0 200 200] >>"}},
         -1,
         {true, true},
         false},
    };
    for (const Case& c : cases) {
        PdfFixture f;
        f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
        for (const auto& [num, body] : c.objects) f.Add(num, body);
        TempPdfFile file(std::string("tree-") + c.name + ".pdf", f.Bytes());
        auto engine = OpenPath(file.path);
        if (!engine) {
            // MuPDF may refuse a tree it cannot count; that is a clean failure too.
            continue;
        }
        // Checked in both directions: a tree with wrong counts but no cycle must not raise this
        // warning.
        EXPECT_EQ(HasWarning(*engine, "Couldn't load all page objects"), c.walkFails) << c.name;
        if (c.walkFails) {
            // Gathered only for the failure message, to show what was reported in place of the
            // expected text.
            std::string all;
            for (const std::string& w : engine->RecentWarnings()) all += w + "|";
            EXPECT_TRUE(HasWarning(*engine, "cycle in page tree")) << c.name << ": " << all;
        }
        // The library may count fewer or more pages than the case lists, so the comparison runs
        // over the pages that both have.
        int pages = engine->GetPageCount();
        for (int i = 0; i < pages && i < (int)c.hasBox.size(); i++)
            EXPECT_EQ(!engine->GetPageBox(i + 1).IsEmpty(), (bool)c.hasBox[i]) << c.name << " page " << i + 1;
        // Every page either renders or cleanly fails.
        for (int i = 1; i <= pages; i++) engine->RenderPageBitmap(i, 0.1f, 0);
    }
}

// --- rendering --------------------------------------------------------------------------------

std::string ColumnsContent(int columns) {
    // One filled 1x1 square per column, each in its own colour.
    std::string content;
    // Column i carries i % 256 in red and i / 256 in green, so up to 65536 columns all differ.
    // Column 37 has red 37 and green 0. The blue of 0.5 keeps every column apart from the white
    // background.
    for (int i = 0; i < columns; i++) {
        char op[96];
        // Half a step above each level: the level survives rounding and truncation alike.
        snprintf(op, sizeof(op), "%.6f %.6f 0.5 rg %d 0 1 1 re f\n", std::min(i % 256 + 0.4, 255.0) / 255.0,
                 std::min(i / 256 + 0.4, 255.0) / 255.0, i);
        content += op;
    }
    return content;
}

// Whether the bitmap layer holds 8-bit sections; without them the engine uses 24 bits.
bool LayerHasPalettedSections() {
    // BITMAPINFO declares a single colour entry, so the block is sized by hand for the header and
    // a full table of 256. The vector also sets it to zero, which leaves the unset header fields
    // and the palette at 0.
    std::vector<uint8_t> block(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* info = reinterpret_cast<BITMAPINFO*>(block.data());
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = 4;
    // A negative height asks for rows stored from the top down.
    info->bmiHeader.biHeight = -1;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 8;
    info->bmiHeader.biClrUsed = 2;
    void* bits = nullptr;
    // Only the success of the call matters here. With DIB_RGB_COLORS the palette holds plain
    // colours, so no device context is needed.
    HBITMAP bmp = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bmp) DeleteObject(bmp);
    return bmp != nullptr;
}

TEST(PdfRendering, PaletteOrTrueColour) {
    // Where the platform layer cannot create 8-bit sections, even a page of few colours is
    // expected in 24 bits.
    int fewColoursBits = LayerHasPalettedSections() ? 8 : 24;
    struct Case {
        const char* name;
        // With 255 columns the white background makes 256 colours, which just fill an 8-bit
        // palette. With 256 columns there are 257, one too many, so 24 bits are needed. The blank
        // page is a single white pixel.
        int columns;  // the page is one column wider: its white background is one more colour
        int bits;
    } cases[] = {{"255 colours and white", 255, fewColoursBits}, {"256 colours and white", 256, 24},
                 {"blank", 0, fewColoursBits}};
    for (const Case& c : cases) {
        PdfFixture f = PdfFixture::WithPages({"/MediaBox [0 0 " + std::to_string(c.columns + 1) + " 1] /Contents 10 0 R"});
        f.AddStream(10, "", ColumnsContent(c.columns));
        TempPdfFile file("palette.pdf", f.Bytes());
        auto engine = OpenPath(file.path);
        ASSERT_NE(engine, nullptr) << c.name;
        auto bmp = engine->RenderPageBitmap(1, 1.0f, 0, nullptr, RenderPurpose_Print);
        ASSERT_NE(bmp, nullptr) << c.name;
        EXPECT_EQ(bmp->size, SizeInt(c.columns + 1, 1)) << c.name;
        EXPECT_EQ(BitsPerPixel(*bmp), c.bits) << c.name;
        EXPECT_NE(bmp->mapping, nullptr) << c.name;
        std::vector<uint8_t> px = Pixels(*bmp);
        ASSERT_FALSE(px.empty()) << c.name;
        // Pixel i has the colour of column i; the last one is the white page.
        for (int i = 0; i < c.columns; i += 37) {
            // Red is at offset 2 and green at offset 1 of each four-byte pixel. The sample steps
            // by 37 columns, so column 74 has to show red 74 and green 0.
            EXPECT_EQ(px[i * 4 + 2], i % 256) << c.name << " red of column " << i;
            EXPECT_EQ(px[i * 4 + 1], i / 256) << c.name << " green of column " << i;
        }
        // Reads the blue byte, which is 255 on the white page and about half of that in a column,
        // so a column that spilled over into the last pixel would show.
        EXPECT_EQ(px[c.columns * 4], 255) << c.name;
    }
}

// The page as MuPDF draws it on its own (a fresh RGB pixmap, cleared to white), as RGB bytes.
std::vector<uint8_t> ReferenceRender(const std::string& path, int pageNo, float zoom, int rotation) {
    std::vector<uint8_t> rgb;
    // A context of its own, so that neither the engine's caches nor its settings can influence the
    // reference.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return rgb;
    fz_document* doc = nullptr;
    fz_page* page = nullptr;
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    // fz_try is built on setjmp, and a jump out of it may lose locals changed inside the block.
    // fz_var keeps these pointers valid for the clean-up below.
    fz_var(doc);
    fz_var(page);
    fz_var(pix);
    fz_var(dev);
    fz_try(ctx) {
        // Has to come before the open, since a new context knows no document formats.
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, path.c_str());
        page = fz_load_page(ctx, doc, pageNo - 1);
        fz_rect bounds = fz_bound_page(ctx, page);
        // Moves the page's corner to the origin before the transform, so that a page with an
        // offset box still starts at pixel 0, 0.
        bounds = fz_translate_rect(bounds, -bounds.x0, -bounds.y0);
        fz_matrix ctm = ViewTransform(bounds, zoom, rotation);
        // The final argument adds an alpha channel, so each pixel takes four bytes; the loop below
        // counts on that. The null means that no spot colours are separated.
        pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), fz_round_rect(fz_transform_rect(bounds, ctm)), nullptr, 1);
        // Sets alpha to 255 along with the colours, so the background is opaque white and not
        // transparent.
        fz_clear_pixmap_with_value(ctx, pix, 255);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        // The usage "Print" has to match RenderPurpose_Print in the comparing test, or optional
        // content could differ between the two pictures. The cast holds because only PDF files are
        // passed in.
        pdf_run_page_with_usage(ctx, (pdf_page*)page, dev, ctm, "Print", nullptr);
        // Closing finishes any pending drawing; dropping the device without it would count as
        // giving the drawing up.
        fz_close_device(ctx, dev);
    }
    // Runs after success and after an error alike. The drop functions accept null, so objects that
    // were never created need no check. The pixmap is left out here because it is read afterwards.
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, page);
        fz_drop_document(ctx, doc);
    }
    // The error is swallowed on purpose: if it came before the pixmap existed, the result is
    // empty, and the caller asserts that it is not.
    fz_catch(ctx) {}
    if (pix) {
        int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
        const unsigned char* samples = fz_pixmap_samples(ctx, pix);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Rows are found through the stride, which need not equal the width times four.
                // Three of the four bytes are copied and the alpha is left behind.
                const unsigned char* p = samples + y * fz_pixmap_stride(ctx, pix) + x * 4;
                rgb.insert(rgb.end(), p, p + 3);
            }
        fz_drop_pixmap(ctx, pix);
    }
    fz_drop_context(ctx);
    return rgb;
}

// Turns blue, green, red into red, green, blue and drops the fourth byte, which gives the layout
// of ReferenceRender so that the two can be compared byte by byte.
std::vector<uint8_t> RgbOf(const PageBitmap& bmp) {
    std::vector<uint8_t> bgra = Pixels(bmp), rgb;
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) rgb.insert(rgb.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
    return rgb;
}

TEST(PdfRendering, BitmapsEqualMupdfsOwnRender) {
    // Pages are drawn straight into their bitmap's memory, reduced to a palette in one pass,
    // and that memory is used again for the next page during a print job: none of it may
    // change a pixel. Sizes alternate so that reused memory still holds an older page. The
    // fixture's page has few colours above a gradient, so the palette is given up after many
    // rows.
    PdfFixture f = PdfFixture::WithPages(
        {"/MediaBox [0 0 300 200] /Contents 10 0 R /Resources << /Shading << /Sh0 11 0 R >> >>"});
    // The shading is clipped to the lowest 40 of 200 units, and PDF counts y from the bottom. At
    // zoom 2 it therefore fills the last 80 of 400 rows, after 320 rows with only white, blue and
    // grey.
    f.AddStream(10, "", "0 0 1 rg 20 150 100 30 re f 0.5 g 150 120 60 60 re f q 0 0 300 40 re W n /Sh0 sh Q");
    f.Add(11,
          "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 300 0] /Function << /FunctionType 2 /Domain [0 1] "
          "/C0 [1 0 0] /C1 [0 1 1] /N 1 >> >>");
    TempPdfFile gradient("gradient.pdf", f.Bytes());
    // A page drawn in a transparency group, large enough at zoom 3 to be drawn in bands:
    // blend modes, alpha, a luminosity mask and a knockout group all across the band edges.
    // MuPDF clips each band's edges and shadings afresh, so antialiased edges that cross a
    // band's top and shading steps may come out a little lighter or darker.
    PdfFixture t = PdfFixture::WithPages(
        {"/MediaBox [0 0 600 800] /Contents 10 0 R /Group << /S /Transparency /CS /DeviceRGB /I true >> "
         "/Resources << /Shading << /Sh0 11 0 R >> /XObject << /Fm1 13 0 R >> /ExtGState << "
         "/GS1 << /BM /Multiply /ca 0.6 >> /GS2 << /BM /Screen >> /GS3 << /SMask << /S /Luminosity /G 12 0 R >> >> "
         "/GS4 << /BM /Difference /CA 0.5 /ca 0.8 >> /GS5 << /ca 0.5 >> >> >>"});
    // The drawing order matters, because each blend mode works on what lies beneath: the shading
    // first, then a multiplied red, a screened blue, a green seen through the mask, a yellow
    // triangle with an outline in difference mode, and the knockout group on top.
    t.AddStream(10, "",
                "q 0 0 600 800 re W n /Sh0 sh Q q /GS1 gs 1 0 0 rg 50 50 500 700 re f Q "
                "q /GS2 gs 0 0 1 rg 100 100 400 600 re f Q q /GS3 gs 0 1 0 rg 0 0 600 800 re f Q "
                "q /GS4 gs 1 1 0 rg 300 790 m 590 10 l 10 10 l h f 6 w 0 0 0 RG 20 20 m 580 780 l S Q /Fm1 Do");
    t.Add(11,
          "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 0 800] /Function << /FunctionType 2 /Domain [0 1] "
          "/C0 [1 0.9 0.2] /C1 [0.1 0.3 0.9] /N 1 >> >>");
    // The group behind the luminosity mask: the brightness of its shading decides how much of the
    // green fill shows.
    t.AddStream(12,
                "/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Group << /S /Transparency /CS /DeviceRGB >> "
                "/Resources << /Shading << /Sh1 14 0 R >> >>",
                "/Sh1 sh");
    // In a knockout group the second square replaces the first where they meet, from 250 to 450
    // across and 350 to 550 upwards, instead of blending with it at half opacity.
    t.AddStream(13,
                "/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Group << /S /Transparency /K true /I true >> "
                "/Resources << /ExtGState << /GS5 << /ca 0.5 >> >> >>",
                "/GS5 gs 1 0 1 rg 150 250 300 300 re f 0 1 1 rg 250 350 300 300 re f");
    // White in the middle of the page and black at a radius of 420, so the mask lets the green
    // through at the centre and fades outwards. The corners are 500 away from the centre and lie
    // outside the shading.
    t.Add(14,
          "<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [300 400 0 300 400 420] /Function << /FunctionType 2 "
          "/Domain [0 1] /C0 [1] /C1 [0] /N 1 >> >>");
    TempPdfFile transparent("transparency.pdf", t.Bytes());
    struct Case {
        std::string path;
        int pageNo;
        float zoom;
        int rotation;
        // 0 leaves the depth unchecked.
        int bits;  // expected depth
        // 0, the default, demands that every byte is equal.
        int tolerance = 0;  // drawn in bands: the largest difference of a channel
    };
    // Neighbouring entries differ in size and depth, so reused memory is larger or smaller than
    // the page before needed. The transparent page at zoom 3, turned by 90 degrees, comes to 2400
    // x 1800 pixels.
    const Case cases[] = {
        {gradient.path, 1, 2.0f, 0, 24},
        {transparent.path, 1, 3.0f, 90, 24, 16},
        {CorpusPath("plain-text-pdftex.pdf"), 1, 1.5f, 0, 8},
        {gradient.path, 1, 1.0f, 90, 24},
        {CorpusPath("scanned-page-jpeg.pdf"), 1, 0.75f, 270, 0},
        {CorpusPath("cropbox-on-rotated-pages.pdf"), 3, 1.0f, 0, 0},
        {CorpusPath("plain-text-pdftex.pdf"), 1, 0.5f, 180, 8},
        {CorpusPath("outline-and-internal-links.pdf"), 2, 1.25f, 0, 0},
    };
    for (bool reuse : {false, true}) {
        // Reuse lasts as long as this object. In the first pass the pointer is null and nothing is
        // kept; in the second the object goes at the end of the loop body, before the final count
        // of kept mappings.
        std::unique_ptr<MappingReuse> scope(reuse ? new MappingReuse(2) : nullptr);
        // The counter runs on across tests, so only its growth within this pass means anything.
        uint64_t reusedBefore = ReusedMappingCount();
        // The second round starts with memory left by the last page of the first, so the small
        // cases also follow a different page.
        for (int round = 0; round < 2; round++) {
            for (const Case& c : cases) {
                if (c.tolerance && round > 0) continue;  // large: once with and once without reuse
                std::string what = c.path + " page " + std::to_string(c.pageNo) + " zoom " + std::to_string(c.zoom) +
                                   (reuse ? " reusing memory" : "");
                auto engine = OpenPath(c.path);
                ASSERT_NE(engine, nullptr) << what;
                auto bmp = engine->RenderPageBitmap(c.pageNo, c.zoom, c.rotation, nullptr, RenderPurpose_Print);
                ASSERT_NE(bmp, nullptr) << what;
                if (c.bits) EXPECT_EQ(BitsPerPixel(*bmp), c.bits) << what;
                std::vector<uint8_t> reference = ReferenceRender(c.path, c.pageNo, c.zoom, c.rotation);
                ASSERT_FALSE(reference.empty()) << what;
                std::vector<uint8_t> ours = RgbOf(*bmp);
                ASSERT_EQ(ours.size(), reference.size()) << what;
                size_t differing = 0;
                int largest = 0;
                for (size_t i = 0; i < ours.size(); i++) {
                    // Counts channels, not pixels: a pixel wrong in red and blue adds two.
                    differing += ours[i] != reference[i];
                    largest = std::max(largest, std::abs((int)ours[i] - (int)reference[i]));
                }
                if (c.tolerance) {
                    EXPECT_LE(largest, c.tolerance) << what;
                    // Stepped edges across a band touch few bytes, so less than one percent may
                    // differ. A whole area that is slightly off would stay within the tolerance
                    // for each channel but fail here.
                    EXPECT_LT(differing, ours.size() / 100) << what;  // edges, not areas
                } else {
                    EXPECT_EQ(differing, 0u) << what;
                }
            }
        }
        if (reuse) {
            // Without this check the pass could succeed while no memory had been reused at all,
            // and the comparison would prove nothing about it.
            EXPECT_GT(ReusedMappingCount(), reusedBefore);
        }
    }
    EXPECT_EQ(KeptMappingCount(), 0u);  // freed with the last scope
}

TEST(PdfRendering, SizesZoomsAndRotations) {
    TempPdfFile file("sizes.pdf", PdfFixture::WithPages({"/MediaBox [0 0 200 100]"}).Bytes());
    auto engine = OpenPath(file.path);
    ASSERT_NE(engine, nullptr);
    // Given in units of the unrotated page at zoom 1. At zoom 2 its 100 x 50 becomes 200 x 100,
    // and at zoom 1 with a quarter turn 50 x 100.
    RectDbl part(50, 25, 100, 50);
    struct Case {
        float zoom;
        int rotation;
        // Null draws the whole page.
        const RectDbl* rect;
        SizeInt size;
    } cases[] = {
        {1.0f, 0, nullptr, {200, 100}}, {2.0f, 0, nullptr, {400, 200}}, {0.5f, 90, nullptr, {50, 100}},
        {1.0f, 180, nullptr, {200, 100}}, {1.0f, -90, nullptr, {100, 200}}, {1.0f, 450, nullptr, {100, 200}},
        {0.0f, 0, nullptr, {200, 100}},  // zoom 0: the identity transform
        {2.0f, 0, &part, {200, 100}},   {1.0f, 90, &part, {50, 100}},
    };
    for (const Case& c : cases) {
        auto bmp = engine->RenderPageBitmap(1, c.zoom, c.rotation, c.rect, RenderPurpose_Print);
        ASSERT_NE(bmp, nullptr) << c.zoom << " " << c.rotation;
        EXPECT_EQ(bmp->size, c.size) << c.zoom << " " << c.rotation;
        // The bitmap covers what MapRect says the drawn rectangle becomes.
        RectDbl mapped = engine->MapRect(c.rect ? *c.rect : engine->GetPageBox(1), 1, c.zoom, c.rotation);
        // For zoom 0 only the size of the bitmap is pinned, not what MapRect returns.
        if (c.zoom != 0) {
            EXPECT_EQ(mapped.Round().Size(), c.size) << c.zoom << " " << c.rotation;
        }
    }
}

TEST(PdfRendering, MappingRoundTrips) {
    TempPdfFile file("map.pdf", PdfFixture::WithPages({"/MediaBox [0 0 200 100]"}).Bytes());
    auto engine = OpenPath(file.path);
    ASSERT_NE(engine, nullptr);
    // The expected points follow from the 200 x 100 page at zoom 2, with y counted downwards.
    // Turned by 90 degrees, (10, 20) goes to ((100 - 20) * 2, 10 * 2) = (160, 20). By 180 it goes
    // to (190 * 2, 80 * 2) = (380, 160), and by 270 to (20 * 2, 190 * 2) = (40, 380). A rotation
    // of -90 has to equal 270.
    struct Case {
        int rotation;
        PointDbl in, out;
    } cases[] = {
        {0, {10, 20}, {20, 40}},  {90, {10, 20}, {160, 20}},  {180, {10, 20}, {380, 160}},
        {270, {10, 20}, {40, 380}}, {-90, {10, 20}, {40, 380}},
    };
    for (const Case& c : cases) {
        PointDbl p = engine->MapPoint(c.in, 1, 2.0f, c.rotation);
        EXPECT_NEAR(p.x, c.out.x, 1e-3) << c.rotation;
        EXPECT_NEAR(p.y, c.out.y, 1e-3) << c.rotation;
        // The last argument asks for the inverse mapping, from the bitmap back to the page.
        PointDbl back = engine->MapPoint(p, 1, 2.0f, c.rotation, true);
        EXPECT_NEAR(back.x, c.in.x, 1e-3) << c.rotation;
        EXPECT_NEAR(back.y, c.in.y, 1e-3) << c.rotation;
        // A turn swaps or reverses the corners, so the mapped rectangle has to be put in order
        // again to keep its width and height positive.
        RectDbl r = engine->MapRect(RectDbl(10, 20, 30, 40), 1, 2.0f, c.rotation);
        EXPECT_GT(r.dx, 0);
        EXPECT_GT(r.dy, 0);
    }
}

TEST(PdfRendering, ContentBox) {
    PdfFixture f = PdfFixture::WithPages({"/MediaBox [0 0 200 100]", "/MediaBox [0 0 200 100] /Contents 10 0 R",
                                          "/MediaBox [0 0 200 100] /Contents 11 0 R"});
    // The rectangle covers 30 to 40 from the bottom of a page 100 high, so its top edge is at 100
    // - 40 = 60 in the engine's coordinates, as expected below.
    f.AddStream(10, "", "0 0 1 rg 20 30 40 10 re f");  // in PDF space: y from the bottom
    f.AddStream(11, "", "0 0 1 rg -50 -50 500 500 re f");
    TempPdfFile file("content.pdf", f.Bytes());
    auto engine = OpenPath(file.path);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetContentBox(1), RectDbl()) << "nothing drawn";
    RectDbl box = engine->GetContentBox(2);
    EXPECT_NEAR(box.x, 20, 0.5);
    EXPECT_NEAR(box.y, 60, 0.5);
    EXPECT_NEAR(box.dx, 40, 0.5);
    EXPECT_NEAR(box.dy, 10, 0.5);
    EXPECT_EQ(engine->GetContentBox(3), RectDbl(0, 0, 200, 100)) << "clipped to the page box";
    // The file has three pages, so page 9 is out of range and gives an empty box.
    EXPECT_EQ(engine->GetContentBox(9), RectDbl());
}

TEST(PdfRendering, PrintUsageHidesViewOnlyLayers) {
    // An optional-content group that is off for printing is drawn for viewing only.
    PdfFixture f = PdfFixture::WithPages({"/MediaBox [0 0 10 10] /Contents 10 0 R /Resources << /Properties << /L 11 0 R >> >>"},
                                         "/OCProperties << /OCGs [11 0 R] /D << /ON [11 0 R] /AS [<< /Event /Print /Category [/Print] /OCGs [11 0 R] >>] >> >>");
    // The whole drawing stands between the marks of the group /L, so the page is either entirely
    // red or entirely white. The group is on by default, and the usage rule for printing turns it
    // off.
    f.AddStream(10, "", "/OC /L BDC 1 0 0 rg 0 0 10 10 re f EMC");
    f.Add(11, "<< /Type /OCG /Name (screen only) /Usage << /Print << /PrintState /OFF >> >> >>");
    TempPdfFile file("layers.pdf", f.Bytes());
    auto engine = OpenPath(file.path);
    ASSERT_NE(engine, nullptr);
    auto view = engine->RenderPageBitmap(1, 1, 0, nullptr, RenderPurpose_Display);
    auto print = engine->RenderPageBitmap(1, 1, 0, nullptr, RenderPurpose_Print);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(print, nullptr);
    std::vector<uint8_t> v = Pixels(*view), p = Pixels(*print);
    ASSERT_FALSE(v.empty());
    ASSERT_FALSE(p.empty());
    // A row of 10 pixels takes 40 bytes, so the index is row 5, column 5 (20 bytes in), green
    // channel.
    EXPECT_EQ(v[5 * 40 + 20 + 1], 0) << "red square shown for viewing (green channel 0)";
    EXPECT_EQ(p[5 * 40 + 20 + 1], 255) << "hidden when printing";
}

TEST(PdfRendering, UserAnnotationsAreDrawn) {
    TempPdfFile file("annots.pdf", PdfFixture::WithPages({"/MediaBox [0 0 100 100]", "/MediaBox [0 0 100 100]"}).Bytes());
    auto engine = OpenPath(file.path);
    ASSERT_NE(engine, nullptr);
    InlineVec<UserAnnotation> list;
    UserAnnotation highlight;
    highlight.kind = UserAnnotation_Highlight;
    highlight.pageNo = 1;
    highlight.rect = RectDbl(10, 10, 30, 30);
    // Red, green, blue and alpha, unlike the pixels read back below, where blue comes first.
    uint8_t yellow[4] = {255, 255, 0, 255};
    std::memcpy(highlight.color, yellow, 4);
    list.AddLast(highlight);
    UserAnnotation strike = highlight;
    strike.kind = UserAnnotation_StrikeOut;
    strike.rect = RectDbl(50, 50, 40, 20);
    uint8_t blue[4] = {0, 0, 255, 255};
    std::memcpy(strike.color, blue, 4);
    list.AddLast(strike);
    UserAnnotation other = highlight;
    // Keeps the highlight's rectangle on purpose: if this kind were drawn, it would change the
    // pixel at (20, 20) of page 2, which is checked below.
    other.kind = 9;  // stored, never drawn
    other.pageNo = 2;
    list.AddLast(other);
    engine->SetUserAnnotations(&list);

    auto bmp = engine->RenderPageBitmap(1, 1, 0, nullptr, RenderPurpose_Print);
    ASSERT_NE(bmp, nullptr);
    std::vector<uint8_t> px = Pixels(*bmp);
    ASSERT_EQ(px.size(), 100u * 100 * 4);
    // At zoom 1 without rotation page units and pixels coincide, so the annotation rectangles can
    // be used as pixel positions. The cast avoids overflow in the product.
    auto at = [&](int x, int y) { return px.data() + ((size_t)y * 100 + x) * 4; };
    // Yellow over white keeps red at 255 and takes blue to 0, so the two checks tell a highlight
    // from an opaque dark box.
    EXPECT_EQ(at(20, 20)[0], 0) << "highlight: blue channel gone";
    EXPECT_EQ(at(20, 20)[2], 255);
    // The rectangle runs from 50 to 90 across and 50 to 70 down, so (70, 60) is its middle, where
    // the line passes. Antialiasing may lighten the line, hence only an upper limit for red.
    EXPECT_EQ(at(70, 60)[0], 255) << "strike-out line in blue";
    EXPECT_LT(at(70, 60)[2], 128);
    EXPECT_EQ(at(5, 5)[0], 255) << "outside stays white";

    auto page2 = engine->RenderPageBitmap(2, 1, 0, nullptr, RenderPurpose_Print);
    std::vector<uint8_t> px2 = Pixels(*page2);
    EXPECT_EQ(px2[((size_t)20 * 100 + 20) * 4], 255) << "unknown kinds are not drawn";

    // A clone carries the annotations; clearing them leaves the page blank.
    auto clone = engine->CloneEngine();
    ASSERT_NE(clone, nullptr);
    auto cloned = clone->RenderPageBitmap(1, 1, 0, nullptr, RenderPurpose_Print);
    EXPECT_EQ(Pixels(*cloned)[((size_t)20 * 100 + 20) * 4], 0);
    // Null clears the list. The clone was drawn before this, so the check above does not depend on
    // what clearing does to clones.
    engine->SetUserAnnotations(nullptr);
    auto cleared = engine->RenderPageBitmap(1, 1, 0, nullptr, RenderPurpose_Print);
    EXPECT_EQ(Pixels(*cleared)[((size_t)20 * 100 + 20) * 4], 255);
}

TEST(PdfRendering, AbortStopsARender) {
    // A page heavy enough that the render is still running when the token is cancelled.
    std::string content;
    // Many tiny strokes cost time without needing large images or much memory, which gives the
    // cancel time to arrive while the page is being drawn.
    for (int i = 0; i < 300000; i++) content += "0 0 m 1 1 l S\n";
    PdfFixture f = PdfFixture::WithPages({"/MediaBox [0 0 600 800] /Contents 10 0 R"});
    f.AddStream(10, "", content);
    TempPdfFile file("heavy.pdf", f.Bytes());
    auto engine = OpenPath(file.path);
    ASSERT_NE(engine, nullptr);
    // Loading the page beforehand leaves mainly drawing for the render below, so the cancel meets
    // the drawing and not the loading.
    ASSERT_TRUE(engine->PreloadPage(1));
    std::unique_ptr<AbortToken> token;
    std::atomic<AbortToken*> published{nullptr};
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        while (!done && !published) std::this_thread::yield();
        if (published) published.load()->Cancel();
    });
    // The token is stored before drawing starts; publish it from a watcher as soon as it is.
    std::thread watcher([&] {
        while (!done && !token) std::this_thread::yield();
        if (token) published = token.get();
    });
    auto bmp = engine->RenderPageBitmap(1, 1, 0, nullptr, RenderPurpose_Print, &token);
    // Has to be set before the joins: both threads also stop on this flag, and without it they
    // would spin for ever if no token were handed out.
    done = true;
    watcher.join();
    canceller.join();
    EXPECT_EQ(bmp, nullptr);
    // The token is handed to the caller even though the render itself returns null.
    EXPECT_NE(token, nullptr);
    // The same render without anybody cancelling succeeds: the null above was the abort.
    EXPECT_NE(engine->RenderPageBitmap(1, 1, 0, nullptr, RenderPurpose_Print), nullptr);
}

TEST(PdfRendering, DisplayListCacheLimits) {
    // Pages 1-3 each hold a 2048x2048 RGB image (a 16 MiB estimate); pages 4-12 are light.
    std::string zeros(2048 * 2048 * 3, '\0');
    // compressBound gives the largest size the output can have. compress then replaces it with the
    // real length, and the string is cut to that, so that no unused bytes end up in the stream.
    uLongf packedSize = compressBound(zeros.size());
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(zeros.data()),
             zeros.size());
    packed.resize(packedSize);
    std::vector<std::string> dicts;
    for (int i = 0; i < 12; i++) {
        // Pages 1 to 3 share one image object, which keeps the file small, yet each page's display
        // list is charged for the image separately.
        if (i < 3) dicts.push_back("/MediaBox [0 0 100 100] /Contents 20 0 R /Resources << /XObject << /Im 21 0 R >> >>");
        else dicts.push_back("/MediaBox [0 0 100 100] /Contents 22 0 R");
    }
    PdfFixture f = PdfFixture::WithPages(dicts);
    // An image is drawn into the unit square; the matrix stretches it to 100 x 100, the whole
    // page.
    f.AddStream(20, "", "q 100 0 0 100 0 0 cm /Im Do Q");
    f.AddStream(21, "/Type /XObject /Subtype /Image /Width 2048 /Height 2048 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", packed);
    f.AddStream(22, "", "0 0 1 rg 10 10 20 20 re f");
    TempPdfFile file("cache.pdf", f.Bytes());
    auto engine = OpenPath(file.path);
    ASSERT_NE(engine, nullptr);

    // Rendering for display is what fills the list cache. The zoom of 0.1 keeps the drawing cheap.
    auto view = [&](int pageNo) { return engine->RenderPageBitmap(pageNo, 0.1f, 0, nullptr, RenderPurpose_Display) != nullptr; };
    // Has to be asked before anything loads page 1, because the answer changes to false once the
    // image is known.
    EXPECT_TRUE(engine->HasClipShortcut(1)) << "no image list known yet";
    EXPECT_TRUE(engine->RenderPageBitmap(1, 0.1f, 0, nullptr, RenderPurpose_Print) != nullptr);
    // Printing itself caches nothing; loading the page read its text for addresses through the
    // page's first display list, which stays cached.
    EXPECT_EQ(engine->CachedDisplayListCount(), 1u);

    ASSERT_TRUE(view(1) && view(2) && view(3));
    // Three lists of 16 MiB come to 48 MiB and still stay, as the limit is applied when another
    // list is added.
    EXPECT_EQ(engine->CachedDisplayListCount(), 3u);
    EXPECT_FALSE(engine->HasClipShortcut(1)) << "a page-filling image";
    ASSERT_TRUE(view(4));
    // Lists of pages 3 and 2 are kept at the front; page 1's would bring the total to 48 MiB.
    EXPECT_EQ(engine->CachedDisplayListCount(), 3u);
    // These eight light pages follow page 4, so nine light lists have been made. The memory
    // estimate no longer matters, and the limit on the number of lists decides.
    for (int pageNo = 5; pageNo <= 12; pageNo++) ASSERT_TRUE(view(pageNo));
    EXPECT_EQ(engine->CachedDisplayListCount(), 8u) << "at most eight lists";
    EXPECT_TRUE(engine->HasClipShortcut(5));
    // Cached pages render the same as uncached ones.
    auto cached = engine->RenderPageBitmap(12, 1, 0, nullptr, RenderPurpose_Display);
    // Page 12 was the last one viewed, so the display render can use its cached list, while the
    // print render draws from the page itself. Both must give the same pixels.
    auto direct = engine->RenderPageBitmap(12, 1, 0, nullptr, RenderPurpose_Print);
    EXPECT_EQ(Pixels(*cached), Pixels(*direct));
}

TEST(PdfRendering, ThreadsShareAnEngineAndCloneIt) {
    // Two threads render through one engine (view renders share the list cache) while a third
    // uses a clone and a fourth a clone of the clone, whose caches the first clone shares; every
    // bitmap must equal the single-threaded one.
    auto engine = OpenPath(CorpusPath("cropbox-on-rotated-pages.pdf"));
    ASSERT_NE(engine, nullptr);
    int pages = engine->GetPageCount();
    std::vector<std::vector<uint8_t>> expected;
    // Made before any thread starts, and for printing; the display renders are compared with the
    // same pictures, so this sample must look alike for both purposes.
    for (int pageNo = 1; pageNo <= pages; pageNo++)
        expected.push_back(Pixels(*engine->RenderPageBitmap(pageNo, 0.3f, 0, nullptr, RenderPurpose_Print)));
    std::unique_ptr<DocEngine> clone = engine->CloneEngine();
    ASSERT_NE(clone, nullptr);
    std::unique_ptr<DocEngine> cloneOfClone = clone->CloneEngine();
    ASSERT_NE(cloneOfClone, nullptr);
    std::atomic<int> wrong{0};
    // Failures are only counted here, in an atomic, and judged after the threads have been joined.
    auto work = [&](DocEngine* target, RenderPurpose purpose, int offset) {
        for (int round = 0; round < 3; round++)
            for (int i = 0; i < pages; i++) {
                // The offset lets the threads meet on different pages. With 8 pages and offset 5
                // the order is 6, 7, 8, 1 and so on, and every page is still visited once a round.
                int pageNo = (i + offset) % pages + 1;
                auto bmp = target->RenderPageBitmap(pageNo, 0.3f, 0, nullptr, purpose);
                if (!bmp || Pixels(*bmp) != expected[pageNo - 1]) wrong++;
                // The results are not checked; the calls are there to run beside the renders of
                // the other threads.
                target->GetContentBox(pageNo, purpose);
                target->GetPageBox(pageNo);
            }
    };
    // The threads hold raw pointers, so the engines may be released only after all the joins.
    std::thread a(work, engine.get(), RenderPurpose_Display, 0);
    std::thread b(work, engine.get(), RenderPurpose_Print, 3);
    std::thread c(work, clone.get(), RenderPurpose_Display, 5);
    std::thread d(work, cloneOfClone.get(), RenderPurpose_Print, 2);
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(wrong, 0);
    // What the clones share outlives the engines it came from.
    engine.reset();
    clone.reset();
    // Renders every page again once the original and the first clone are gone, with the same
    // comparison; wrong goes on counting from the check above.
    work(cloneOfClone.get(), RenderPurpose_Print, 1);
    EXPECT_EQ(wrong, 0);
}

TEST(PdfRendering, PagesAskedForWithoutWaitingWhileAnotherThreadLoadsThem) {
    // One thread loads the pages (under the page lock) while another asks for them without
    // waiting (the clip shortcut reads the page table as it is). A ThreadSanitizer build
    // reports a race on the page table if the unlocked read is not safe.
    std::vector<std::string> dicts(120, "/MediaBox [0 0 200 200]");
    // The pages have no content, so loading them is quick, and 120 of them give the two threads
    // many chances to overlap.
    TempPdfFile file("many-pages.pdf", PdfFixture::WithPages(dicts).Bytes());
    auto engine = OpenPath(file.path);
    ASSERT_NE(engine, nullptr);
    int pages = engine->GetPageCount();
    ASSERT_EQ(pages, 120);
    std::atomic<bool> loading{true};
    std::atomic<int> failed{0};
    std::thread loader([&] {
        for (int pageNo = 1; pageNo <= pages; pageNo++)
            if (!engine->PreloadPage(pageNo)) failed++;
        // Set only after the last page, so the asker keeps reading the table for the whole time it
        // is being filled.
        loading = false;
    });
    std::thread asker([&] {
        while (loading)
            for (int pageNo = 1; pageNo <= pages; pageNo++) engine->HasClipShortcut(pageNo);
    });
    loader.join();
    asker.join();
    EXPECT_EQ(failed, 0);
    // Blank pages have no images, so after loading the answer must still be true for each of them.
    for (int pageNo = 1; pageNo <= pages; pageNo++) EXPECT_TRUE(engine->HasClipShortcut(pageNo));
}

// --- the real-world samples --------------------------------------------------------------------

TEST(PdfCorpus, EveryFileOpensOrFailsCleanly) {
    struct Case {
        const char* name;
        int pages;  // -1: any count; 0: must not open
    } cases[] = {
        {"damaged-broken-xref.pdf", -1},        {"truncated-derived.pdf", -1},
        {"cropbox-on-rotated-pages.pdf", 8},    {"linearized-30-pages.pdf", 30},
        {"page-labels-11-pages.pdf", 11},       {"page-labels-roman-and-prefix.pdf", 30},
        {"link-annotations-16.pdf", 4},         {"outline-and-internal-links.pdf", 4},
        {"scanned-page-jpeg.pdf", 1},           {"optional-content-three-layers.pdf", -1},
        {"annotations-text-highlight-ink.pdf", 1}, {"embedded-file-attachment.pdf", -1},
        {"file-attachment-annotation.pdf", -1}, {"linearized-pdfium.pdf", -1},
        {"scanned-with-ocr-text.pdf", 1},       {"plain-text-pdftex.pdf", 1},
    };
    for (const Case& c : cases) {
        auto engine = OpenPath(CorpusPath(c.name));
        // A sample listed with -1 may refuse to open; any other has to load.
        if (!engine) {
            EXPECT_EQ(c.pages, -1) << c.name << " should open";
            continue;
        }
        if (c.pages > 0) {
            EXPECT_EQ(engine->GetPageCount(), c.pages) << c.name;
        }
        for (int pageNo = 1; pageNo <= engine->GetPageCount(); pageNo++) {
            EXPECT_FALSE(engine->GetPageBox(pageNo).IsEmpty()) << c.name << " page " << pageNo;
            // The results are dropped because a damaged page may fail to draw. What counts is that
            // these calls return for every page of every sample.
            engine->RenderPageBitmap(pageNo, 0.25f, 0, nullptr, RenderPurpose_Print);
            engine->GetContentBox(pageNo, RenderPurpose_Print);
        }
        // Steps through the enum by number, which relies on its values being consecutive from the
        // first to the last one named here.
        for (int prop = DocProperty_Title; prop <= DocProperty_FileStructure; prop++)
            engine->GetDocProperty((DocProperty)prop);
        engine->GetOutline();
    }
}

TEST(PdfCorpus, CropBoxesOnRotatedPages) {
    auto engine = OpenPath(CorpusPath("cropbox-on-rotated-pages.pdf"));
    ASSERT_NE(engine, nullptr);
    for (int pageNo = 1; pageNo <= engine->GetPageCount(); pageNo++) {
        RectDbl box = engine->GetPageBox(pageNo);
        // At zoom 1 a page unit is a pixel. Boxes can have fractional sizes while a bitmap cannot,
        // so the comparison below allows a difference of one.
        auto bmp = engine->RenderPageBitmap(pageNo, 1.0f, 0, nullptr, RenderPurpose_Print);
        ASSERT_NE(bmp, nullptr) << pageNo;
        // The rendered page and the reported box agree to the pixel.
        EXPECT_NEAR(bmp->size.dx, box.dx, 1.0) << pageNo;
        EXPECT_NEAR(bmp->size.dy, box.dy, 1.0) << pageNo;
    }
}

// --- streams ------------------------------------------------------------------------------------

// A read-only memory stream whose clone may be refused.
class MemoryStream : public IStream {
public:
    MemoryStream(std::string bytes, bool cloneable) : bytes(std::move(bytes)), cloneable(cloneable) {}
    ULONG AddRef() override { return ++refs; }
    // The object deletes itself with the last reference, so it has to be created with new and must
    // never live on the stack.
    ULONG Release() override {
        ULONG left = --refs;
        if (!left) delete this;
        return left;
    }
    HRESULT Read(void* buffer, ULONG count, ULONG* countRead) override {
        // Cuts the request to what is left: with 10 bytes, position 8 and a count of 4, two bytes
        // are read. At or past the end the result is 0.
        size_t n = std::min<size_t>(count, bytes.size() - std::min(pos, bytes.size()));
        std::memcpy(buffer, bytes.data() + pos, n);
        pos += n;
        if (countRead) *countRead = (ULONG)n;
        // A short read is a success too; the caller learns of the end only from countRead.
        return S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        // Any origin other than the start and the current position is taken as the end of the
        // bytes.
        int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? (int64_t)pos : (int64_t)bytes.size();
        int64_t target = base + move.QuadPart;
        // A target before the start is refused and leaves the position as it was. One past the end
        // is accepted, and reads from there return nothing.
        if (target < 0) return E_INVALIDARG;
        pos = (size_t)target;
        if (newPosition) newPosition->QuadPart = pos;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    // The clone gets a copy of the bytes and a reference count of 1, which belongs to the caller.
    // It starts at position 0, not at the position of this stream, as a clone in COM would. A
    // refusal leaves out untouched.
    HRESULT Clone(IStream** out) override {
        if (!cloneable) return E_NOTIMPL;
        *out = new MemoryStream(bytes, cloneable);
        return S_OK;
    }

private:
    std::string bytes;
    bool cloneable;
    size_t pos = 0;
    // Starts at 1, so whoever creates the stream owns a reference and has to release it.
    ULONG refs = 1;
};

TEST(PdfStreams, OpenFromStreamAndClone) {
    std::string bytes = PdfFixture::WithPages({"/MediaBox [0 0 200 100]", "/MediaBox [0 0 10 10]"}).Bytes();
    for (bool cloneable : {true, false}) {
        auto* stream = new MemoryStream(bytes, cloneable);
        auto engine = CreatePdfEngineFromStream(stream);
        // Gives up the test's own reference at once. Everything below works only if the engine
        // holds a reference of its own.
        stream->Release();
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->GetPageCount(), 2);
        // A document from a stream has no path, so cloning cannot reopen a file and has to go
        // through the stream.
        EXPECT_EQ(engine->GetFilePath(), nullptr);
        EXPECT_NE(engine->RenderPageBitmap(1, 1, 0), nullptr);
        size_t size = 0;
        OwnedBytes copy = engine->LoadFileBytes(&size);
        ASSERT_NE(copy, nullptr);
        // All the bytes have to come back, although reading the document has already moved the
        // stream's position.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.get()), size), bytes);
        auto clone = engine->CloneEngine();
        // A stream that refuses to be cloned makes CloneEngine return null, while the engine
        // itself went on working above.
        EXPECT_EQ(clone != nullptr, cloneable);
        if (clone) {
            EXPECT_EQ(clone->GetPageBox(1), RectDbl(0, 0, 200, 100));
        }
    }
    EXPECT_EQ(CreatePdfEngineFromStream(nullptr), nullptr);
}

TEST(PdfStreams, FileBytesAndCopies) {
    std::string bytes = PdfFixture::WithPages({"/MediaBox [0 0 200 100]"}).Bytes();
    TempPdfFile file("bytes.pdf", bytes);
    auto engine = OpenPath(file.path);
    ASSERT_NE(engine, nullptr);
    size_t size = 0;
    OwnedBytes data = engine->LoadFileBytes(&size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data.get()), size), bytes);
    // Created empty, so the copy has to replace an existing file and not only write a new one.
    TempPdfFile target("copy.pdf", "");
    EXPECT_TRUE(engine->WriteCopyTo(target.WidePath().c_str(), false));
    EXPECT_EQ(ReadFile(target.path), bytes);
    // Writes over the copy just made, with the last argument true this time. The document has no
    // user annotations, and that still has to count as success.
    EXPECT_TRUE(engine->WriteCopyAsPdf(target.WidePath().c_str(), true)) << "no user annotations to add";
    // A directory that does not exist makes the write fail with a plain false.
    EXPECT_FALSE(engine->WriteCopyTo(u"/nonexistent/dir/copy.pdf", false));
}

} // namespace
