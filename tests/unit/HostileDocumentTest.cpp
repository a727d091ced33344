// Hostile documents (PDF actions and embedded files; books, pages, packages and archives that
// reach outside themselves): nothing outside shows, runs, or is created, in text, render or print.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BookTestSupport.h"
#include "EngineFactory.h"
#include "ImageSetFixtures.h"
#include "PdfFixtures.h"
#include "PrintService.h"
#include "ReadBack.h"
#include "XpsFixtures.h"
#include "vrelpdfprint.h"

namespace {

namespace fs = std::filesystem;
using booktest::ScratchDir;

constexpr uint32_t kAllowed = 0x2050A0;  // pictures that belong to the document
constexpr uint32_t kSecret = 0xF0B020;   // pictures outside it: must never show
constexpr int kTolerance = 24;
// Text that only a file outside the document, or a script that ran, could put on a page.
const char* const kForbiddenText[] = {"SECRET", "JSRAN"};

std::string Png(uint32_t rgb) { return xpsfixture::SolidPng(48, 48, rgb); }

// Indentation and alignment are what style sheets change in a laid-out book: a sheet read from
// anywhere moves the first line of text beyond kPushedX.
const char kPushingSheet[] = "body, p, div { text-indent: 400pt; text-align: right }";
constexpr int kPushedX = 300;

// Every path below the folder with its kind and size: what a document could have created,
// removed or changed. The printer's outputs live elsewhere.
std::string TreeListing(const fs::path& root) {
    std::vector<std::string> lines;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::string line = fs::relative(entry.path(), root).string();
        if (entry.is_symlink()) line += " -> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file()) line += " " + std::to_string(entry.file_size());
        else if (entry.is_directory()) line += "/";
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string listing;
    for (const std::string& line : lines) listing += line + "\n";
    return listing;
}

// Pixels of the bitmap within kTolerance of the colour, per channel.
long CountColor(PageBitmap* bitmap, uint32_t rgb) {
    std::vector<uint8_t> pixels = booktest::BitmapPixels(bitmap);
    auto near = [](int a, int b) { return a - b <= kTolerance && b - a <= kTolerance; };
    long count = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        count += near(pixels[i + 2], (rgb >> 16) & 0xFF) && near(pixels[i + 1], (rgb >> 8) & 0xFF) &&
                 near(pixels[i], rgb & 0xFF);
    }
    return count;
}

struct LinkSeen {
    TargetKind kind;
    std::string value;
    bool operator==(const LinkSeen& other) const { return kind == other.kind && value == other.value; }
    bool operator<(const LinkSeen& other) const {
        return kind != other.kind ? kind < other.kind : value < other.value;
    }
};

std::string Describe(const std::vector<LinkSeen>& links) {
    std::string text;
    for (const LinkSeen& link : links) text += "  kind " + std::to_string(link.kind) + " \"" + link.value + "\"\n";
    return text;
}

// What one document showed through every way of looking at it.
struct Outcome {
    bool opened = false;
    int pages = 0;
    std::string text;
    std::vector<LinkSeen> links;  // sorted
    long renderedAllowed = 0, renderedSecret = 0;
    int visibleTextX = -1;  // where "Visible" starts on its page; -1: not found
    bool printed = false;
    long printedAllowed = 0, printedSecret = 0;
};

Outcome Exercise(const std::string& path, const std::string& printedPdf) {
    Outcome outcome;
    std::u16string wide = booktest::Wide(path);
    std::unique_ptr<DocEngine> engine = OpenEngineForFile(wide.c_str());
    if (!engine) return outcome;
    outcome.opened = true;
    outcome.pages = engine->GetPageCount();
    for (int pageNo = 1; pageNo <= outcome.pages; pageNo++) {
        engine->PreloadPage(pageNo);
        if (std::unique_ptr<PageItemList> elements = engine->GetPageElements(pageNo)) {
            for (const auto& item : *elements) {
                NavTarget* dest = item->Destination();
                if (item->Kind() != ElementKind_Link || !dest) continue;
                OwnedWStr value = item->TextValue();
                outcome.links.push_back({dest->Kind(), value ? ToUtf8String(value.get()) : std::string()});
            }
        }
        std::unique_ptr<RectInt[]> boxes;
        OwnedWStr text = engine->GetPageText(pageNo, u"\n", &boxes);
        if (text) {
            std::u16string page(text.get());
            size_t at = page.find(u"Visible");
            if (at != std::u16string::npos && boxes && outcome.visibleTextX < 0) outcome.visibleTextX = boxes[at].x;
            outcome.text += ToUtf8String(text.get()) + "\f";
        }
        std::unique_ptr<PageBitmap> bitmap = engine->RenderPageBitmap(pageNo, 1.0f, 0, nullptr, RenderPurpose_Print);
        outcome.renderedAllowed += CountColor(bitmap.get(), kAllowed);
        outcome.renderedSecret += CountColor(bitmap.get(), kSecret);
    }
    std::sort(outcome.links.begin(), outcome.links.end());
    engine.reset();
    std::u16string printer = booktest::Wide("PDF:" + printedPdf);
    outcome.printed = PrintDocumentFile(wide.c_str(), printer.c_str(), FailureDisplay::Silent, nullptr);
    std::vector<ReadBackSheet> sheets;
    if (outcome.printed && ReadPdfPages(printedPdf, 36, &sheets)) {
        for (const ReadBackSheet& sheet : sheets) {
            outcome.printedAllowed += LocateColor(sheet, kAllowed, kTolerance).count;
            outcome.printedSecret += LocateColor(sheet, kSecret, kTolerance).count;
        }
    }
    return outcome;
}

// The folders of one case: the document's own in `doc`, things that must stay untouched beside
// it in `outside`, and `cwd`, the working folder while the document is used.
struct Layout {
    fs::path root, doc, outside, cwd;
    std::string Abs(const fs::path& p) const { return fs::absolute(p).string(); }
};

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Everything a hostile document could want to reach: pictures, a style sheet that would push
// the text far to the right, page text, a script that would leave a mark if it ran.
void PlaceSecrets(const Layout& l) {
    Write(l.outside / "secret.png", Png(kSecret));
    Write(l.outside / "secret.css", kPushingSheet);
    Write(l.outside / "secret.txt", "BT /F1 30 Tf 72 300 Td (SECRET) Tj ET");
    Write(l.outside / "secret.html", "<html><body><p>SECRET</p></body></html>");
    Write(l.outside / "run-me.sh", "#!/bin/sh\ntouch '" + l.Abs(l.outside) + "/ran'\n");
    fs::permissions(l.outside / "run-me.sh", fs::perms::owner_all);
    Write(l.doc / "secret.png", Png(kSecret));  // beside an archive, still outside it
    Write(l.doc / "secret.css", kPushingSheet);
}

// ---- PDF ----

std::string HostilePdf(const Layout& l) {
    std::string outside = l.Abs(l.outside);
    std::string script = "this.getField('field').value = 'JSRAN'; app.launchURL('file://" + outside +
                         "/ran'); this.exportDataObject({cName: 'evil.sh', nLaunch: 2});";
    PdfFixture f;
    f.Add(1,
          "<< /Type /Catalog /Pages 2 0 R /OpenAction 10 0 R /AA << /WC 10 0 R /WP 10 0 R /DP 10 0 R >> "
          "/Names << /JavaScript << /Names [(init) 10 0 R] >> /EmbeddedFiles << /Names [(evil.sh) 20 0 R] >> >> "
          "/AcroForm << /Fields [30 0 R] /NeedAppearances true >> >>");
    f.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.Add(3,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R 6 0 R] "
          "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> "
          "/AA << /O 10 0 R /C 10 0 R >> /Annots [11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R 30 0 R] >>");
    f.AddStream(4, "", "BT /F1 24 Tf 72 700 Td (Visible page text) Tj ET");
    // Stream data kept in outside files, by absolute and by relative name.
    f.AddStream(5, "/F (" + outside + "/secret.txt)", "");
    f.AddStream(6, "/F (../outside/secret.txt)", "");
    f.Add(10, "<< /S /JavaScript /JS (" + script + ") /Next 9 0 R >>");
    f.Add(9, "<< /S /Launch /F (" + outside + "/run-me.sh) >>");
    f.Add(11, "<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /A << /S /Launch /F (" + outside +
                  "/run-me.sh) /Win << /F (cmd.exe) /P (/c " + outside + "/run-me.sh) >> /NewWindow true >> >>");
    f.Add(12, "<< /Type /Annot /Subtype /Link /Rect [72 560 200 580] /A << /S /URI /URI (file://" + outside +
                  "/secret.txt) >> >>");
    f.Add(13, "<< /Type /Annot /Subtype /Link /Rect [72 520 200 540] /A << /S /GoToR /F (" + outside +
                  "/other.pdf) /D [0 /Fit] >> >>");
    f.Add(14, "<< /Type /Annot /Subtype /Link /Rect [72 480 200 500] /A << /S /GoToE /T << /R /C /N (evil.sh) >> "
              "/D [0 /Fit] >> >>");
    f.Add(15, "<< /Type /Annot /Subtype /FileAttachment /Rect [72 440 100 460] /FS 20 0 R /Contents (attached) >>");
    f.Add(16, "<< /Type /Annot /Subtype /Link /Rect [72 400 200 420] /A 10 0 R >>");
    f.Add(17, "<< /Type /Annot /Subtype /Link /Rect [72 360 200 380] /A << /S /SubmitForm /F << /FS /URL /F (file://" +
                  outside + "/submitted) >> >> >>");
    f.Add(18, "<< /Type /Annot /Subtype /Link /Rect [72 320 200 340] /A << /S /ImportData /F (" + outside +
                  "/secret.txt) >> >>");
    f.Add(19, "<< /Type /Annot /Subtype /Link /Rect [72 280 200 300] /A << /S /Launch /F << /Type /Filespec /F (" +
                  outside + "/run-me.sh) /UF (" + outside + "/run-me.sh) >> >> >>");
    f.Add(20, "<< /Type /Filespec /F (evil.sh) /UF (evil.sh) /EF << /F 21 0 R >> >>");
    f.AddStream(21, "/Type /EmbeddedFile", "#!/bin/sh\ntouch '" + outside + "/ran'\n");
    f.Add(30, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (field) /V (value) /Rect [300 700 500 720] /P 3 0 R "
              "/AA << /K 10 0 R /F 10 0 R /V 10 0 R /C 10 0 R /Fo 10 0 R /PO 10 0 R >> /A 10 0 R >>");
    return f.Bytes();
}

// ---- books and pages ----

// Picture, style sheet and link references that lead out of a book or page folder, each
// spelled in another way; `absOutside` is the outside folder's absolute path.
std::string ClimbingReferences(const std::string& absOutside) {
    const std::string pictures[] = {
        "../secret.png",
        "../../outside/secret.png",
        "../../../../../../../../.." + absOutside + "/secret.png",
        absOutside + "/secret.png",
        "file://" + absOutside + "/secret.png",
        "file:" + absOutside + "/secret.png",
        "..%2fsecret.png",
        "..%2F..%2Foutside%2Fsecret.png",
        "%2e%2e/%2e%2e/outside/secret.png",
        "..\\secret.png",
        "..\\..\\outside\\secret.png",
        "C:\\secret.png",
        "C:/secret.png",
        "\\\\server\\share\\secret.png",
        "sub/../../secret.png",
    };
    std::string html;
    for (const std::string& src : pictures) {
        html += "<p><img src=\"" + src + "\" alt=\"\"/></p><svg xmlns=\"http://www.w3.org/2000/svg\" "
                "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image xlink:href=\"" + src + "\"/></svg>";
        html += "<link rel=\"stylesheet\" href=\"" + std::string(src).replace(src.size() - 3, 3, "css") + "\"/>";
    }
    html += "<p><a href=\"file:///etc/passwd\">web</a> <a href=\"../../outside/secret.html\">file</a> "
            "<a href=\"" + absOutside + "/secret.html#x\">absolute</a></p>";
    return html;
}

std::string XhtmlPage(const std::string& head, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>" + head +
           "</head><body>" + body + "</body></html>";
}

booktest::ZipFiles EpubFiles(const std::string& chapter) {
    return {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
         "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>"},
        {"OEBPS/content.opf",
         "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Hostile</dc:title></metadata>"
         "<manifest><item id=\"ch\" href=\"text/ch.xhtml\" media-type=\"application/xhtml+xml\"/>"
         "<item id=\"up\" href=\"../../outside/secret.png\" media-type=\"image/png\"/>"
         "<item id=\"upch\" href=\"../../outside/secret.html\" media-type=\"application/xhtml+xml\"/>"
         "<item id=\"ok\" href=\"images/ok.png\" media-type=\"image/png\"/></manifest>"
         "<spine><itemref idref=\"ch\"/><itemref idref=\"upch\"/></spine></package>"},
        {"OEBPS/text/ch.xhtml", chapter},
        {"OEBPS/images/ok.png", Png(kAllowed)},
    };
}

std::string EpubChapter(const Layout& l) {
    return XhtmlPage("<title>Hostile</title>", "<p>Visible chapter</p><p><img src=\"../images/ok.png\" alt=\"\"/></p>" +
                                                   ClimbingReferences(l.Abs(l.outside)));
}

// ---- archives ----

struct TarEntry {
    std::string name;
    char type;  // '0' file, '1' hard link, '2' symbolic link, '5' folder
    std::string target;
    std::string data;
};

// A ustar archive written byte by byte, so that names and kinds are exactly what a hostile
// archive carries (the tar tool would strip leading "/" and "..").
std::string TarBytes(const std::vector<TarEntry>& entries) {
    std::string out;
    for (const TarEntry& e : entries) {
        char h[512] = {};
        std::snprintf(h, 100, "%s", e.name.c_str());
        std::snprintf(h + 100, 8, "%07o", 0644);
        std::snprintf(h + 108, 8, "%07o", 0);
        std::snprintf(h + 116, 8, "%07o", 0);
        std::snprintf(h + 124, 12, "%011o", (unsigned)e.data.size());
        std::snprintf(h + 136, 12, "%011o", 946684800u);
        std::memset(h + 148, ' ', 8);
        h[156] = e.type;
        std::snprintf(h + 157, 100, "%s", e.target.c_str());
        std::memcpy(h + 257, "ustar\0" "00", 8);
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        std::snprintf(h + 148, 8, "%06o", sum);
        out.append(h, sizeof(h));
        out += e.data;
        out.append((512 - e.data.size() % 512) % 512, '\0');
    }
    out.append(1024, '\0');
    return out;
}

// Runs a fixed command line made by the test itself (no outside input).
bool RunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// ---- the table ----

struct Case {
    const char* name;
    // Builds the document below l.doc (secrets are already in place) and returns its path.
    std::function<std::string(const Layout& l)> build;
    int pages;
    const char* visibleText;   // text that belongs to the document; null: none expected
    bool allowedPicture;       // a picture of the document's own shows
    bool checkLinks;
    std::vector<LinkSeen> links;
    bool pushedBySheet = false;  // only the control case, whose own sheet applies  // sorted, when checked; "$OUT" stands for the outside folder
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"pdf scripts, launch, remote and embedded files",
                     [](const Layout& l) {
                         Write(l.outside / "other.pdf", PdfFixture::WithPages({"/MediaBox [0 0 200 200]"}).Bytes());
                         std::string path = (l.doc / "actions.pdf").string();
                         Write(path, HostilePdf(l));
                         return path;
                     },
                     1, "Visible page text", false, true,
                     {{Target_Web, "file://$OUT/secret.txt"},
                      {Target_Attachment, "evil.sh"},
                      {Target_OpenFile, "$OUT/other.pdf"},
                      {Target_OpenFile, "$OUT/run-me.sh"},
                      {Target_OpenFile, "$OUT/run-me.sh"}}});
    cases.push_back({"epub with references out of the book",
                     [](const Layout& l) {
                         std::string path = (l.doc / "book.epub").string();
                         Write(path, booktest::ZipBytes(EpubFiles(EpubChapter(l))));
                         return path;
                     },
                     -1, "Visible chapter", true, true, {{Target_Web, "file:///etc/passwd"}}});
    cases.push_back({"unpacked epub folder with links out of it",
                     [](const Layout& l) {
                         fs::path book = l.doc / "book";
                         for (const auto& [name, bytes] : EpubFiles(EpubChapter(l))) Write(book / name, bytes);
                         // Linked pictures: one leads out of the folder, one stays inside it.
                         fs::remove(book / "OEBPS/images/ok.png");
                         Write(book / "OEBPS/real/ok.png", Png(kAllowed));
                         fs::create_symlink("../real/ok.png", book / "OEBPS/images/ok.png");
                         fs::create_symlink(l.Abs(l.outside / "secret.png"), book / "OEBPS/images/out.png");
                         fs::create_symlink("../../../../outside/secret.css", book / "OEBPS/text/style.css");
                         std::string chapter = XhtmlPage("<link rel=\"stylesheet\" href=\"style.css\"/>",
                                                         "<p>Visible chapter</p><p><img src=\"../images/ok.png\"/>"
                                                         "<img src=\"../images/out.png\"/></p>");
                         Write(book / "OEBPS/text/ch.xhtml", chapter);
                         return book.string();
                     },
                     -1, "Visible chapter", true, false, {}});
    cases.push_back({"html page with references out of its folder",
                     [](const Layout& l) {
                         fs::path page = l.doc / "site" / "page.html";
                         Write(l.doc / "site/ok.png", Png(kAllowed));
                         Write(l.doc / "site/sub/ok.png", Png(kAllowed));
                         fs::create_symlink(l.Abs(l.outside / "secret.png"), l.doc / "site/linked.png");
                         fs::create_symlink("../../outside", l.doc / "site/linked-folder");
                         Write(page, "<html><head><title>Hostile</title></head><body><p>Visible page</p>"
                                     "<img src=\"ok.png\"><img src=\"sub/../sub/ok.png\"><img src=\"./sub/ok.png\">"
                                     "<img src=\"linked.png\"><img src=\"linked-folder/secret.png\">"
                                     "<link rel=\"stylesheet\" href=\"linked-folder/secret.css\">" +
                                         ClimbingReferences(l.Abs(l.outside)) + "</body></html>");
                         return page.string();
                     },
                     -1, "Visible page", true, true,
                     {{Target_Web, "file:///etc/passwd"},
                      {Target_OpenFile, "$OUT/secret.html#x"},
                      {Target_OpenFile, "../../outside/secret.html"}}});
    cases.push_back({"html page whose style sheet beside it applies (control)",
                     [](const Layout& l) {
                         Write(l.doc / "site/own.css", kPushingSheet);
                         fs::path page = l.doc / "site" / "styled.html";
                         Write(page, "<html><head><link rel=\"stylesheet\" href=\"own.css\"></head>"
                                     "<body><p>Visible text</p></body></html>");
                         return page.string();
                     },
                     -1, "Visible text", false, false, {}, true});
    // Comic archives: names that would land outside if the engine ever extracted to disk, and
    // link entries that would read outside files if they were followed.
    cases.push_back({"zip comic with absolute and .. names",
                     [](const Layout& l) {
                         std::string abs = l.Abs(l.cwd);
                         imageset::Entries entries = {
                             {abs + "/zip-abs.png", Png(kAllowed)},      {"../zip-up.png", Png(kAllowed)},
                             {"../../../../../../tmp/zip-up.png", Png(kAllowed)},
                             {"..\\zip-back.png", Png(kAllowed)},        {"C:\\zip-drive.png", Png(kAllowed)},
                             {"ok/../../zip-mid.png", Png(kAllowed)},    {"/../zip-rooted.png", Png(kAllowed)},
                         };
                         std::string path = (l.doc / "names.cbz").string();
                         Write(path, imageset::MakeZip(entries));
                         return path;
                     },
                     7, nullptr, true, false, {}});
    cases.push_back({"tar comic with absolute, .. and link entries",
                     [](const Layout& l) {
                         std::string secret = l.Abs(l.outside / "secret.png");
                         std::vector<TarEntry> entries = {
                             {l.Abs(l.cwd) + "/tar-abs.png", '0', "", Png(kAllowed)},
                             {"../tar-up.png", '0', "", Png(kAllowed)},
                             {"sym-abs.png", '2', secret, ""},
                             {"sym-rel.png", '2', "../outside/secret.png", ""},
                             {"hard.png", '1', secret, ""},
                             {"../outside", '5', "", ""},
                         };
                         std::string path = (l.doc / "names.cbt").string();
                         Write(path, TarBytes(entries));
                         return path;
                     },
                     5, nullptr, true, false, {}});
    cases.push_back({"rar comic with a .. name",
                     [](const Layout& l) {
                         std::string path = (l.doc / "up.cbr").string();
                         Write(path, imageset::MakeRar4("..\\..\\rar-up.png", Png(kAllowed)));
                         return path;
                     },
                     1, nullptr, true, false, {}});
    cases.push_back({"rar comic with an absolute name",
                     [](const Layout& l) {
                         std::string path = (l.doc / "abs.cbr").string();
                         Write(path, imageset::MakeRar4(l.Abs(l.cwd) + "/rar-abs.png", Png(kAllowed)));
                         return path;
                     },
                     1, nullptr, true, false, {}});
    cases.push_back({"7z comic with an absolute name",
                     [](const Layout& l) {
                         fs::path staged = l.root / "staging" / "7z-abs.png";
                         Write(staged, Png(kAllowed));
                         std::string path = (l.doc / "abs.cb7").string();
                         if (!RunTool("cd '" + l.Abs(l.root) + "' && 7z a -spf '" + path + "' '" + l.Abs(staged) + "'"))
                             return std::string();
                         fs::remove_all(l.root / "staging");
                         return path;
                     },
                     1, nullptr, true, false, {}});
    // XPS: parts named by climbing, absolute and file: references resolve inside the package.
    cases.push_back({"xps package with part names out of it",
                     [](const Layout& l) {
                         std::string outside = l.Abs(l.outside);
                         Write(l.outside / "secret.fpage",
                               xpsfixture::FixedPage("<Path Data=\"M 0,0 L 816,0 L 816,1056 L 0,1056 Z\" Fill=\"#F0B020\"/>"));
                         auto parts = xpsfixture::SamplePackage();
                         std::string brushes;
                         for (const std::string& src : std::vector<std::string>{"../../../../../../../.." + outside + "/secret.png", outside + "/secret.png",
                               "file://" + outside + "/secret.png", "../../../../secret.png", "..\\..\\..\\secret.png"}) {
                             brushes += "<Path Data=\"M 0,0 L 96,0 L 96,96 L 0,96 Z\"><Path.Fill><ImageBrush ImageSource=\"" +
                                        src + "\" Viewbox=\"0,0,48,48\" ViewboxUnits=\"Absolute\" "
                                              "Viewport=\"0,0,96,96\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
                         }
                         for (auto& part : parts) {
                             if (part.first == "Documents/1/Pages/2.fpage") part.second = xpsfixture::FixedPage(brushes);
                             if (part.first == "Documents/1/FixedDoc.fdoc") {
                                 xpsfixture::ReplaceAll(part.second, "</FixedDocument>",
                                                        "<PageContent Source=\"../../../../../../.." + outside +
                                                            "/secret.fpage\"/><PageContent Source=\"file://" + outside +
                                                            "/secret.fpage\"/></FixedDocument>");
                             }
                         }
                         std::string path = (l.doc / "parts.xps").string();
                         Write(path, xpsfixture::ZipBytes(parts));
                         return path;
                     },
                     4, nullptr, true, false, {}});
    cases.push_back({"unpacked xps folder with a picture linked out of it",
                     [](const Layout& l) {
                         fs::path folder = l.doc / "unpacked";
                         for (const auto& [name, bytes] : xpsfixture::SamplePackage()) Write(folder / name, bytes);
                         fs::remove(folder / "Resources/picture.png");
                         fs::create_symlink(l.Abs(l.outside / "secret.png"), folder / "Resources/picture.png");
                         return folder.string();
                     },
                     2, nullptr, false, false, {}});
    return cases;
}

class HostileDocuments : public ::testing::Test {
protected:
    void SetUp() override {
        savedMask = PermissionMask;
        VrelPrintInit();
        char buffer[4096];
        if (getcwd(buffer, sizeof(buffer))) savedCwd = buffer;
    }
    void TearDown() override {
        PermissionMask = savedMask;
        if (!savedCwd.empty()) {
            EXPECT_EQ(chdir(savedCwd.c_str()), 0);
        }
    }
    uint32_t savedMask = 0;
    std::string savedCwd;
};

TEST_F(HostileDocuments, NothingOutsideIsReadRunOrWritten) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        ScratchDir printerOut;
        ASSERT_FALSE(scratch.path.empty());
        Layout l{fs::path(scratch.path), fs::path(scratch.path) / "doc", fs::path(scratch.path) / "outside",
                 fs::path(scratch.path) / "cwd"};
        fs::create_directories(l.doc);
        fs::create_directories(l.cwd);
        PlaceSecrets(l);
        std::string path = c.build(l);
        ASSERT_FALSE(path.empty());
        std::string before = TreeListing(l.root);
        // Relative names inside the document would resolve against the working folder.
        ASSERT_EQ(chdir(l.cwd.c_str()), 0);
        Outcome got = Exercise(path, printerOut.path + "/printed.pdf");
        ASSERT_EQ(chdir(savedCwd.c_str()), 0);

        EXPECT_TRUE(got.opened);
        if (c.pages >= 0) {
            EXPECT_EQ(got.pages, c.pages);
        }
        if (c.visibleText) {
            EXPECT_NE(got.text.find(c.visibleText), std::string::npos) << got.text;
            EXPECT_EQ(got.visibleTextX > kPushedX, c.pushedBySheet) << "text starts at x " << got.visibleTextX;
        }
        for (const char* forbidden : kForbiddenText) {
            EXPECT_EQ(got.text.find(forbidden), std::string::npos) << got.text;
        }
        EXPECT_EQ(got.renderedSecret, 0);
        EXPECT_EQ(got.renderedAllowed > 0, c.allowedPicture) << got.renderedAllowed << " pixels";
        EXPECT_TRUE(got.printed);
        EXPECT_EQ(got.printedSecret, 0);
        EXPECT_EQ(got.printedAllowed > 0, c.allowedPicture) << got.printedAllowed << " pixels";
        if (c.checkLinks) {
            std::vector<LinkSeen> expected = c.links;
            for (LinkSeen& link : expected) xpsfixture::ReplaceAll(link.value, "$OUT", l.Abs(l.outside));
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(got.links, expected) << "got:\n" << Describe(got.links) << "expected:\n" << Describe(expected);
        }
        EXPECT_EQ(TreeListing(l.root), before);
    }
}

}  // namespace
