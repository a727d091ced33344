// The PostScript engine: finding Ghostscript, recognising files, bounding boxes, converting the
// sample files, what the engine forwards and what it keeps for itself, hostile files and paths,
// Ghostscript's sandbox, the time limit, and that no temporary file outlives a conversion.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EngineFactory.h"
#include "PdfEngine.h"
#include "PsEngine.h"
#include "utils/TextUtils.h"

namespace fs = std::filesystem;

namespace {

std::string Corpus(const std::string& relative) { return std::string(VREL_CORPUS_DIR) + "/" + relative; }

// Read as binary, so byte comparisons hold. A file that cannot be opened gives an empty string,
// the same as an empty file.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives an absent text its own spelling, so a table can tell no title from an empty one.
std::string Utf8(const OwnedWStr& text) { return text ? ToUtf8String(text.get()) : "(null)"; }

// Sets (or, with no value, removes) an environment variable until the end of the scope.
class ScopedVariable {
public:
    // The old value is copied, since the pointer from getenv need not survive the setenv that
    // follows. An empty string sets the variable to empty, which is not the same as passing
    // nullopt.
    ScopedVariable(const char* name, std::optional<std::string> value) : name(name) {
        if (const char* old = std::getenv(name)) saved = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Scopes for the same variable may be nested as long as they end in reverse order, as locals
    // do. FindsGhostscript relies on this when it sets the variable on top of the fixture's own
    // scope.
    ~ScopedVariable() {
        if (saved)
            setenv(name.c_str(), saved->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name;
    // Empty when the variable was not set before, so the destructor removes it again instead of
    // leaving an empty one.
    std::optional<std::string> saved;
};

// Two pages of text on a 200 x 100 point page the bounding box asks for.
const char kTwoPages[] =
    "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 200 100\n%%Pages: 2\n%%EndComments\n"
    "/Helvetica findfont 20 scalefont setfont\n"
    "20 40 moveto (one) show showpage\n20 40 moveto (two) show showpage\n";

// Every test gets its own temporary folder (TMPDIR) beside a folder for its fixtures, so that
// whatever a conversion leaves behind shows up.
class PsEngineTest : public ::testing::Test {
protected:
    // The folder is made while TMPDIR still has its outside value; only then does TMPDIR point
    // into it. Fixtures and temporary files thus live in separate trees.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vrel-ps-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Symbolic links are resolved here because tests compare these paths as text with ones the
        // engine reports.
        root = fs::canonical(pattern);
        files = root / "files";
        temp = root / "tmp";
        fs::create_directories(files);
        fs::create_directories(temp);
        tmpdir.emplace("TMPDIR", temp.string());
        // Removes a Ghostscript choice made outside, so a test searches PATH unless it sets the
        // variable itself.
        chosen.emplace(kGhostscriptVariable, std::nullopt);
    }
    // The variables end first, in the reverse order of SetUp, then the files go. The error_code
    // form does not throw, so a failed removal does not fail the test.
    void TearDown() override {
        chosen.reset();
        tmpdir.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The stream is a temporary and closes at the end of its statement, so the bytes are written
    // out when the path is returned. A second call with the same name replaces the content.
    fs::path Write(const std::string& name, const std::string& bytes) {
        fs::path path = files / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Takes a full path, unlike Write, and makes missing folders. The script is closed before
    // anything can run it, as Linux refuses to execute a file still open for writing.
    fs::path WriteProgram(const fs::path& path, const std::string& script) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        // owner_all includes the execute permission, without which the search passes the file
        // over.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // Goes straight to the PostScript engine, past the factory's choice by name and content. Null
    // means that the file did not open.
    static std::unique_ptr<DocEngine> Open(const fs::path& path) {
        std::u16string wide = ToWideString(path.string());
        return CreatePsEngineFromFile(wide.c_str());
    }
    // Searches at the moment of the call, under the variables then in force; "(null)" means none
    // was found.
    static std::string Found() { return Utf8(FindGhostscript()); }
    // What is left in the temporary folder.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        // Folders are listed as well as files, so one that was emptied but not removed counts too.
        for (const auto& entry : fs::recursive_directory_iterator(temp)) names.push_back(entry.path().string());
        return names;
    }

    fs::path root, files, temp;
    // Optional because they begin in SetUp and end in TearDown, not with the test object.
    std::optional<ScopedVariable> tmpdir, chosen;
};

TEST_F(PsEngineTest, BoundingBoxes) {
    struct Case {
        const char* name;
        std::string header;
        RectInt box;
    } cases[] = {
        {"rounded", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 612.4 791.6\n", RectInt(0, 0, 612, 792)},
        {"origin not at zero", "%!PS-Adobe-3.0\n%%BoundingBox: 10 10 200 200\n", RectInt()},
        {"after the first non-comment line", "%!PS-Adobe-3.0\n%%Title: x\n/x 1 def\n%%BoundingBox: 0 0 100 100\n",
         RectInt()},
        {"deferred, then given", "%!PS-Adobe-3.0\n%%BoundingBox: (atend)\n%%BoundingBox: 0 0 200 300\n",
         RectInt(0, 0, 200, 300)},
        {"other origin passed over", "%!PS-Adobe-3.0\n%%BoundingBox: 5 5 9 9\n%%BoundingBox: 0 0 40 50\n",
         RectInt(0, 0, 40, 50)},
        {"CR LF line ends", "%!PS-Adobe-3.0\r\n%%Creator: x\r\n%%BoundingBox: 0 0 595 842\r\n", RectInt(0, 0, 595, 842)},
        {"CR line ends", "%!PS-Adobe-3.0\r%%BoundingBox: 0 0 595 842\r", RectInt(0, 0, 595, 842)},
        {"no DSC header", "%!PS\n%%BoundingBox: 0 0 10 10\n", RectInt()},
        {"no space after the colon", "%!PS-Adobe-3.0\n%%BoundingBox:0 0 5 5\n", RectInt()},
        {"no white space after the height", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 612 792", RectInt()},
        {"on the first line", "%%BoundingBox: 0 0 612 792\n", RectInt()},
        {"beyond the first 1023 bytes", "%!PS-Adobe-3.0\n%" + std::string(1010, 'x') + "\n%%BoundingBox: 0 0 5 5\n",
         RectInt()},
        {"empty file", "", RectInt()},
    };
    for (const Case& c : cases) {
        // One file name serves the whole table, since Write replaces the content.
        fs::path path = Write("box.eps", c.header);
        std::u16string wide = ToWideString(path.string());
        RectInt box = GetPsBoundingBox(wide.c_str());
        EXPECT_EQ(box, c.box) << c.name << ": " << box.x << "," << box.y << " " << box.dx << "x" << box.dy;
    }
    // A file that does not exist and a null path give the same empty box as a file without one.
    EXPECT_EQ(GetPsBoundingBox(u"/no/such/file.eps"), RectInt());
    EXPECT_EQ(GetPsBoundingBox(nullptr), RectInt());
}

// A DOS EPS binary header whose PostScript section is said to start at `offset`.
std::string DosEps(uint32_t offset, const std::string& atOffset) {
    // Four signature bytes, the offset in four bytes with the lowest first, and 22 zeros make a
    // 30-byte header. An offset of 32 is stored as 20 00 00 00 in hex.
    std::string bytes = "\xC5\xD0\xD3\xC6";
    for (int i = 0; i < 4; i++) bytes += static_cast<char>((offset >> (8 * i)) & 0xFF);
    bytes += std::string(22, '\0');
    // Larger offsets get the header alone, so 0xFFFFFFF0 can point far past the end without a file
    // of 4 GiB.
    if (offset < 4096) {
        // max keeps the header whole for offsets below 30; beyond that, zeros fill the gap up to
        // the section.
        bytes.resize(std::max<size_t>(bytes.size(), offset), '\0');
        bytes += atOffset;
    }
    return bytes;
}

TEST_F(PsEngineTest, RecognisesFilesByNameAndContent) {
    const std::string pjl = "\x1b%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\n";
    // byName goes by the extension, in any letter case, so a.ps holding other text passes.
    // byContent goes by the bytes, so a.pdf starting with %!PS passes. In the DOS EPS rows the
    // section at offset 2035 is still looked at and refused, while from 2036 on the header alone
    // decides, which is why a file with nothing there is accepted. After a PJL header the
    // PostScript must follow soon: 2000 spaces are too many.
    struct Case {
        const char* name;
        std::string bytes;
        bool byName, byContent;
    } cases[] = {
        {"a.ps", "anything", true, false},
        {"a.PS", "%!PS", true, true},
        {"a.ps.gz", "\x1f\x8b\x08", true, false},
        {"a.Eps", "%!PS-Adobe-3.0 EPSF-3.0", true, true},
        {"a.pdf", "%!PS", false, true},
        {"ps", "%!", false, true},
        {"a.eps.bak", "%PDF-1.4", false, false},
        {"a.gz", "\x1f\x8b\x08", false, false},
        {"dos-at-32.bin", DosEps(32, "%!PS-Adobe-3.0 EPSF-3.0"), false, true},
        {"dos-garbage.bin", DosEps(32, "%!PS-Adobx"), false, false},
        {"dos-at-2035.bin", DosEps(2035, "xx"), false, false},
        {"dos-at-2036.bin", DosEps(2036, ""), false, true},
        {"dos-far.bin", DosEps(0xFFFFFFF0u, ""), false, true},
        {"pjl.prn", pjl + "%!PS-Adobe-3.0\n", false, true},
        {"pjl-other-language.prn", pjl + "%!PCL\n", false, false},
        {"pjl-late.prn", pjl + std::string(2000, ' ') + "\n%!PS-Adobe-3.0\n", false, false},
        {"percent.txt", "%%", false, false},
        {"empty", "", false, false},
    };
    for (const Case& c : cases) {
        // The files stay in place, because the second loop asks about them again.
        fs::path path = Write(c.name, c.bytes);
        std::u16string wide = ToWideString(path.string());
        EXPECT_EQ(IsPostScriptFile(wide.c_str(), false), c.byName) << c.name << " by name";
        EXPECT_EQ(IsPostScriptFile(wide.c_str(), true), c.byContent) << c.name << " by content";
    }
    EXPECT_FALSE(IsPostScriptFile(nullptr, false));
    EXPECT_FALSE(IsPostScriptFile(nullptr, true));
    EXPECT_FALSE(IsPostScriptFile(u"/no/such/file", true));

    // Without Ghostscript nothing is PostScript, and a refused file says why.
    fs::create_directories(files / "empty-bin");
    // The folder exists but holds no gs, and SetUp has removed the variable, so neither way of
    // finding Ghostscript works. This lasts to the end of the test.
    ScopedVariable path("PATH", (files / "empty-bin").string());
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        std::u16string wide = ToWideString((files / c.name).string());
        EXPECT_FALSE(IsPostScriptFile(wide.c_str(), false)) << c.name;
        EXPECT_FALSE(IsPostScriptFile(wide.c_str(), true)) << c.name;
    }
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("PostScript is unsupported here: no Ghostscript"), std::string::npos) << said;
    // A file recognised by its content alone must be named in the message too, not just one with a
    // PostScript extension.
    EXPECT_NE(said.find("dos-at-32.bin"), std::string::npos) << said;
    EXPECT_EQ(said.find("a.eps.bak"), std::string::npos) << "only files that are PostScript are refused: " << said;
}

TEST_F(PsEngineTest, FactoryOpensPostScriptByNameAndByContent) {
    std::string tiger = ReadAll(Corpus("eps/tiger.eps"));
    // A DOS EPS file: the 30-byte binary header, then the PostScript section it points at.
    std::string dosEps = DosEps(30, tiger);
    uint32_t length = static_cast<uint32_t>(tiger.size());
    // Bytes 8 to 11 hold the length of the section, lowest byte first, right after its offset in
    // bytes 4 to 7.
    for (int i = 0; i < 4; i++) dosEps[8 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    dosEps[28] = dosEps[29] = '\xff';  // no checksum
    // PJL commands stand before and after the PostScript; they must neither add pages nor stop the
    // conversion.
    std::string pjl = "\x1b%-12345X@PJL JOB\n@PJL ENTER LANGUAGE = POSTSCRIPT\n" + std::string(kTwoPages) +
                      "\x1b%-12345X@PJL EOJ\n";
    struct Case {
        const char* name;
        std::string bytes;
        int pages;
    } cases[] = {
        {"figure.eps", tiger, 1},
        {"figure-without-extension", tiger, 1},
        {"dos-figure.bin", dosEps, 1},
        {"job.prn", pjl, 2},
        {"misnamed.pdf", kTwoPages, 2},  // the PDF engine refuses it, the content decides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string path = ToWideString(Write(c.name, c.bytes).string());
        // Starts as None, so PostScript can only come from the call.
        EngineKind kind = EngineKind_None;
        std::unique_ptr<DocEngine> engine = OpenEngineForFile(path.c_str(), nullptr, &kind);
        ASSERT_TRUE(engine);
        EXPECT_EQ(kind, EngineKind_PostScript);
        EXPECT_EQ(engine->GetPageCount(), c.pages);
        // Checked while the engine is still open: by now it must do without its temporary files.
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(PsEngineTest, FindsGhostscript) {
    fs::path first = WriteProgram(files / "bin1" / "gs", "exit 0");
    fs::path second = WriteProgram(files / "bin2" / "gs", "exit 0");
    fs::path custom = WriteProgram(files / "custom" / "my-gs", "exit 0");
    // Has the right name but no execute permission.
    fs::create_directories(files / "noexec");
    std::ofstream(files / "noexec" / "gs") << "#!/bin/sh\n";
    fs::create_directories(files / "dir" / "gs");  // a folder named gs
    WriteProgram(files / "relative" / "gs", "exit 0");
    std::string d = files.string();
    // chosenProgram is the value for the variable: nullopt removes it and "" sets it to empty. An
    // absolute path to an executable file wins over PATH; a relative or empty value, a missing
    // program or a folder falls back to the search.
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> chosenProgram;
        std::string expected;
    } cases[] = {
        {"first PATH entry holding it", d + "/bin1:" + d + "/bin2", std::nullopt, first.string()},
        {"not executable, a folder", d + "/noexec:" + d + "/dir:" + d + "/bin2", std::nullopt, second.string()},
        {"relative entries skipped", "relative:.::" + d + "/bin2", std::nullopt, second.string()},
        {"not on PATH", d + "/noexec", std::nullopt, "(null)"},
        {"empty PATH", "", std::nullopt, "(null)"},
        {"the variable first", d + "/bin1", custom.string(), custom.string()},
        {"a relative variable is ignored", d + "/bin1", "custom/my-gs", first.string()},
        {"a missing program falls back", d + "/bin1", d + "/custom/none", first.string()},
        {"a folder falls back", d + "/bin1", d + "/custom", first.string()},
        {"an empty variable falls back", d + "/bin2", "", second.string()},
    };
    fs::path savedDirectory = fs::current_path();
    // With files as the current directory, relative/gs and custom/my-gs do exist, so following a
    // relative path would give a wrong result here instead of finding nothing.
    fs::current_path(files);
    for (const Case& c : cases) {
        // Both scopes end with the round, before the next row sets its own values.
        ScopedVariable path("PATH", c.path);
        ScopedVariable variable(kGhostscriptVariable, c.chosenProgram);
        EXPECT_EQ(Found(), c.expected) << c.name;
    }
    // The loop uses EXPECT, not ASSERT, so a failed row still gets here and later tests keep their
    // directory.
    fs::current_path(savedDirectory);
}

TEST_F(PsEngineTest, SampleFilesConvert) {
    struct Case {
        const char* file;
        int pages;
        double width, height;  // 0: the default paper, taken from the first page
        const char* defaultExt;
        const char* title;
    } cases[] = {
        {"ps/a4-20-pages-dsc.ps", 20, 0, 0, ".ps", "a4-20"},
        {"ps/a5-20-pages-dsc.ps", 20, 0, 0, ".ps", "a5-20"},
        {"ps/a4-11-pages.ps.gz", 11, 0, 0, ".ps", "a4-11"},
        {"ps/escher-one-page.ps", 1, 0, 0, ".ps", "(null)"},
        // Encapsulated files are cut to their bounding box.
        {"eps/tiger.eps", 1, 550, 568, ".eps", "tiger.eps"},
        {"eps/golfer.eps", 1, 570, 695, ".eps", "golfer art+"},
        {"eps/plot.eps", 1, 530, 392, ".eps", "(null)"},
        {"eps/gnuplot-non-zero-bbox.eps", 1, 360, 252, ".eps", "sample.eps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::unique_ptr<DocEngine> engine = Open(Corpus(c.file));
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->GetPageCount(), c.pages);
        RectDbl first = engine->GetPageBox(1);
        // A width of 0 skips the exact size; the lower bound of 100 below still applies.
        if (c.width > 0) {
            EXPECT_NEAR(first.dx, c.width, 1);
            EXPECT_NEAR(first.dy, c.height, 1);
        }
        EXPECT_GT(first.dx, 100);
        // The last page must have exactly the box of the first. For a single page this compares it
        // with itself.
        EXPECT_EQ(engine->GetPageBox(c.pages), first);
        EXPECT_EQ(ToUtf8String(engine->GetDefaultExt()), c.defaultExt);
        EXPECT_EQ(Utf8(engine->GetDocProperty(DocProperty_Title)), c.title);
        // The path stays that of the PostScript file, not of a PDF made from it.
        EXPECT_EQ(ToUtf8String(engine->GetFilePath()), Corpus(c.file));
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(PsEngineTest, KeepsThePostScriptAndForwardsTheRest) {
    fs::path source = Corpus("eps/tiger.eps");
    // Upper case in the name: the reported path keeps it, while the default extension comes out in
    // lower case.
    fs::path path = files / "Tiger.EPS";
    fs::copy_file(source, path);
    std::unique_ptr<DocEngine> engine = Open(path);
    ASSERT_TRUE(engine);
    EXPECT_EQ(ToUtf8String(engine->GetFilePath()), path.string());
    EXPECT_EQ(ToUtf8String(engine->GetDefaultExt()), ".eps");

    // The file's own bytes and copies, not the PDF's.
    size_t size = 0;
    OwnedBytes bytes = engine->LoadFileBytes(&size);
    ASSERT_TRUE(bytes);
    // Built from pointer and length, so zero bytes in the file would not cut the comparison short.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), size), ReadAll(source));
    std::u16string copy = ToWideString((files / "copy.eps").string());
    EXPECT_TRUE(engine->WriteCopyTo(copy.c_str(), false));
    EXPECT_EQ(ReadAll(files / "copy.eps"), ReadAll(source));
    EXPECT_FALSE(engine->WriteCopyTo(u"/no/such/dir/copy.eps", false));

    // The converted PDF, which has the dates, version and producer the engine leaves out.
    std::u16string pdfPath = ToWideString((files / "converted.pdf").string());
    EXPECT_TRUE(engine->WriteAsPdf(pdfPath.c_str()));
    EXPECT_EQ(ReadAll(files / "converted.pdf").substr(0, 5), "%PDF-");
    // The written PDF, opened by the PDF engine, is the reference for the comparisons below.
    std::unique_ptr<DocEngine> pdf = CreatePdfEngineFromFile(pdfPath.c_str(), nullptr);
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->GetPageCount(), 1);
    for (DocProperty prop : {DocProperty_Created, DocProperty_Modified, DocProperty_PdfVersion, DocProperty_Producer}) {
        // Checked on the PDF first: a property absent from the engine says something only if the
        // PDF has it.
        EXPECT_TRUE(pdf->GetDocProperty(prop)) << "the PDF has property " << prop;
        EXPECT_FALSE(engine->GetDocProperty(prop)) << "property " << prop;
    }
    EXPECT_FALSE(engine->GetDocProperty(DocProperty_FileStructure));
    EXPECT_EQ(Utf8(engine->GetDocProperty(DocProperty_Title)), Utf8(pdf->GetDocProperty(DocProperty_Title)));

    EXPECT_FALSE(engine->CanAnnotate(true));
    // With true the answer above is no; with false it has to match the PDF engine's.
    EXPECT_EQ(engine->CanAnnotate(false), pdf->CanAnnotate(false));
    EXPECT_FALSE(engine->IsImageSet());
    EXPECT_FALSE(engine->HasLabels());
    EXPECT_FALSE(engine->IsPasswordLocked());
    EXPECT_EQ(Utf8(engine->GetLabelForPage(1)), "1");
    EXPECT_EQ(engine->GetPageForLabel(u"1"), 1);
    EXPECT_TRUE(engine->PermitsPrinting());
    EXPECT_EQ(engine->GetNativeDpi(), 72.0f);
    EXPECT_TRUE(engine->PreloadPage(1));
    EXPECT_FALSE(engine->GetDecryptKey());

    // Drawing and mapping go to the PDF engine.
    std::unique_ptr<PageBitmap> bitmap = engine->RenderPageBitmap(1, 0.5f, 90);
    ASSERT_TRUE(bitmap);
    // The page is 550 x 568 points. Zoom 0.5 makes that 275 x 284, and the quarter turn swaps the
    // sides.
    EXPECT_EQ(bitmap->size, SizeInt(284, 275));
    RectDbl mapped = engine->MapRect(RectDbl(0, 0, 100, 50), 1, 2.0f, 0);
    EXPECT_EQ(mapped, pdf->MapRect(RectDbl(0, 0, 100, 50), 1, 2.0f, 0));

    std::unique_ptr<DocEngine> clone = engine->CloneEngine();
    ASSERT_TRUE(clone);
    // The clone has to stand on its own: path, page count and drawing are checked after the
    // original is gone.
    engine.reset();
    EXPECT_EQ(ToUtf8String(clone->GetFilePath()), path.string());
    EXPECT_EQ(clone->GetPageCount(), 1);
    EXPECT_TRUE(clone->RenderPageBitmap(1, 0.25f, 0));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(PsEngineTest, TextLinksAndOutlineComeFromTheConvertedPdf) {
    // pdfmark operators become the PDF's link, outline entry and named destination.
    std::string program = std::string(kTwoPages);
    // Inserted after the font is set and before page 1 is drawn, so the link lands on page 1,
    // while the destination and the outline entry name page 2 themselves.
    program.insert(program.find("20 40 moveto (one)"),
                   "[ /Rect [10 30 90 70] /Border [0 0 0] /Action << /Subtype /URI /URI (https://example.org/ps) >> "
                   "/Subtype /Link /ANN pdfmark\n"
                   "[ /Dest /second /Page 2 /View [/XYZ 0 100 null] /DEST pdfmark\n"
                   "[ /Title (Second page) /Page 2 /OUT pdfmark\n");
    std::unique_ptr<DocEngine> engine = Open(Write("marked.ps", program));
    ASSERT_TRUE(engine);
    EXPECT_NE(Utf8(engine->GetPageText(2, u"\n")).find("two"), std::string::npos);
    ASSERT_TRUE(engine->PreloadPage(1));  // elements come from loaded pages only
    std::unique_ptr<PageItemList> elements = engine->GetPageElements(1);
    ASSERT_TRUE(elements);
    bool linkFound = false;
    // The page may have other elements as well, so one match is enough.
    for (const auto& element : *elements)
        linkFound = linkFound || (element->Kind() == ElementKind_Link && Utf8(element->TextValue()) == "https://example.org/ps");
    EXPECT_TRUE(linkFound);
    // The link covers x 10 to 90 and y 30 to 70 on a page 100 points high, so it lies in the same
    // place whether y counts from the top or from the bottom. 50, 50 is its middle.
    std::unique_ptr<PageItem> hit = engine->GetElementAt(1, PointDbl(50, 50));
    ASSERT_TRUE(hit);
    EXPECT_EQ(Utf8(hit->TextValue()), "https://example.org/ps");
    ASSERT_TRUE(engine->HasOutline());
    std::unique_ptr<OutlineItem> outline = engine->GetOutline();
    ASSERT_TRUE(outline);
    EXPECT_EQ(ToUtf8String(outline->title.get()), "Second page");
    EXPECT_EQ(outline->pageNo, 2);
    std::unique_ptr<NavTarget> dest = engine->ResolveNamedDest(u"second");
    ASSERT_TRUE(dest);
    EXPECT_EQ(dest->Page(), 2);
}

std::string Gzip(const std::string& bytes) {
    // compressBound is meant for the zlib format; 64 more bytes leave room for the larger gzip
    // wrapper, so that deflate can finish in a single call.
    std::string out(compressBound(bytes.size()) + 64, '\0');
    z_stream z = {};
    // 15 is the largest window, and adding 16 asks zlib for a gzip header and trailer instead of
    // its own.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = bytes.size();
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = out.size();
    deflate(&z, Z_FINISH);
    // Cuts the buffer down to the bytes actually written.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST_F(PsEngineTest, CompressedFilesGoThroughTwoTemporaryFiles) {
    std::string compressed = Gzip(ReadAll(Corpus("ps/a4-20-pages-dsc.ps")));
    // The bytes are the same under all three names and only proper.ps.gz says that they are
    // compressed, so for the others the content has to tell.
    for (const char* name : {"named-plain.ps", "proper.ps.gz", "no-extension"}) {
        SCOPED_TRACE(name);
        fs::path path = Write(name, compressed);
        // Captured around the opening alone, so nothing from the checks gets into the text.
        testing::internal::CaptureStderr();
        std::unique_ptr<DocEngine> engine = Open(path);
        std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->GetPageCount(), 20);
        EXPECT_EQ(ToUtf8String(engine->GetFilePath()), path.string());
        // The diagnostic line names the program and the PDF in its real temporary folder.
        std::string prefix = "- PsEngine.cpp:";
        // The result is 0 only when the output begins with the prefix, so nothing may be printed
        // before this line.
        ASSERT_EQ(said.compare(0, prefix.size(), prefix), 0) << said;
        // temp lies below the canonical root from SetUp, so it can be searched for as plain text.
        EXPECT_NE(said.find(": using '" + Found() + "' for creating '" + temp.string() + "/PsE"), std::string::npos)
            << said;
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(PsEngineTest, FailuresOpenNothingAndLeaveNothing) {
    std::string plain = ReadAll(Corpus("ps/a4-20-pages-dsc.ps"));
    std::string compressed = Gzip(plain);
    fs::path failing = WriteProgram(files / "bin" / "failing-gs", "exit 1");
    // Reports success without writing a PDF: the exit code alone must not count as a conversion.
    fs::path silent = WriteProgram(files / "bin" / "silent-gs", "exit 0");
    // Writes something that is not a PDF where it was asked to write one.
    fs::path junk = WriteProgram(files / "bin" / "junk-gs",
                                 "for a; do case \"$a\" in -sOutputFile=*) echo junk > \"${a#-sOutputFile=}\";; esac; done");
    fs::create_directories(files / "empty-bin");
    // A program of nullopt leaves the work to the Ghostscript on PATH, so those rows fail because
    // of their bytes; noPath takes that one away too.
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> program;  // VREL_GHOSTSCRIPT
        bool noPath;
    } cases[] = {
        {"empty.ps", "", std::nullopt, false},
        {"error.ps", "%!PS\n/Helvetica findfont 9 scalefont setfont (x) show no-such-operator showpage\n", std::nullopt,
         false},
        {"binary.ps", std::string("\x00\x01\x02\xff garbage", 12), std::nullopt, false},
        {"garbage.ps.gz", Gzip("this is not PostScript at all"), std::nullopt, false},
        {"broken.ps.gz", "\x1f\x8b\x08\x00 broken deflate data", std::nullopt, false},
        {"failing.ps", plain, failing.string(), false},
        {"silent.ps", plain, silent.string(), false},
        {"junk.ps", plain, junk.string(), false},
        {"junk.ps.gz", compressed, junk.string(), false},
        {"no-ghostscript.ps", plain, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = Write(c.name, c.bytes);
        ScopedVariable variable(kGhostscriptVariable, c.program);
        // Holds a value only for the row with noPath; the others keep the real PATH.
        std::optional<ScopedVariable> searchPath;
        if (c.noPath) searchPath.emplace("PATH", (files / "empty-bin").string());
        EXPECT_FALSE(Open(path));
        // Checked in each round, so a file left behind shows up first at the row that left it.
        EXPECT_TRUE(Leftovers().empty());
    }
    EXPECT_FALSE(Open(files / "missing.ps"));
    EXPECT_FALSE(CreatePsEngineFromFile(nullptr));
    EXPECT_TRUE(Leftovers().empty());
    // No temporary folder to work in.
    ScopedVariable missingTemp("TMPDIR", (root / "no-such-folder").string());
    EXPECT_FALSE(Open(Write("plain.ps", plain)));
    EXPECT_FALSE(Open(Write("packed.ps.gz", compressed)));
    // Opening has to fail, not create the folder on the way.
    EXPECT_FALSE(fs::exists(root / "no-such-folder"));
}

TEST_F(PsEngineTest, TruncatedCompressedFilePrintsWhatItHas) {
    std::string compressed = Gzip(ReadAll(Corpus("ps/a4-20-pages-dsc.ps")));
    // Half of the compressed bytes, so the data breaks off before the gzip trailer.
    fs::path path = Write("cut.ps.gz", compressed.substr(0, compressed.size() / 2));
    std::unique_ptr<DocEngine> engine = Open(path);
    // Both results are accepted: no engine, or one with part of the pages. If it opens, there must
    // be at least one page and fewer than the 20 of the whole file.
    if (engine) {
        EXPECT_GE(engine->GetPageCount(), 1);
        EXPECT_LT(engine->GetPageCount(), 20);
    }
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(PsEngineTest, PageSizeFromTheBoundingBox) {
    struct Case {
        const char* name;
        std::string box;
        bool sized;  // else Ghostscript's default paper
    } cases[] = {
        {"rounded", "0 0 200.4 99.6", true},
        {"other origin", "10 10 210 110", false},
        {"negative", "0 0 -200 100", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string program = kTwoPages;
        // 11 is the length of "0 0 200 100". The rest of the program stays as it is, so two pages
        // are expected whatever the box says.
        program.replace(program.find("0 0 200 100"), 11, c.box);
        std::unique_ptr<DocEngine> engine = Open(Write("sized.ps", program));
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->GetPageCount(), 2);
        RectDbl box = engine->GetPageBox(1);
        if (c.sized) {
            // 200.4 and 99.6 round to 200 and 100, and the comparison is exact.
            EXPECT_EQ(box, RectDbl(0, 0, 200, 100));
        } else {
            // Loose bounds that both A4 (595 x 842) and Letter (612 x 792) pass and a page of 200
            // x 100 does not.
            EXPECT_GT(box.dx, 500);
            EXPECT_GT(box.dy, 700);
        }
    }
}

TEST_F(PsEngineTest, ShellSyntaxInPathsIsData) {
    // Names that a shell, an option parser or Ghostscript's own file syntax could take for
    // something else: -dNOSAFER looks like a switch, @file like an argument file and %pipe% like a
    // command.
    const char* names[] = {
        "with space.ps", "quote'\"s.ps", "$(touch pwned).ps", "`touch pwned`.ps", "new\nline.ps",
        "-dNOSAFER.ps", "%d %pipe%touch pwned.ps", "semi;colon & amp|.ps", "\xc3\xbc" "tf-8 na\xc3\xafve.ps", "@file.ps",
    };
    fs::path savedDirectory = fs::current_path();
    // A touch pwned run by mistake would leave its file in the current directory, which is where
    // the check after the loop looks.
    fs::current_path(files);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::unique_ptr<DocEngine> engine = Open(Write(name, kTwoPages));
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->GetPageCount(), 2);
        EXPECT_TRUE(Leftovers().empty());
    }
    fs::current_path(savedDirectory);
    EXPECT_FALSE(fs::exists(files / "pwned"));

    // A temporary folder whose name Ghostscript could take for a page-number template.
    fs::path odd = root / "tmp %d %s $(touch pwned)";
    // Made before TMPDIR names it, since a TMPDIR that does not exist makes every conversion fail.
    fs::create_directories(odd);
    ScopedVariable oddTemp("TMPDIR", odd.string());
    std::unique_ptr<DocEngine> engine = Open(Write("plain.ps", kTwoPages));
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->GetPageCount(), 2);
    // Leftovers looks into temp, which is not in use here, so this folder is checked by itself.
    EXPECT_TRUE(fs::is_empty(odd));
    EXPECT_FALSE(fs::exists(root / "pwned"));
}

TEST_F(PsEngineTest, GhostscriptsSandboxHolds) {
    // The targets of the operations: outside, inTemp and marker must not exist afterwards, and
    // victim must keep its name and content.
    std::string outside = (files / "written-outside").string();
    std::string inTemp = (temp / "written-in-temp").string();
    std::string victim = Write("victim", "keep me").string();
    std::string marker = (files / "piped").string();
    // Each operation runs under `stopped`: one page when it was refused, two when it worked.
    struct Case {
        const char* name;
        std::string operation;
        int pages;
    } cases[] = {
        {"allowed operation (control)", "1 pop", 2},
        {"read /etc/passwd", "(/etc/passwd) (r) file 100 string readstring pop pop", 1},
        {"list /etc", "0 (/etc/*) { pop 1 add } 100 string filenameforall 0 eq { stop } if", 1},
        {"write beside the input", "(" + outside + ") (w) file dup (x) writestring closefile", 1},
        {"write into the temporary folder", "(" + inTemp + ") (w) file dup (x) writestring closefile", 1},
        {"delete a file", "(" + victim + ") deletefile", 1},
        {"rename a file", "(" + victim + ") (" + outside + ") renamefile", 1},
        {"run a command", "(%pipe%touch " + marker + ") (w) file closefile", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // stopped leaves true when the operation raised an error, which picks the first branch
        // with its one showpage; otherwise the second branch shows two. The program goes on after
        // a refusal, so the file still opens and the page count carries the answer.
        std::string program = "%!PS\n/Helvetica findfont 12 scalefont setfont\n{ " + c.operation +
                              " } stopped { 20 20 moveto (refused) show showpage } "
                              "{ 20 20 moveto (done) show showpage showpage } ifelse\n";
        std::unique_ptr<DocEngine> engine = Open(Write("sandbox.ps", program));
        if (c.pages == 1 || engine) {
            ASSERT_TRUE(engine);
            EXPECT_EQ(engine->GetPageCount(), c.pages);
        }
        // The page count is only the program's own account, so the files themselves are checked
        // too.
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_FALSE(fs::exists(inTemp));
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(ReadAll(victim), "keep me");
        EXPECT_TRUE(Leftovers().empty());
    }
}

// Processes whose command line mentions the text.
std::vector<int> ProcessesMentioning(const std::string& text) {
    // The text must not be empty, or it would match every process.
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // Only entries named by a number are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The arguments in cmdline are separated by zero bytes, so the text is found only within a
        // single argument. A process that has ended meanwhile reads as empty and does not match.
        std::string commandLine = ReadAll(entry.path() / "cmdline");
        if (commandLine.find(text) != std::string::npos) pids.push_back(std::stoi(name));
    }
    return pids;
}

TEST_F(PsEngineTest, HangingGhostscriptIsKilledAtTheLimit) {
    // The first page is complete before the loop begins, yet opening has to fail: pages from a run
    // that was cut short are not used.
    fs::path path = Write("endless-loop.ps", "%!PS\n/Helvetica findfont 12 scalefont setfont\n"
                                             "20 20 moveto (first) show showpage\n{ 1 pop } loop\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Open(path));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that the program ran into a limit of about ten seconds and did not
    // fail early; the upper one leaves room for a slow machine.
    EXPECT_GE(seconds, 9.9);
    EXPECT_LT(seconds, 30);
    // The path lies in this test's own folder, so a Ghostscript started by another test cannot
    // match.
    EXPECT_TRUE(ProcessesMentioning(path.string()).empty());
    // Its scratch files stayed in the private folder, which went with them.
    EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
